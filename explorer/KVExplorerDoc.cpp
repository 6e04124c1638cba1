/*
 * Holds one device session: the chosen port, the link number m_link (0 while there is no link),
 * the current device folder and the listing read from it, and the expert-mode and clock-sync
 * settings. Connecting opens the port, lists the last used folder and starts an idle timer on the
 * first view; each tick asks the device for its ident and drops the link when the device is gone.
 * While that poll runs, m_busy is set, and a connect or folder change arriving then is kept in
 * m_deferredCommand and run when the poll ends. Copy jobs bracket their work with BeginDeviceJob
 * and EndDeviceJob and go through the Doc file calls.
 */
#include "explorer/KVExplorerDoc.h"

#include "devicelink/kvsdk.h"
#include "explorer/DeviceServices.h"
#include "explorer/DocumentFile.h"
#include "explorer/ExplorerMessages.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/PortHolder.h"
#include "ui_shared/DeviceFailure.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/PortSelectDlg.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"
#include "ui_shared/WaitCursor.h"
#include "ui_shared/WaitHook.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/Version.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace {

constexpr int kOpenBaudRate = 1382400;
// Buffer sizes for one directory entry and for the device ident; each read is told the size of its
// buffer.
constexpr int kEntryBufferSize = 100;
constexpr int kIdentBufferSize = 30;
// The document file's first field.
constexpr qint32 kDocumentMark = 2;

QByteArray DeviceText(const QString &text)
{
    // Every text sent to the device goes through this one conversion, so paths, port names and
    // rename targets share one byte encoding.
    return DeviceNameBytes(text);
}

// The port selection dialog reads the stored name when it is constructed.
QString StoredPortName()
{
    // Building the dialog only to read PortName yields the name it loaded from the settings,
    // without showing the dialog.
    return CPortSelectDlg(PortSelectVariant::Explorer()).PortName();
}

bool ChoosePort(QWidget *parent, QString &name)
{
    CPortSelectDlg dialog(PortSelectVariant::Explorer(), parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // name is changed only when the dialog is accepted, so a cancel leaves the caller's current
    // name intact.
    name = dialog.PortName();
    return true;
}

} // namespace

// The last used folder, expert mode and clock sync are read once here; only the last used folder
// is written back, in the destructor.
CKVExplorerDoc::CKVExplorerDoc(QObject *parent)
    : CDocument(parent)
    , m_lastUsedFolder(GetProfileInt(kSectionSettings, kKeyLastUsedId, kDefaultLastUsedId))
    , m_expertMode(GetProfileInt(kSectionSettings, kKeyExpertMode, kDefaultExpertMode) != 0)
    , m_clockSync(GetProfileInt(kSectionSettings, kKeyClockSync, kDefaultClockSync) != 0)
    , m_versionNumber(GetVersionNumber())
{
    // Port choice goes through two replaceable function pointers, which OnNewDocument and
    // OnSelectDevice check for null before calling.
    m_portSelection.storedPortName = &StoredPortName;
    m_portSelection.choosePort = &ChoosePort;
    MapCommands();
}

CKVExplorerDoc::~CKVExplorerDoc()
{
    if (IsConnected()) {
        // The poll is stopped before the link closes, so no tick reaches a closed link. The last
        // used folder is stored whether or not a link was open.
        StopIdleTimer();
        ClosePort(m_link);
        m_link = 0;
    }
    WriteProfileInt(kSectionSettings, kKeyLastUsedId, m_lastUsedFolder);
    FreeEntries();
}

void CKVExplorerDoc::MapCommands()
{
    MapCommand(ID_CONNECT, [this] { OnConnect(); }, [this](CCmdUI &ui) { OnUpdateConnect(ui); });
    MapCommand(ID_SELECT_DEVICE, [this] { OnSelectDevice(); }, [this](CCmdUI &ui) {
        // Device selection is possible only while disconnected, and its text shows the current
        // port name.
        ui.Enable(!IsConnected());
        ui.SetText(m_portName);
    });
    // The four folder commands share one handler. Each is enabled only while connected and shows
    // as the selected radio item while it is the current folder.
    for (int id : {ID_FOLDER_APPLICATION, ID_FOLDER_LOG, ID_FOLDER_SYSTEM, ID_FOLDER_SETUP}) {
        MapCommand(id, [this, id] { OnFolderCommand(id); }, [this, id](CCmdUI &ui) {
            ui.Enable(IsConnected());
            ui.SetRadio(m_currentFolder == id);
        });
    }
}

// ---- folders --------------------------------------------------------------

const QStringList &CKVExplorerDoc::ProtectedSystemFiles()
{
    // System-folder names that the listing hides unless expert mode is on; the comparison ignores
    // case.
    static const QStringList names = {
        QStringLiteral("Wait.kvg"),  QStringLiteral("OK.kvg"),    QStringLiteral("Error.kvg"),
        QStringLiteral("Wait1.kvg"), QStringLiteral("Wait2.kvg"), QStringLiteral("Wait3.kvg"),
        QStringLiteral("Wait4.kvg"), QStringLiteral("Wait5.kvg"), QStringLiteral("Wait6.kvg"),
        QStringLiteral("Wait7.kvg"), QStringLiteral("Wait8.kvg"), QStringLiteral("Factory.cry"),
    };
    return names;
}

bool CKVExplorerDoc::IsProtectedSystemFile(const QString &name)
{
    return ProtectedSystemFiles().contains(name, Qt::CaseInsensitive);
}

int CKVExplorerDoc::FolderForExtension(const QString &name)
{
    // Only the text after the last dot counts, and case is ignored. "boot.CRY" gives System;
    // "a.b.bas", ".bax" and ".cba" give Application. A name without a dot, or with any other
    // extension, gives 0, which means keep the current folder.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return 0;
    const QString extension = name.mid(dot + 1).toLower();
    if (extension == QLatin1String("cry"))
        return ID_FOLDER_SYSTEM;
    if (extension == QLatin1String("bas") || extension == QLatin1String("bax") || extension == QLatin1String("cba"))
        return ID_FOLDER_APPLICATION;
    return 0;
}

QString CKVExplorerDoc::FolderPrefix(int folder)
{
    // Application and 0 have no prefix, so their files are addressed by the bare name: "x.txt"
    // becomes "/Log/x.txt" in Log but stays "x.txt" in Application.
    switch (folder) {
    case ID_FOLDER_LOG:
        return QStringLiteral("/Log/");
    case ID_FOLDER_SYSTEM:
        return QStringLiteral("/FW/");
    case ID_FOLDER_SETUP:
        return QStringLiteral("/Setup/");
    default:
        return QString();
    }
}

QString CKVExplorerDoc::ListingPath(int folder)
{
    QString path = FolderPrefix(folder);
    // The listing call takes the folder without its trailing slash: "/Log/" becomes "/Log", and
    // Application gives an empty path.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString CKVExplorerDoc::DevicePath(const QString &name, bool byExtension)
{
    int folder = m_currentFolder;
    // With byExtension, a known extension overrides the current folder and is kept in
    // m_copyFolder, so a later Refresh shows the folder the file went to. From Log, "x.bas" gives
    // "x.bas" and sets m_copyFolder to Application.
    if (byExtension) {
        const int byName = FolderForExtension(name);
        if (byName != 0) {
            m_copyFolder = byName;
            folder = byName;
        }
    }
    return FolderPrefix(folder) + name;
}

QByteArray CKVExplorerDoc::DeviceFilePath(const DeviceFileEntry &entry, bool byExtension)
{
    // The folder follows the shown name (the extension is plain ASCII in
    // both), the file name stays the device's bytes.
    const QString path = DevicePath(entry.name, byExtension);
    // DevicePath returns the prefix plus the shown name, so cutting the name's length off the end
    // leaves the prefix. Only the prefix is converted; the device's own name bytes are appended
    // unchanged. For "/FW/a.cry", left(9 - 5) keeps "/FW/".
    return DeviceText(path.left(path.size() - entry.name.size())) + entry.rawName;
}

// ---- connection -----------------------------------------------------------

void CKVExplorerDoc::OnConnect()
{
    if (IsConnected()) {
        // While connected, the command disconnects. If a poll is running, the command is only
        // remembered and runs again once the poll ends.
        if (m_busy) {
            m_deferredCommand = ID_CONNECT;
            return;
        }
        Disconnect();
        // Showing folder 0 empties the listing and redraws the views.
        ShowFolder(0);
        return;
    }

    int link = 0;
    int systemError = 0;
    {
        // A silent device keeps the user waiting for the whole time-out:
        // say what the program waits for.
        WaitCursor wait;
        ShowStatusMessage(KVString(IDS_CONNECTING).arg(SerialDevicePath(m_portName)));
        const int timeout = GetProfileInt(kSectionPort, kKeyPortTimeout, kDefaultDocumentPortTimeout);
        link = OpenPort(DeviceText(m_portName).constData(), kOpenBaudRate, 0, timeout);
        // The system error is read only for result -1, right after the open, before any other call
        // can change it.
        systemError = link == -1 ? OpenPortSystemError() : 0;
        // Only a positive result is a link. Only then is the link stored, the clock optionally
        // set, the last used folder listed and the poll started.
        if (link > 0) {
            DeviceCall call(*this);
            m_link = link;
            ShowStatusMessage(QString());
            if (m_clockSync)
                SyncDeviceClock(link);
            ShowFolder(m_lastUsedFolder);
            RestartIdleTimer();
            return;
        }
    }
    // On every failure m_link goes back to 0 and the status text naming the port is cleared.
    m_link = 0;
    ShowStatusMessage(QString());
    if (link == -3) {
        // The Bluetooth device could not be reached: let the user choose.
        PostCommand(ID_SELECT_DEVICE);
        return;
    }
    const ConnectFailure failure = ConnectFailureMessage(link, systemError, m_portName);
    ShowMessageWindow(failure.text, failure.durationMs, MessageOwner());
}

CKVExplorerDoc::ConnectFailure CKVExplorerDoc::ConnectFailureMessage(int result, int systemError,
                                                                     const QString &portName)
{
    // A port that could not be opened says why; a device that does not
    // answer is asked to be switched on.
    constexpr int kCauseMs = 5000;
    // Every port or network cause shows for 5000 ms. For network ports, negative errors are
    // resolver codes whose text comes from gai_strerror, while positive ones are connect errors.
    // Other ports map errno values: EACCES gives the permission text. Result -1 with error 0, or
    // any other result, falls through to the switch-on message.
    const QString port = SerialDevicePath(portName);
    if (result == -1 && CPortSelectDlg::IsNetworkPortName(port)) {
        // A device server that could not be reached: which way it failed.
        if (systemError < 0)
            return {KVString(IDS_NET_HOST_UNKNOWN).arg(port, QString::fromLocal8Bit(::gai_strerror(systemError))),
                    kCauseMs};
        switch (systemError) {
        case ECONNREFUSED:
            return {KVString(IDS_NET_REFUSED).arg(port), kCauseMs};
        case ETIMEDOUT:
            return {KVString(IDS_NET_NO_ANSWER).arg(port), kCauseMs};
        case EINVAL:
            return {KVString(IDS_NET_BAD_NAME).arg(port), kCauseMs};
        case 0:
            break;
        default:
            return {KVString(IDS_NET_FAILED).arg(port, QString::fromLocal8Bit(std::strerror(systemError))), kCauseMs};
        }
    }
    if (result == -1) {
        switch (systemError) {
        case EACCES:
        case EPERM:
            return {KVString(IDS_PORT_NO_PERMISSION).arg(port), kCauseMs};
        case EBUSY:
        case EWOULDBLOCK: {
            // The busy text names the process holding the port when one is found; otherwise it
            // uses the shorter text without a holder.
            const QString holder = PortHolderText(port);
            if (holder.isEmpty())
                return {KVString(IDS_PORT_BUSY).arg(port), kCauseMs};
            return {KVString(IDS_PORT_BUSY_BY).arg(port, holder), kCauseMs};
        }
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return {KVString(IDS_PORT_MISSING).arg(port), kCauseMs};
        case 0:
            break;
        default:
            return {KVString(IDS_PORT_OPEN_FAILED).arg(port, QString::fromLocal8Bit(std::strerror(systemError))),
                    kCauseMs};
        }
    }
    // The switch-on text shows for 2000 ms and keeps the full port name, label included; the other
    // messages use the path with the label cut off.
    return {KVFormat(IDS_SWITCH_ON_DEVICE, portName), 2000};
}

QString CKVExplorerDoc::SerialDevicePath(const QString &portName)
{
    // Discovery appends " [label]" to the ports of the maker's adapters.
    const qsizetype label = portName.indexOf(QLatin1String(" ["));
    // "/dev/ttyUSB0 [label]" gives "/dev/ttyUSB0", while a name without " [" comes back whole.
    return label < 0 ? portName : portName.left(label);
}

void CKVExplorerDoc::OnUpdateConnect(CCmdUI &ui)
{
    // A Bluetooth link that went away is dropped as soon as the program is
    // idle; a serial link always answers connected here.
    if (IsConnected() && !m_busy && !m_jobActive && IsPortConnected(m_link) == 0)
        DropLostLink();
    ui.SetCheck(IsConnected());
}

void CKVExplorerDoc::OnSelectDevice()
{
    // Nothing happens while connected or when no chooser is set, and a cancel leaves the port and
    // the title unchanged.
    if (IsConnected() || !m_portSelection.choosePort)
        return;
    QString name = m_portName;
    if (!m_portSelection.choosePort(MessageOwner(), name))
        return;
    // An accepted name becomes the title, the views are told of the new state, and a connection is
    // tried at once.
    m_portName = name;
    SetTitle(m_portName);
    SendInitialUpdate();
    OnConnect();
}

void CKVExplorerDoc::Disconnect()
{
    // Stops the poll before closing the link; emptying the listing is left to the caller.
    StopIdleTimer();
    ClosePort(m_link);
    m_link = 0;
}

void CKVExplorerDoc::DropLostLink()
{
    Disconnect();
    ShowFolder(0);
    // The list empties now; the buttons and the status bar follow at once.
    ShowStatusMessage(KVString(IDS_CONNECTION_LOST));
    CommandStatesChange();
}

void CKVExplorerDoc::OnFolderCommand(int id)
{
    // The folder is remembered before listing, so a folder whose listing fails is still the one
    // reopened on the next connect and stored at the end.
    m_lastUsedFolder = id;
    ShowFolder(id);
}

// ---- listing --------------------------------------------------------------

void CKVExplorerDoc::ShowFolder(int folder)
{
    // The folder is recorded even during a poll. Only the listing waits, as a deferred ID_REFRESH,
    // and that refresh lists m_currentFolder because m_copyFolder was just cleared.
    m_currentFolder = folder;
    m_copyFolder = 0;
    if (m_busy) {
        m_deferredCommand = ID_REFRESH;
        return;
    }
    FreeEntries();
    // Without a link the listing stays empty, and connected folder 0 stays empty too; the views
    // are redrawn in both cases.
    if (!IsConnected()) {
        UpdateAllViews();
        return;
    }
    if (folder != 0)
        ReadFolderListing(ListingPath(folder));
    UpdateAllViews();
}

void CKVExplorerDoc::Refresh()
{
    ShowFolder(m_copyFolder != 0 ? int(m_copyFolder) : int(m_currentFolder));
}

void CKVExplorerDoc::ReadFolderListing(const QString &path)
{
    DeviceCall call(*this);
    RestartIdleTimer();
    // A folder that cannot be opened leaves the listing empty.
    if (OpenDeviceDirectory(m_link, DeviceText(path).constData()) != 0)
        return;
    for (;;) {
        RestartIdleTimer();
        char text[kEntryBufferSize] = {};
        const int n = ReadDeviceDirectoryEntry(m_link, text, kEntryBufferSize);
        // Reading stops when the call returns nothing or an empty text. Each entry is parsed from
        // exactly the n bytes read, and protected System files are skipped unless expert mode is
        // on.
        if (n <= 0 || text[0] == '\0')
            break;
        DeviceFileEntry entry = ParseDeviceDirectoryEntry(QByteArray(text, n));
        if (m_currentFolder == ID_FOLDER_SYSTEM && !m_expertMode && IsProtectedSystemFile(entry.name))
            continue;
        m_entries.push_back(std::make_unique<DeviceFileEntry>(std::move(entry)));
    }
}

void CKVExplorerDoc::FreeEntries()
{
    m_entries.clear();
}

DeviceFileEntry *CKVExplorerDoc::GetEntry(int index) const
{
    // An index out of range gives null, and the callers treat null as failure.
    if (index < 0 || index >= int(m_entries.size()))
        return nullptr;
    return m_entries[size_t(index)].get();
}

int CKVExplorerDoc::IndexOfEntry(const DeviceFileEntry *entry) const
{
    // Lookup by pointer identity, which gives -1 for an entry no longer in the current listing.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].get() == entry)
            return int(i);
    return -1;
}

QList<DeviceFileEntry *> CKVExplorerDoc::Entries() const
{
    // The pointers stay owned by the document and become invalid at the next FreeEntries.
    QList<DeviceFileEntry *> entries;
    for (const auto &entry : m_entries)
        entries.append(entry.get());
    return entries;
}

bool CKVExplorerDoc::DeleteEntry(int index)
{
    DeviceFileEntry *entry = GetEntry(index);
    if (!entry)
        return false;
    // A file the device did not delete stays listed: the list never shows
    // a file as gone that is still on the device.
    if (!DocDeleteFile(DeviceFilePath(*entry, false)))
        return false;
    // GetEntry has already checked the index, and the entries after it move down by one.
    m_entries.erase(m_entries.begin() + index);
    return true;
}

int CKVExplorerDoc::LastDeviceError() const
{
    return GetLastLinkError(m_link);
}

bool CKVExplorerDoc::RenameEntry(const QString &oldName, const QString &newName)
{
    // A listed name renames the listed file, whatever its bytes.
    for (const auto &entry : m_entries)
        if (entry->name == oldName)
            return RenameEntry(*entry, newName);
    DeviceFileEntry named;
    named.name = oldName;
    named.rawName = DeviceText(oldName);
    return RenameEntry(named, newName);
}

bool CKVExplorerDoc::RenameEntry(const DeviceFileEntry &entry, const QString &newName)
{
    if (!IsConnected())
        return false;
    const QByteArray oldPath = DeviceFilePath(entry, false);
    QByteArray newPath = DeviceText(DevicePath(newName, false));
    // Both names use the current folder. Renaming to the same shown name reuses the old bytes, so
    // a file whose bytes differ from the converted shown text keeps them.
    if (newName == entry.name)
        newPath = oldPath;
    DeviceCall call(*this);
    RestartIdleTimer();
    return RenameDeviceFile(m_link, oldPath.constData(), newPath.constData()) == 0;
}

// ---- device file operations ------------------------------------------------

bool CKVExplorerDoc::DocOpenFile(const QString &path, bool forWriting)
{
    // Text paths are converted here; the byte overloads pass device bytes on as they are.
    return DocOpenFile(DeviceText(path), forWriting);
}

bool CKVExplorerDoc::DocOpenFile(const QByteArray &name, bool forWriting)
{
    // Each Doc call fails without a link and succeeds only when the device call returns 0, and
    // each one restarts the poll interval.
    if (!IsConnected())
        return false;
    DeviceCall call(*this);
    RestartIdleTimer();
    return (forWriting ? OpenDeviceFileForWrite(m_link, name.constData())
                       : OpenDeviceFileForRead(m_link, name.constData()))
        == 0;
}

int CKVExplorerDoc::DocReadBlock(unsigned char *buffer, int maximum)
{
    if (!IsConnected())
        return 0;
    DeviceCall call(*this);
    RestartIdleTimer();
    // The block count is passed on unchanged; without a link it is 0.
    return ReadDeviceFileBlock(m_link, buffer, maximum);
}

bool CKVExplorerDoc::DocWriteBlock(const unsigned char *data, int length)
{
    if (!IsConnected())
        return false;
    DeviceCall call(*this);
    RestartIdleTimer();
    return WriteDeviceFileBlock(m_link, data, length) == 0;
}

bool CKVExplorerDoc::DocSeek(unsigned int offset)
{
    if (!IsConnected())
        return false;
    DeviceCall call(*this);
    RestartIdleTimer();
    return SeekDeviceFile(m_link, offset) == 0;
}

bool CKVExplorerDoc::DocCloseFile()
{
    if (!IsConnected())
        return false;
    DeviceCall call(*this);
    RestartIdleTimer();
    return CloseDeviceFile(m_link) == 0;
}

bool CKVExplorerDoc::DocDeleteFile(const QString &path)
{
    return DocDeleteFile(DeviceText(path));
}

bool CKVExplorerDoc::DocDeleteFile(const QByteArray &path)
{
    if (!IsConnected())
        return false;
    DeviceCall call(*this);
    RestartIdleTimer();
    return DeleteDeviceFile(m_link, path.constData()) == 0;
}

bool CKVExplorerDoc::DocSetFileTime(const QString &path, std::time_t time)
{
    return DocSetFileTime(DeviceText(path), time);
}

bool CKVExplorerDoc::DocSetFileTime(const QByteArray &path, std::time_t time)
{
    if (!IsConnected())
        return false;
    DeviceCall call(*this);
    RestartIdleTimer();
    return SetDeviceFileTime(m_link, path.constData(), DeviceTimeText(time).constData()) == 0;
}

bool CKVExplorerDoc::BeginDeviceJob()
{
    // Refused while a poll runs or a device call is open. Once accepted, poll ticks are skipped
    // until EndDeviceJob.
    if (m_busy || m_deviceCalls > 0)
        return false;
    m_jobActive = true;
    return true;
}

void CKVExplorerDoc::EndDeviceJob()
{
    m_jobActive = false;
    // The poll restarts only on a live link, so a job that ended after the link was lost leaves
    // the timer off.
    if (IsConnected())
        RestartIdleTimer();
}

// ---- firmware -------------------------------------------------------------

bool CKVExplorerDoc::StartFirmwareUpdate(const QString &fileName)
{
    // A listed name uses that entry's own bytes; otherwise the converted text is used.
    for (const auto &entry : m_entries)
        if (entry->name == fileName)
            return StartFirmwareUpdate(*entry);
    DeviceFileEntry named;
    named.name = fileName;
    named.rawName = DeviceText(fileName);
    return StartFirmwareUpdate(named);
}

bool CKVExplorerDoc::StartFirmwareUpdate(const DeviceFileEntry &entry)
{
    if (!IsConnected())
        return true;
    const QByteArray path = DeviceFilePath(entry, false);
    DeviceCall call(*this);
    RestartIdleTimer();
    // A refused request leaves the link open and the listing shown. On success the link is closed
    // and the list emptied before the notice box shows.
    if (!RequestFirmwareUpdate(m_link, path))
        return false;
    Disconnect();
    ShowFolder(0);
    ShowMessageBox(MessageOwner(), KVString(IDS_FIRMWARE_STARTED), QMessageBox::Information);
    return true;
}

// ---- idle poll ------------------------------------------------------------

bool CKVExplorerDoc::OnGuiThread() const
{
    // Timers belong to the GUI thread; a call from a copy worker's thread is recognised by
    // comparing against the document's thread.
    return QThread::currentThread() == thread();
}

void CKVExplorerDoc::RestartIdleTimer()
{
    // A copy job's worker does not touch timers; the job's end starts the
    // poll again.
    if (!OnGuiThread())
        return;
    // The timer runs on the first view widget, so without a view there is no poll.
    QWidget *view = FirstView();
    if (!view)
        return;
    // The old timer is killed on the widget it was started on, kept in m_timerView, even if the
    // first view has changed since.
    if (m_idleTimerId != 0 && m_timerView)
        m_timerView->killTimer(m_idleTimerId);
    m_idleTimerId = view->startTimer(m_idleIntervalMs);
    m_timerView = view;
}

void CKVExplorerDoc::StopIdleTimer()
{
    if (!OnGuiThread())
        return;
    if (m_idleTimerId != 0 && m_timerView)
        m_timerView->killTimer(m_idleTimerId);
    m_idleTimerId = 0;
    m_timerView = nullptr;
}

bool CKVExplorerDoc::OnIdleTimer(int timerId)
{
    // Answers whether the id was the poll timer's, so the view can pass other timers on. Ticks
    // while disconnected, busy, in a job or during a device call are consumed without asking the
    // device.
    if (timerId == 0 || timerId != m_idleTimerId)
        return false;
    if (!IsConnected() || m_busy || m_jobActive || m_deviceCalls > 0)
        return true;
    // m_busy held during the ident read makes connects and folder changes defer themselves.
    m_busy = true;
    bool gone = false;
    {
        // The user did not ask for the poll: no wait cursor for it.
        QuietWait quiet;
        char ident[kIdentBufferSize] = {};
        // A device that answers at all, even with a refusal, is still there.
        gone = ReadDeviceIdent(m_link, ident, kIdentBufferSize) == -1 && IsDeviceGone(GetLastLinkError(m_link));
    }
    if (gone) {
        // No answer, or the link is down: dropped without a message box.
        DropLostLink();
    }
    m_busy = false;
    // Only one deferred command is kept, and a later one overwrites an earlier one. Refresh lists
    // the remembered folder, and a deferred connect runs the connect command again now that the
    // poll is done.
    const int deferred = m_deferredCommand;
    if (deferred == ID_REFRESH) {
        m_deferredCommand = 0;
        Refresh();
    } else if (deferred == ID_CONNECT) {
        m_deferredCommand = 0;
        OnConnect();
    }
    return true;
}

// ---- document -------------------------------------------------------------

bool CKVExplorerDoc::GetCommandPrompt(int id, QString &text) const
{
    // Only ID_CONNECT gets its own prompt: its status text, ": ", then the port name.
    if (id != ID_CONNECT)
        return false;
    text = KVStatusText(ID_CONNECT) + QStringLiteral(": ") + m_portName;
    return true;
}

bool CKVExplorerDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument())
        return false;
    // A new document drops any link and listing and takes the port name stored in the settings;
    // with no stored name the title is the unknown-device text.
    if (IsConnected())
        Disconnect();
    FreeEntries();
    m_portName = m_portSelection.storedPortName ? m_portSelection.storedPortName() : QString();
    SetTitle(m_portName.isEmpty() ? KVString(IDS_UNKNOWN_DEVICE) : m_portName);
    UpdateAllViews();
    return true;
}

bool CKVExplorerDoc::OnOpenDocument(const QString &path)
{
    // The listing is freed before reading. On failure the views are still refreshed, showing the
    // empty list.
    FreeEntries();
    if (!CDocument::OnOpenDocument(path)) {
        UpdateAllViews();
        return false;
    }
    // The current folder is kept for the next connection.
    if (IsConnected())
        Disconnect();
    UpdateAllViews();
    return true;
}

bool CKVExplorerDoc::Serialize(QDataStream &archive, bool storing)
{
    if (storing) {
        // Storing writes the mark, the program's version and the entry count, but not the entries.
        // The progress range is the sum of the entry sizes: entries of 100, 200 and 50 bytes give
        // 350, and then 2, the version and 3 are written.
        qint64 total = 0;
        for (const auto &entry : m_entries)
            total += entry->size;
        SendStatusProgress(0, qintptr(total));
        archive << kDocumentMark << m_versionNumber << qint32(m_entries.size());
        SendStatusProgress(0, -1);
        return archive.status() == QDataStream::Ok;
    }

    QIODevice *file = archive.device();
    // Reading uses the file's size as the progress range, and 0 when the stream has no device.
    SendStatusProgress(0, qintptr(file ? file->size() : 0));
    const DocumentFileRead read = ReadDocumentFile(archive, m_versionNumber);
    // A file that is not whole is no document of any version: only the
    // damage is reported, by the caller.
    if (read.whole && read.newer)
        ShowMessageBox(MessageOwner(), KVString(IDS_NEWER_DOCUMENT), QMessageBox::Information);
    SendStatusProgress(0, -1);
    // The result is only whether the file was whole; a newer file that is read as far as
    // understood still counts as success.
    return read.whole;
}

QWidget *CKVExplorerDoc::MessageOwner() const
{
    // The main window owns the document's dialogs and message windows; it can be null before
    // SetMainWindow.
    return MainWindow();
}

void CKVExplorerDoc::SendStatusProgress(qintptr wParam, qintptr lParam)
{
    if (QWidget *window = MainWindow()) {
        CExplorerMessage message(WM_STATUS_PROGRESS, wParam, lParam);
        // sendEvent delivers synchronously, so the event object on the stack stays valid for the
        // whole delivery. Without a main window nothing is sent.
        QCoreApplication::sendEvent(window, &message);
    }
}
