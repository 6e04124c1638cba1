#pragma once

#include "explorer/DeviceFileEntry.h"
#include "explorer/Document.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

// How the document asks for a port: the port selection dialog, or what a
// test puts in its place.
struct PortSelection {
    // The port name the dialog has stored (the dialog constructed, not shown).
    std::function<QString()> storedPortName;
    // Runs the dialog modally over parent; true with the chosen name on OK.
    std::function<bool(QWidget *parent, QString &name)> choosePort;
};

// The explorer's document: the session with one device. It owns the link
// from connect to disconnect, the device folder shown and its listing, polls
// the device while the program is idle, and offers the device file
// operations that the device list, the copy jobs and the firmware update use.
//
// Everything runs on the user-interface thread, except DevicePath and the
// Doc* file operations, which a copy job calls from its worker thread while
// the job is marked with BeginDeviceJob/EndDeviceJob.
class CKVExplorerDoc : public CDocument
{
    Q_OBJECT
public:
    explicit CKVExplorerDoc(QObject *parent = nullptr);
    ~CKVExplorerDoc() override;

    // The folder commands and what they name on the device.
    static int FolderForExtension(const QString &name);
    static QString FolderPrefix(int folder);
    static QString ListingPath(int folder);
    static bool IsProtectedSystemFile(const QString &name);
    static const QStringList &ProtectedSystemFiles();

    // The message of a failed connect: result of OpenPort, the errno of a
    // failed serial open. A port that cannot be opened says why (no
    // permission, in use and by whom, missing, the system's text); a device
    // that does not answer gets message 149.
    struct ConnectFailure {
        QString text;
        int durationMs;
    };
    static ConnectFailure ConnectFailureMessage(int result, int systemError, const QString &portName);
    // The port name without the " [label]" that discovery appends.
    static QString SerialDevicePath(const QString &portName);

    void SetPortSelection(PortSelection selection) { m_portSelection = std::move(selection); }
    // The idle poll's period; 1000 ms unless a test shortens it.
    void SetIdleInterval(int ms) { m_idleIntervalMs = ms; }
    int IdleInterval() const { return m_idleIntervalMs; }

    // The commands.
    void OnConnect();
    void OnSelectDevice();
    void OnFolderCommand(int id);

    bool IsConnected() const { return m_link > 0; }
    int Link() const { return m_link; }
    bool IsBusy() const { return m_busy; }
    int DeferredCommand() const { return m_deferredCommand; }
    QString PortName() const { return m_portName; }
    int CurrentFolder() const { return m_currentFolder; }
    int CopyFolder() const { return m_copyFolder; }
    int LastUsedFolder() const { return m_lastUsedFolder; }
    bool ExpertMode() const { return m_expertMode; }
    bool ClockSynchronisation() const { return m_clockSync; }

    // Lists folder (0: none) into the entries and updates the views.
    void ShowFolder(int folder);
    // Lists the copy folder if there is one, else the current folder.
    void Refresh() override;
    int EntryCount() const { return int(m_entries.size()); }
    DeviceFileEntry *GetEntry(int index) const;
    // The list position of entry, -1 when it is not (any longer) listed.
    int IndexOfEntry(const DeviceFileEntry *entry) const;
    // The entries in the device's order; they stay owned by the document.
    QList<DeviceFileEntry *> Entries() const;

    // The device path of name: by extension a firmware file goes into the
    // system folder and an application file into the root (that folder
    // becomes the copy folder); otherwise, and for every other name, the
    // current folder.
    QString DevicePath(const QString &name, bool byExtension);
    // The same for a listed entry, as the bytes that name it on the device
    // (its raw name): what every command about that file sends.
    QByteArray DeviceFilePath(const DeviceFileEntry &entry, bool byExtension);
    // Deletes the entry's file on the device and drops it from the list;
    // false, with the entry kept, when there is no such entry or the device
    // did not delete the file (LastDeviceError says why).
    bool DeleteEntry(int index);
    // The link's last error after a failed device operation.
    int LastDeviceError() const;
    bool RenameEntry(const QString &oldName, const QString &newName);
    // Renames a listed entry; a new name equal to its shown name keeps its
    // bytes.
    bool RenameEntry(const DeviceFileEntry &entry, const QString &newName);

    // Device file operations for the copy jobs; false (0 for DocReadBlock)
    // without a link.
    bool DocOpenFile(const QString &path, bool forWriting);
    bool DocOpenFile(const QByteArray &path, bool forWriting);
    int DocReadBlock(unsigned char *buffer, int maximum);
    bool DocWriteBlock(const unsigned char *data, int length);
    bool DocSeek(unsigned int offset);
    bool DocCloseFile();
    bool DocDeleteFile(const QString &path);
    bool DocDeleteFile(const QByteArray &path);
    bool DocSetFileTime(const QString &path, std::time_t time);
    bool DocSetFileTime(const QByteArray &path, std::time_t time);

    // A copy job holds the link from its worker thread between these two:
    // the idle poll and the connection check leave the link alone. False,
    // with nothing started, while the idle poll or another device command
    // is talking to the device.
    bool BeginDeviceJob();
    void EndDeviceJob();
    bool IsDeviceJobActive() const { return m_jobActive; }

    // Asks the device to install the firmware file name of the current
    // folder; on success the connection ends (the device restarts) and
    // message 141 is shown. True when sent or when not connected.
    bool StartFirmwareUpdate(const QString &fileName);
    bool StartFirmwareUpdate(const DeviceFileEntry &entry);

    // The first view's timer ticks; true when the tick was the idle poll's.
    bool OnIdleTimer(int timerId);
    int IdleTimerId() const { return m_idleTimerId; }

    bool GetCommandPrompt(int id, QString &text) const override;
    bool OnNewDocument() override;
    bool OnOpenDocument(const QString &path) override;
    bool Serialize(QDataStream &archive, bool storing) override;

    // The version written to and compared in document files; the program's
    // own unless a test sets another.
    void SetVersionNumber(quint16 version) { m_versionNumber = version; }

private:
    // Marks a device command in progress: a tick of the idle poll that the
    // command's wait lets through must not start a second transaction on
    // the link.
    class DeviceCall
    {
    public:
        explicit DeviceCall(CKVExplorerDoc &document) : m_document(document) { ++m_document.m_deviceCalls; }
        ~DeviceCall() { --m_document.m_deviceCalls; }
        DeviceCall(const DeviceCall &) = delete;
        DeviceCall &operator=(const DeviceCall &) = delete;

    private:
        CKVExplorerDoc &m_document;
    };

    void MapCommands();
    void OnUpdateConnect(CCmdUI &ui);
    void Disconnect();
    // The link went away (no answer, transport lost): disconnect, empty the
    // list, say so in the status bar.
    void DropLostLink();
    void FreeEntries();
    void ReadFolderListing(const QString &path);
    void RestartIdleTimer();
    void StopIdleTimer();
    bool OnGuiThread() const;
    QWidget *MessageOwner() const;
    void SendStatusProgress(qintptr wParam, qintptr lParam);

    std::vector<std::unique_ptr<DeviceFileEntry>> m_entries;
    std::atomic<int> m_currentFolder{0};
    std::atomic<int> m_copyFolder{0};
    int m_lastUsedFolder;
    bool m_expertMode;
    bool m_clockSync;
    int m_idleTimerId = 0;
    QPointer<QWidget> m_timerView;
    int m_idleIntervalMs = 1000;
    int m_deferredCommand = 0;
    bool m_busy = false;
    std::atomic<bool> m_jobActive{false};
    std::atomic<int> m_deviceCalls{0};
    std::atomic<int> m_link{0};
    QString m_portName;
    quint16 m_versionNumber;
    PortSelection m_portSelection;
};
