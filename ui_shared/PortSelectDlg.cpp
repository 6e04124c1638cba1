/*
 * Runs the port selection dialog: it reads section "Port" of the profile on construction, fills a
 * list from the device library's serial ports and paired devices each time the program shows it,
 * and writes the name, time-out and list flag back only on OK. ExchangeData moves the time-out and
 * check box between members and controls; the handlers call it with save before FillPortList
 * rebuilds the list from those members. While the dialog is shown, a serial-port watch reports
 * changes from another thread; PortEvent queues each one onto the dialog's thread, where
 * OnDeviceChange refills the list. done and the destructor both stop the watch. Typed names go
 * through UsablePortName, which sorts them into Bluetooth names, network ports and terminal
 * devices.
 */
#include "ui_shared/PortSelectDlg.h"

#include "ui_shared/DeviceLibrary.h"
#include "ui_shared/DialogTemplate.h"
#include "ui_shared/Profile.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <vector>

namespace {

const QString kSection = QStringLiteral("Port");
const QString kNameKey = QStringLiteral("Name");
const QString kTimeoutKey = QStringLiteral("Timeout");
const QString kListComKey = QStringLiteral("COMAktiv");

// Bounds in milliseconds that ExchangeData enforces; the constructor only raises a stored value
// that is below the minimum.
constexpr quint32 kMinTimeout = 500;
constexpr quint32 kMaxTimeout = 300000;
// How long the message window for a failed removal stays up.
constexpr int kRemoveFailureMs = 2000;
// The dialog's template in dialog units (it grows for long names).
constexpr QSize kTemplateUnits(120, 207);

// Set while a list is being filled, for every dialog of the program: a port
// event that comes in meanwhile is dropped, the fill lists it anyway.
bool g_filling = false;

// Calls the given list member of DeviceLibrary() with a buffer of size bytes, then hands the
// returned length and the buffer size to NamesFromList to split the result into names.
QStringList ListNames(int (CDeviceLibrary::*list)(char *, int), int size)
{
    std::vector<char> buffer(static_cast<size_t>(size));
    const int length = (DeviceLibrary().*list)(buffer.data(), size);
    return NamesFromList(buffer.data(), length, size);
}

} // namespace

// The dialog and edit ids only end up in object names; the list buffer size and the default
// time-out change behaviour.
PortSelectVariant PortSelectVariant::Explorer()
{
    PortSelectVariant variant;
    variant.dialogId = 166;
    variant.timeoutEditId = 1002;
    variant.listBufferSize = 1024;
    variant.defaultTimeout = 5000;
    variant.messageStyle = MessageWindowStyle::Explorer;
    variant.search = DeviceSearchVariant::Explorer();
    return variant;
}

PortSelectVariant PortSelectVariant::KeyWriter()
{
    PortSelectVariant variant;
    variant.dialogId = 130;
    variant.timeoutEditId = 1010;
    variant.listBufferSize = 255;
    variant.defaultTimeout = 500;
    variant.messageStyle = MessageWindowStyle::KeyWriter;
    variant.search = DeviceSearchVariant::KeyWriter();
    return variant;
}

CPortSelectDlg::CPortSelectDlg(const PortSelectVariant &variant, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_variant(variant)
{
    // When the key is missing, the variant's default time-out applies.
    m_timeout = quint32(GetProfileInt(kSection, kTimeoutKey, int(variant.defaultTimeout)));
    m_portName = GetProfileString(kSection, kNameKey);
    m_listSerialPorts = GetProfileInt(kSection, kListComKey, 0);
    // Without a Bluetooth adapter only serial ports can be the device's:
    // a first start lists them.
    m_hasBluetooth = DeviceLibrary().HasBluetoothAdapter();
    // This applies only when the key was never written, so a user who unchecked the box once keeps
    // it unchecked.
    if (!m_hasBluetooth && !ProfileValueExists(kSection, kListComKey))
        m_listSerialPorts = 1;
    // Example: a stored 200 becomes 500 and is written back, so the profile holds a valid value
    // even if the dialog is never shown.
    if (m_timeout < kMinTimeout) {
        m_timeout = kMinTimeout;
        WriteProfileInt(kSection, kTimeoutKey, int(m_timeout));
    }

    setObjectName(QStringLiteral("dialog%1").arg(variant.dialogId));
    setWindowTitle(KVString(IDS_PORT_SELECT_CAPTION));

    auto *group = new QGroupBox(KVString(IDS_PORT_SELECT_GROUP), this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("list1012"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_removeButton = new QPushButton(KVString(IDS_PORT_SELECT_REMOVE), this);
    m_removeButton->setObjectName(QStringLiteral("button1025"));
    m_searchButton = new QPushButton(KVString(IDS_PORT_SELECT_SEARCH), this);
    m_searchButton->setObjectName(QStringLiteral("button1024"));
    m_listComPorts = new QCheckBox(KVString(IDS_PORT_SELECT_LIST_COM), this);
    m_listComPorts->setObjectName(QStringLiteral("check1023"));
    auto *nameLabel = new QLabel(KVString(IDS_PORT_SELECT_NAME), this);
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("edit1026"));
    nameLabel->setBuddy(m_nameEdit);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("static1027"));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *timeoutLabel = new QLabel(KVString(IDS_PORT_SELECT_TIMEOUT), this);
    m_timeoutEdit = new QLineEdit(this);
    m_timeoutEdit->setObjectName(QStringLiteral("edit%1").arg(variant.timeoutEditId));
    // The validator admits digits only, yet an empty text is still possible; ExchangeData rejects
    // it as not a number.
    m_timeoutEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_timeoutEdit));
    m_okButton = new QPushButton(KVString(IDS_BUTTON_OK), this);
    m_okButton->setObjectName(QStringLiteral("button1"));
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(KVString(IDS_BUTTON_CANCEL), this);
    m_cancelButton->setObjectName(QStringLiteral("button2"));

    // The group box goes to the bottom of the stacking order, so the controls placed inside its
    // rectangle stay above it and take the clicks.
    group->lower();
    // Below the list, a port name can be typed or pasted (a pseudo-terminal,
    // a /dev/serial/by-id link); a line below the time-out says when
    // nothing was found.
    m_template = {
                      {group, QRect(6, 5, 109, 142)},
                      {m_list, QRect(10, 15, 100, 82)},
                      {m_removeButton, QRect(10, 99, 50, 14)},
                      {m_searchButton, QRect(60, 99, 50, 14)},
                      {m_listComPorts, QRect(10, 117, 100, 10)},
                      {nameLabel, QRect(10, 131, 24, 12)},
                      {m_nameEdit, QRect(35, 131, 75, 12)},
                      {timeoutLabel, QRect(5, 151, 60, 12)},
                      {m_timeoutEdit, QRect(66, 151, 49, 12)},
                      {m_status, QRect(5, 165, 110, 20)},
                      {m_okButton, QRect(5, 188, 50, 14)},
                      {m_cancelButton, QRect(65, 188, 50, 14)},
                  };
    // Placed once here; FillPortList and OnSelChangeList place the controls again when the texts
    // change.
    PlaceControls();

    connect(m_searchButton, &QPushButton::clicked, this, &CPortSelectDlg::OnSearch);
    connect(m_removeButton, &QPushButton::clicked, this, &CPortSelectDlg::OnRemove);
    connect(m_listComPorts, &QCheckBox::clicked, this, &CPortSelectDlg::OnListComPorts);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CPortSelectDlg::OnSelChangeList);
    connect(m_nameEdit, &QLineEdit::textEdited, this, &CPortSelectDlg::OnNameEdited);
    connect(m_okButton, &QPushButton::clicked, this, &CPortSelectDlg::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &CPortSelectDlg::reject);
    // Disabled until a row is selected.
    m_removeButton->setEnabled(false);
}

CPortSelectDlg::~CPortSelectDlg()
{
    // Joins the watch thread, so no event for this dialog is posted after.
    StopPortWatch();
}

void CPortSelectDlg::showEvent(QShowEvent *event)
{
    // Only a show requested by the program sets up the fields, the list and the watch, not one the
    // window system reports on its own.
    if (!event->spontaneous()) {
        ExchangeData(false);
        FillPortList();
        StartPortWatch();
        // Nothing to choose from: the search opens once the dialog is shown
        // (without a Bluetooth adapter it could find nothing).
        if (m_list->count() == 0) {
            // Queued, so the search dialog opens after this dialog is on screen and not inside its
            // show event.
            if (m_hasBluetooth)
                QMetaObject::invokeMethod(this, &CPortSelectDlg::OnSearch, Qt::QueuedConnection);
            else if (!m_adapterWithoutDriver)
                m_status->setText(KVString(IDS_PORT_SELECT_NOTHING_FOUND));
        }
    }
    QDialog::showEvent(event);
}

// done runs for OK, Cancel and closing, so the watch stops as soon as the dialog closes, not only
// when it is destroyed.
void CPortSelectDlg::done(int result)
{
    StopPortWatch();
    QDialog::done(result);
}

bool CPortSelectDlg::ExchangeData(bool save)
{
    if (!save) {
        m_timeoutEdit->setText(QString::number(m_timeout));
        m_listComPorts->setChecked(m_listSerialPorts != 0);
        m_nameEdit->setText(m_portName);
        return true;
    }
    bool isNumber = false;
    // Example: "" fails to parse and gets the number message; "400" parses but is below 500 and
    // gets the range message with 500 and 300000; "5000" passes. On failure neither m_timeout nor
    // m_listSerialPorts changes.
    const qulonglong timeout = m_timeoutEdit->text().trimmed().toULongLong(&isNumber);
    if (!isNumber || timeout < kMinTimeout || timeout > kMaxTimeout) {
        if (isNumber)
            ShowMessageBox(this, KVString(IDS_PARSE_INT_RANGE).arg(kMinTimeout).arg(kMaxTimeout), QMessageBox::Warning);
        else
            ShowMessageBox(this, KVString(IDS_PARSE_UINT), QMessageBox::NoIcon);
        m_timeoutEdit->setFocus();
        m_timeoutEdit->selectAll();
        return false;
    }
    m_timeout = quint32(timeout);
    m_listSerialPorts = m_listComPorts->isChecked() ? 1 : 0;
    return true;
}

void CPortSelectDlg::PlaceControls()
{
    PlaceTemplate(this, kTemplateUnits, m_template);
}

int CPortSelectDlg::SelectedRow() const
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // -1 when no row is selected.
    return selected.isEmpty() ? -1 : m_list->row(selected.first());
}

void CPortSelectDlg::FillPortList()
{
    // Only the call that set the flag clears it, so a fill nested in another fill leaves it set
    // until the outer one ends.
    const bool outer = !g_filling;
    g_filling = true;

    // The list and m_entries are cleared and filled together, so row i shows entry i.
    m_list->clear();
    m_entries.clear();
    if (m_listSerialPorts)
        m_entries += ListNames(&CDeviceLibrary::ListSerialPorts, m_variant.listBufferSize);
    // No serial port, but an adapter of the device that no driver took: one
    // line says so (kvctl ports tells the fix).
    m_adapterWithoutDriver = m_entries.isEmpty() && DeviceLibrary().DetectUnconfiguredDevices() != 0;
    // Paired devices are listed whether or not the box is checked, after the serial ports.
    m_entries += ListNames(&CDeviceLibrary::ListPairedDevices, m_variant.listBufferSize);

    // Entries with this prefix are shown without it; m_entries keeps the full name.
    static const QString devicePrefix = QStringLiteral("\\\\.\\");
    for (const QString &entry : std::as_const(m_entries))
        m_list->addItem(entry.startsWith(devicePrefix) ? entry.mid(devicePrefix.size()) : entry);

    // The stored name selects the entry that begins with it: a bare port
    // name finds its entry with the adapter's label.
    for (int row = 0; row < m_list->count(); ++row) {
        // A case-insensitive prefix match where the first match wins; for example, a stored
        // "/dev/ttyUSB0" selects "/dev/ttyUSB0 [label]".
        if (m_list->item(row)->text().startsWith(m_portName, Qt::CaseInsensitive)) {
            m_list->setCurrentRow(row);
            break;
        }
    }
    m_removeButton->setEnabled(SelectedRow() >= 0);
    // The adapter message takes precedence; a non-empty list clears the line; an empty list
    // without such an adapter leaves the text as it was.
    if (m_adapterWithoutDriver)
        m_status->setText(KVString(IDS_PORT_SELECT_ADAPTER_NO_DRIVER));
    else if (m_list->count() > 0)
        m_status->clear();
    // New entries can be longer, so the dialog may have to grow.
    PlaceControls();

    if (outer)
        g_filling = false;
}

// Members are saved first; an empty ResultName keeps the previous port name, and the list is
// refilled either way.
void CPortSelectDlg::OnSearch()
{
    ExchangeData(true);
    CDeviceSearchDlg search(m_variant.search);
    search.exec();
    if (!search.ResultName().isEmpty()) {
        m_portName = search.ResultName();
        m_nameEdit->setText(m_portName);
    }
    FillPortList();
    // A search that found nothing says so here.
    if (m_list->count() == 0 && !m_adapterWithoutDriver)
        m_status->setText(KVString(IDS_PORT_SELECT_NOTHING_FOUND));
}

void CPortSelectDlg::OnRemove()
{
    if (const int row = SelectedRow(); row >= 0) {
        // Removes by the displayed text, which lacks any stripped prefix; a negative result is a
        // failure, and an ErrorTextId of 0 shows no message.
        const int result = DeviceLibrary().RemoveDevice(m_list->item(row)->text().toUtf8().constData());
        if (result < 0) {
            if (const unsigned text = ErrorTextId(result))
                ShowMessageWindow(text, kRemoveFailureMs, this, m_variant.messageStyle);
        }
    }
    // The list is refilled whether or not the removal worked.
    ExchangeData(true);
    FillPortList();
}

void CPortSelectDlg::OnListComPorts()
{
    // ExchangeData(true) is what copies the box's state into m_listSerialPorts, which FillPortList
    // reads.
    ExchangeData(true);
    FillPortList();
}

void CPortSelectDlg::OnSelChangeList()
{
    const int row = SelectedRow();
    m_removeButton->setEnabled(row >= 0);
    if (row >= 0) {
        m_nameEdit->setText(m_list->item(row)->text());
        // The cursor goes to 0 so the start of a long name shows; PlaceControls then lets the
        // dialog grow to fit it.
        m_nameEdit->setCursorPosition(0);
        PlaceControls();
    }
}

void CPortSelectDlg::OnNameEdited(const QString &text)
{
    // A typed name that is not the selected entry's stands on its own.
    const int row = SelectedRow();
    // textEdited fires only for user edits, not for setText, so copying the entry in
    // OnSelChangeList does not clear the selection.
    if (row >= 0 && m_list->item(row)->text() != text)
        m_list->clearSelection();
}

void CPortSelectDlg::OnDeviceChange(bool /*added*/, const QString & /*devicePath*/)
{
    // Arrivals and removals both change the set of ports.
    if (g_filling)
        return;
    FillPortList();
}

QString CPortSelectDlg::UsablePortName(const QString &typed)
{
    // Examples: "MyDevice" has no "COM" and no slash and is returned as it is; "/dev/ttyUSB0
    // [label]" is checked as "/dev/ttyUSB0" and returned with its label; a link "/tmp/kv" outside
    // /dev is returned as the canonical path it resolves to.
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return QString();
    if (IsNetworkPortName(name))
        return IsValidNetworkPortName(name) ? name : QString();
    // The bracketed label is cut off only for the checks; a serial name keeps it in the result.
    const qsizetype label = name.indexOf(QLatin1String(" ["));
    const QString path = label < 0 ? name : name.left(label);
    const bool serial = path.contains(QLatin1String("COM")) || path.startsWith(QLatin1String("/dev/"));
    if (!serial && !path.startsWith(QLatin1Char('/')))
        return name;  // a Bluetooth device name
    if (!IsTerminalDevice(path))
        return QString();
    // A link outside /dev (made by a tool or a udev rule) is opened by
    // the terminal it names, which the link recognises as serial.
    return serial ? name : QFileInfo(path).canonicalFilePath();
}

bool CPortSelectDlg::IsNetworkPortName(const QString &name)
{
    // Checks only the scheme prefix; whether the rest is well-formed is IsValidNetworkPortName's
    // job.
    return name.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive) ||
           name.startsWith(QLatin1String("socket://"), Qt::CaseInsensitive);
}

bool CPortSelectDlg::IsValidNetworkPortName(const QString &name)
{
    // scheme://HOST:PORT[:N]; brackets only around an IPv6 address (with
    // an optional zone after %).
    static const QRegularExpression pattern(
        QStringLiteral("^(rfc2217|socket)://(\\[[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*(%[^\\]\\s/@]+)?\\]|[^\\s:/@\\[\\]]+)"
                       ":([0-9]{1,5})(:[0-9]+)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    const int port = match.captured(4).toInt();
    return port >= 1 && port <= 65535;
}

bool CPortSelectDlg::IsTerminalDevice(const QString &path)
{
    struct stat info {};
    // The canonical path resolves links and is empty for a missing file; the target must be a
    // character device.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    // Pseudo-terminal slaves (the simulator's /dev/pts/N) have majors
    // 136..143; every other terminal is in the kernel's tty class.
    const unsigned major = ::major(info.st_rdev);
    if (major >= 136 && major <= 143)
        return true;
    // The device's sysfs entry; it resolves into a path containing "/tty/" for devices of the tty
    // class.
    const QString device = QStringLiteral("/sys/dev/char/%1:%2").arg(major).arg(::minor(info.st_rdev));
    return QFileInfo(device).canonicalFilePath().contains(QLatin1String("/tty/"));
}

void CPortSelectDlg::accept()
{
    // The time-out is checked first; a bad one keeps the dialog open before the name is looked at.
    if (!ExchangeData(true))
        return;
    const QString typed = m_nameEdit->text().trimmed();
    // A name equal to the selected entry is stored without further checks; an empty name with no
    // such selection keeps the previous m_portName.
    if (const int row = SelectedRow(); row >= 0 && m_list->item(row)->text() == typed) {
        m_portName = m_list->item(row)->text();
        WriteProfileString(kSection, kNameKey, m_portName);
    } else if (!typed.isEmpty()) {
        const QString name = UsablePortName(typed);
        if (name.isEmpty()) {
            // The message depends on the scheme: a malformed network port gets its own text.
            const unsigned text = IsNetworkPortName(typed) ? IDS_PORT_SELECT_NETWORK_INVALID : IDS_PORT_SELECT_NAME_INVALID;
            ShowMessageBox(this, KVString(text).arg(typed), QMessageBox::Warning);
            m_nameEdit->setFocus();
            m_nameEdit->selectAll();
            return;
        }
        m_portName = name;
        WriteProfileString(kSection, kNameKey, m_portName);
    }
    // The profile is written only after every check has passed.
    WriteProfileInt(kSection, kTimeoutKey, int(m_timeout));
    WriteProfileInt(kSection, kListComKey, m_listSerialPorts);
    QDialog::accept();
}

void CPortSelectDlg::StartPortWatch()
{
    // A positive handle means a watch is running; the library it came from is kept so the stop
    // goes to the same instance.
    if (m_watch > 0)
        return;
    m_watchLibrary = &DeviceLibrary();
    m_watch = m_watchLibrary->WatchSerialPorts(&CPortSelectDlg::PortEvent, this);
}

void CPortSelectDlg::StopPortWatch()
{
    if (m_watch > 0)
        m_watchLibrary->StopSerialPortWatch(m_watch);
    // Both are reset, so a second call, as from done and then the destructor, does nothing.
    m_watch = 0;
    m_watchLibrary = nullptr;
}

void CPortSelectDlg::PortEvent(int added, const char *devicePath, void *user)
{
    // On the watch thread: hand the event to the dialog's thread. The
    // dialog stops the watch before it goes away.
    auto *dialog = static_cast<CPortSelectDlg *>(user);
    // The path is copied into a QString on the watch thread, so the queued call does not depend on
    // devicePath after PortEvent returns.
    const QString path = QString::fromUtf8(devicePath);
    QMetaObject::invokeMethod(
        dialog, [dialog, added, path] { dialog->OnDeviceChange(added != 0, path); }, Qt::QueuedConnection);
}
