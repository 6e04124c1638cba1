#include "ui_shared/PortSelectDlg.h"

#include "ui_shared/DeviceLibrary.h"
#include "ui_shared/DialogTemplate.h"
#include "ui_shared/Profile.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>

#include <vector>

namespace {

const QString kSection = QStringLiteral("Port");
const QString kNameKey = QStringLiteral("Name");
const QString kTimeoutKey = QStringLiteral("Timeout");
const QString kListComKey = QStringLiteral("COMAktiv");

constexpr quint32 kMinTimeout = 500;
constexpr quint32 kMaxTimeout = 300000;
constexpr int kRemoveFailureMs = 2000;

// Set while a list is being filled, for every dialog of the program: a port
// event that comes in meanwhile is dropped, the fill lists it anyway.
bool g_filling = false;

QStringList ListNames(int (CDeviceLibrary::*list)(char *, int), int size)
{
    std::vector<char> buffer(static_cast<size_t>(size));
    const int length = (DeviceLibrary().*list)(buffer.data(), size);
    return NamesFromList(buffer.data(), length, size);
}

} // namespace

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
    m_timeout = quint32(GetProfileInt(kSection, kTimeoutKey, int(variant.defaultTimeout)));
    m_portName = GetProfileString(kSection, kNameKey);
    m_listSerialPorts = GetProfileInt(kSection, kListComKey, 0);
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
    auto *timeoutLabel = new QLabel(KVString(IDS_PORT_SELECT_TIMEOUT), this);
    m_timeoutEdit = new QLineEdit(this);
    m_timeoutEdit->setObjectName(QStringLiteral("edit%1").arg(variant.timeoutEditId));
    m_timeoutEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_timeoutEdit));
    m_okButton = new QPushButton(KVString(IDS_BUTTON_OK), this);
    m_okButton->setObjectName(QStringLiteral("button1"));
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(KVString(IDS_BUTTON_CANCEL), this);
    m_cancelButton->setObjectName(QStringLiteral("button2"));

    group->lower();
    PlaceTemplate(this, QSize(120, 169),
                  {
                      {group, QRect(6, 5, 109, 126)},
                      {m_list, QRect(10, 15, 100, 82)},
                      {m_removeButton, QRect(10, 99, 50, 14)},
                      {m_searchButton, QRect(60, 99, 50, 14)},
                      {m_listComPorts, QRect(10, 117, 100, 10)},
                      {timeoutLabel, QRect(5, 135, 60, 12)},
                      {m_timeoutEdit, QRect(66, 135, 49, 12)},
                      {m_okButton, QRect(5, 150, 50, 14)},
                      {m_cancelButton, QRect(65, 150, 50, 14)},
                  });

    connect(m_searchButton, &QPushButton::clicked, this, &CPortSelectDlg::OnSearch);
    connect(m_removeButton, &QPushButton::clicked, this, &CPortSelectDlg::OnRemove);
    connect(m_listComPorts, &QCheckBox::clicked, this, &CPortSelectDlg::OnListComPorts);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CPortSelectDlg::OnSelChangeList);
    connect(m_okButton, &QPushButton::clicked, this, &CPortSelectDlg::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &CPortSelectDlg::reject);
    m_removeButton->setEnabled(false);
}

CPortSelectDlg::~CPortSelectDlg()
{
    // Joins the watch thread, so no event for this dialog is posted after.
    StopPortWatch();
}

void CPortSelectDlg::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        ExchangeData(false);
        FillPortList();
        StartPortWatch();
        // Nothing to choose from: the search opens once the dialog is shown.
        if (m_list->count() == 0)
            QMetaObject::invokeMethod(this, &CPortSelectDlg::OnSearch, Qt::QueuedConnection);
    }
    QDialog::showEvent(event);
}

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
        return true;
    }
    bool isNumber = false;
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

int CPortSelectDlg::SelectedRow() const
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->row(selected.first());
}

void CPortSelectDlg::FillPortList()
{
    const bool outer = !g_filling;
    g_filling = true;

    m_list->clear();
    m_entries.clear();
    if (m_listSerialPorts)
        m_entries += ListNames(&CDeviceLibrary::ListSerialPorts, m_variant.listBufferSize);
    m_entries += ListNames(&CDeviceLibrary::ListPairedDevices, m_variant.listBufferSize);

    static const QString devicePrefix = QStringLiteral("\\\\.\\");
    for (const QString &entry : std::as_const(m_entries))
        m_list->addItem(entry.startsWith(devicePrefix) ? entry.mid(devicePrefix.size()) : entry);

    // The stored name selects the entry that begins with it: a bare port
    // name finds its entry with the adapter's label.
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->text().startsWith(m_portName, Qt::CaseInsensitive)) {
            m_list->setCurrentRow(row);
            break;
        }
    }
    m_removeButton->setEnabled(SelectedRow() >= 0);

    if (outer)
        g_filling = false;
}

void CPortSelectDlg::OnSearch()
{
    ExchangeData(true);
    CDeviceSearchDlg search(m_variant.search);
    search.exec();
    if (!search.ResultName().isEmpty())
        m_portName = search.ResultName();
    FillPortList();
}

void CPortSelectDlg::OnRemove()
{
    if (const int row = SelectedRow(); row >= 0) {
        const int result = DeviceLibrary().RemoveDevice(m_list->item(row)->text().toUtf8().constData());
        if (result < 0) {
            if (const unsigned text = ErrorTextId(result))
                ShowMessageWindow(text, kRemoveFailureMs, this, m_variant.messageStyle);
        }
    }
    ExchangeData(true);
    FillPortList();
}

void CPortSelectDlg::OnListComPorts()
{
    ExchangeData(true);
    FillPortList();
}

void CPortSelectDlg::OnSelChangeList()
{
    m_removeButton->setEnabled(SelectedRow() >= 0);
}

void CPortSelectDlg::OnDeviceChange(bool /*added*/, const QString & /*devicePath*/)
{
    // Arrivals and removals both change the set of ports.
    if (g_filling)
        return;
    FillPortList();
}

void CPortSelectDlg::accept()
{
    if (!ExchangeData(true))
        return;
    if (const int row = SelectedRow(); row >= 0) {
        m_portName = m_list->item(row)->text();
        WriteProfileString(kSection, kNameKey, m_portName);
    }
    WriteProfileInt(kSection, kTimeoutKey, int(m_timeout));
    WriteProfileInt(kSection, kListComKey, m_listSerialPorts);
    QDialog::accept();
}

void CPortSelectDlg::StartPortWatch()
{
    if (m_watch > 0)
        return;
    m_watchLibrary = &DeviceLibrary();
    m_watch = m_watchLibrary->WatchSerialPorts(&CPortSelectDlg::PortEvent, this);
}

void CPortSelectDlg::StopPortWatch()
{
    if (m_watch > 0)
        m_watchLibrary->StopSerialPortWatch(m_watch);
    m_watch = 0;
    m_watchLibrary = nullptr;
}

void CPortSelectDlg::PortEvent(int added, const char *devicePath, void *user)
{
    // On the watch thread: hand the event to the dialog's thread. The
    // dialog stops the watch before it goes away.
    auto *dialog = static_cast<CPortSelectDlg *>(user);
    const QString path = QString::fromUtf8(devicePath);
    QMetaObject::invokeMethod(
        dialog, [dialog, added, path] { dialog->OnDeviceChange(added != 0, path); }, Qt::QueuedConnection);
}
