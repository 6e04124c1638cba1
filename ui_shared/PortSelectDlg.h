#pragma once

#include "ui_shared/DeviceSearchDlg.h"
#include "ui_shared/DialogTemplate.h"
#include "ui_shared/MessageWindow.h"

#include <QDialog>
#include <QStringList>

class CDeviceLibrary;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// What differs between the explorer's port selection dialog and the key
// writer's.
struct PortSelectVariant {
    int dialogId = 166;
    int timeoutEditId = 1002;
    int listBufferSize = 1024;    // bytes for the device library's name lists
    quint32 defaultTimeout = 5000;
    MessageWindowStyle messageStyle = MessageWindowStyle::Explorer;
    DeviceSearchVariant search;

    static PortSelectVariant Explorer();
    static PortSelectVariant KeyWriter();
};

// Dialog "Gerät wählen": the port over which the program talks to its device
// (a serial port or a paired Bluetooth device), the answer time-out and
// whether serial ports are listed. The settings of section "Port" are read on
// construction, so a dialog that is never shown still tells the stored
// PortName(). After exec() returned Accepted, PortName() is the chosen entry.
class CPortSelectDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CPortSelectDlg(const PortSelectVariant &variant, QWidget *parent = nullptr);
    ~CPortSelectDlg() override;

    QString PortName() const { return m_portName; }
    quint32 Timeout() const { return m_timeout; }
    bool ListsSerialPorts() const { return m_listSerialPorts != 0; }
    QStringList Entries() const { return m_entries; }
    const PortSelectVariant &Variant() const { return m_variant; }

    QListWidget *List() const { return m_list; }
    QPushButton *RemoveButton() const { return m_removeButton; }
    QPushButton *SearchButton() const { return m_searchButton; }
    QCheckBox *ListComPortsBox() const { return m_listComPorts; }
    QLineEdit *TimeoutEdit() const { return m_timeoutEdit; }
    // The port name: the selected entry's, or one typed or pasted.
    QLineEdit *NameEdit() const { return m_nameEdit; }
    // Says that nothing was found.
    QLabel *StatusLine() const { return m_status; }
    QPushButton *OkButton() const { return m_okButton; }
    QPushButton *CancelButton() const { return m_cancelButton; }

    // Lists the serial ports (when the box is checked), then the paired
    // devices, and selects the first entry that begins with PortName().
    void FillPortList();

    // A typed name as it is stored: a Bluetooth device name as it is, a
    // network port as it is when it is well-formed, a serial name when it
    // names a terminal device (a link outside /dev as the terminal it points
    // to); empty when it is not usable.
    static QString UsablePortName(const QString &typed);
    // rfc2217://HOST:PORT or socket://HOST:PORT (any case of the scheme).
    static bool IsNetworkPortName(const QString &name);
    // Such a name that the device library can open: HOST a name, an IPv4
    // address or an IPv6 address in brackets, PORT 1 to 65535, optionally
    // followed by ":N" for the device address.
    static bool IsValidNetworkPortName(const QString &name);
    static bool IsTerminalDevice(const QString &path);

    // Takes and checks the dialog's data, stores it and closes with OK; a
    // time-out out of range or a typed name that is no terminal device or
    // Bluetooth name keeps the dialog open.
    void accept() override;
    void done(int result) override;

public slots:
    void OnSearch();
    void OnRemove();
    void OnListComPorts();
    void OnSelChangeList();
    void OnNameEdited(const QString &text);
    // A serial port arrived or went away.
    void OnDeviceChange(bool added, const QString &devicePath);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Fields to controls, or back (save) with validation; false, with the
    // user told and the fields as before, when the data is not valid.
    bool ExchangeData(bool save);
    int SelectedRow() const;
    // Places the controls again: the dialog grows until the longest entry
    // and the name field's text show whole.
    void PlaceControls();
    void StartPortWatch();
    void StopPortWatch();
    static void PortEvent(int added, const char *devicePath, void *user);

    PortSelectVariant m_variant;
    quint32 m_timeout = 0;
    QString m_portName;
    QStringList m_entries;
    int m_listSerialPorts = 0;
    int m_watch = 0;
    CDeviceLibrary *m_watchLibrary = nullptr;

    QListWidget *m_list = nullptr;
    QPushButton *m_removeButton = nullptr;
    QPushButton *m_searchButton = nullptr;
    QCheckBox *m_listComPorts = nullptr;
    QLineEdit *m_timeoutEdit = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLabel *m_status = nullptr;
    bool m_hasBluetooth = true;
    bool m_adapterWithoutDriver = false;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QList<TemplateControl> m_template;
};
