/*
 * Runs the device search dialog. Two factories give the explorer's and the key writer's geometry
 * and timings; the constructor builds the controls and places them from that template, and showing
 * the dialog queues a search. RunSearch fills m_entries from the library's paired list, each entry
 * marked, then merges in up to three search passes; the list shows the entries without the device
 * prefix. OnConnectDevice pairs the selected unmarked row with the four-digit password, marks that
 * row and moves to the next unmarked one. When no unmarked row is left, the dialog closes.
 */
#include "ui_shared/DeviceSearchDlg.h"

#include "ui_shared/DeviceLibrary.h"
#include "ui_shared/DialogTemplate.h"
#include "ui_shared/LePairingPin.h"
#include "ui_shared/PasswordStore.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitCursor.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>

#include <vector>

namespace {

// Each search pass waits searchTimeMs, so one search can take up to three passes of that time.
constexpr int kSearchAttempts = 3;
constexpr int kSearchFailureMs = 5000;
constexpr int kPairMessageMs = 1000;
constexpr int kNoticeMs = 5000;
constexpr int kPasswordLength = 4;
// Appended to a paired device's name; IsMarked tests for it, so a name that itself ends in " *"
// also counts as paired.
const QString kMark = QStringLiteral(" *");

// Strips the fixed prefix only from the text shown in the list; m_entries keeps the full names.
QString WithoutDevicePrefix(const QString &entry)
{
    static const QString prefix = QStringLiteral("\\\\.\\");
    return entry.startsWith(prefix) ? entry.mid(prefix.size()) : entry;
}

} // namespace

// Geometry in dialog units for PlaceTemplate; there is no close button, so the group reaches
// 5+141=146 of the 152-unit height.
DeviceSearchVariant DeviceSearchVariant::Explorer()
{
    DeviceSearchVariant variant;
    variant.templateUnits = QSize(120, 152);
    variant.groupBox = QRect(6, 5, 109, 141);
    variant.connectButtonId = 1026;
    variant.connectButton = QRect(10, 118, 100, 24);
    variant.closeButton = false;
    variant.listBufferSize = 1024;
    variant.searchTimeMs = 4000;
    variant.loadingTextId = IDS_LOADING_LIST;
    variant.loadingTextMs = 10000;
    variant.messageStyle = MessageWindowStyle::Explorer;
    return variant;
}

// The group ends at 5+131=136, which leaves room for the close button at 140..154 inside the
// 159-unit template.
DeviceSearchVariant DeviceSearchVariant::KeyWriter()
{
    DeviceSearchVariant variant;
    variant.templateUnits = QSize(120, 159);
    variant.groupBox = QRect(6, 5, 109, 131);
    variant.connectButtonId = 1021;
    variant.connectButton = QRect(10, 118, 100, 14);
    variant.closeButton = true;
    variant.closeButtonRect = QRect(5, 140, 110, 14);
    variant.listBufferSize = 255;
    variant.searchTimeMs = 5000;
    variant.loadingTextId = IDS_LOADING_LIST_KEYWRITER;
    variant.loadingTextMs = 5000;
    variant.messageStyle = MessageWindowStyle::KeyWriter;
    return variant;
}

CDeviceSearchDlg::CDeviceSearchDlg(const DeviceSearchVariant &variant, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_variant(variant)
    , m_password(LoadDevicePassword())
    , m_lePin(LoadLePairingPin())
{
    // Object names carry the template ids, so a control can be found by the name "button1024",
    // "list1012" and so on.
    setObjectName(QStringLiteral("dialog%1").arg(variant.dialogId));
    setWindowTitle(KVString(IDS_DEVICE_SEARCH_CAPTION));

    auto *group = new QGroupBox(KVString(IDS_DEVICE_SEARCH_GROUP), this);
    m_searchButton = new QPushButton(KVString(IDS_DEVICE_SEARCH_SEARCH), this);
    m_searchButton->setObjectName(QStringLiteral("button1024"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("list1012"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto *passwordLabel = new QLabel(KVString(IDS_DEVICE_SEARCH_PASSWORD), this);
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("edit1027"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setMaxLength(kPasswordLength);
    // Together with the maximum length, the edit only accepts up to four digits; shorter input is
    // rejected later in OnConnectDevice.
    m_passwordEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_passwordEdit));
    m_connectButton = new QPushButton(KVString(IDS_DEVICE_SEARCH_CONNECT), this);
    m_connectButton->setObjectName(QStringLiteral("button%1").arg(variant.connectButtonId));

    // Shared rectangles in dialog units; only the group, the connect button and the close button
    // differ by variant.
    QList<TemplateControl> controls = {
        {group, variant.groupBox},
        {m_searchButton, QRect(10, 15, 100, 14)},
        {m_list, QRect(10, 33, 100, 65)},
        {passwordLabel, QRect(10, 102, 62, 12)},
        {m_passwordEdit, QRect(82, 102, 28, 12)},
        {m_connectButton, variant.connectButton},
    };
    if (variant.closeButton) {
        m_closeButton = new QPushButton(KVString(IDS_DEVICE_SEARCH_CLOSE), this);
        m_closeButton->setObjectName(QStringLiteral("button1"));
        // As the default button, the close button is pressed by Enter when no other button has
        // focus.
        m_closeButton->setDefault(true);
        connect(m_closeButton, &QPushButton::clicked, this, &CDeviceSearchDlg::accept);
        controls.append({m_closeButton, variant.closeButtonRect});
    }
    // Kept beneath its sibling controls, so its frame never paints over them.
    group->lower();
    PlaceTemplate(this, variant.templateUnits, controls);

    connect(m_searchButton, &QPushButton::clicked, this, &CDeviceSearchDlg::OnSearch);
    connect(m_connectButton, &QPushButton::clicked, this, &CDeviceSearchDlg::OnConnectDevice);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CDeviceSearchDlg::OnSelChangeList);
    // Stays disabled until OnSelChangeList finds an unmarked row selected.
    m_connectButton->setEnabled(false);
}

bool CDeviceSearchDlg::IsMarked(const QString &entry)
{
    return entry.endsWith(kMark);
}

void CDeviceSearchDlg::showEvent(QShowEvent *event)
{
    // Only a show requested by the program loads the password and searches; a spontaneous show,
    // such as one from the window system, does neither.
    if (!event->spontaneous()) {
        ExchangeData(false);
        // The search starts once the dialog is on the screen.
        QMetaObject::invokeMethod(this, &CDeviceSearchDlg::OnSearch, Qt::QueuedConnection);
    }
    QDialog::showEvent(event);
}

void CDeviceSearchDlg::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad flag is dropped, so the keypad's Enter counts as a plain Enter, while Shift+Enter
    // and similar keys go to QDialog.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        // Enter presses the focused button, anywhere else it is the OK command.
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && button->isEnabled())
            button->click();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDeviceSearchDlg::ExchangeData(bool save)
{
    // The edit holds at most four digits, so taking its text cannot fail.
    if (save)
        m_password = m_passwordEdit->text();
    else
        m_passwordEdit->setText(m_password);
}

int CDeviceSearchDlg::SelectedRow() const
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // -1 means no row is selected; the list allows at most one selected row.
    return selected.isEmpty() ? -1 : m_list->row(selected.first());
}

void CDeviceSearchDlg::ShowMessage(unsigned textId, int durationMs, QWidget *owner)
{
    ShowMessageWindow(textId, durationMs, owner, m_variant.messageStyle);
}

void CDeviceSearchDlg::OnSearch()
{
    RunSearch();
    SelectFirstUnmarked();
}

void CDeviceSearchDlg::RunSearch()
{
    WaitCursor wait;
    QPointer<CMessageWindow> loading =
        ShowMessageWindow(m_variant.loadingTextId, m_variant.loadingTextMs, this, m_variant.messageStyle);

    // Both the widget and m_entries are emptied first, so a repeated search never keeps stale
    // rows.
    m_list->clear();
    m_entries.clear();

    // Without a powered adapter nothing can be listed or found: say why.
    if (const int state = DeviceLibrary().BluetoothState(); state != KV_BLUETOOTH_ON) {
        // QPointer guards the loading window, which may have closed on its own timer and been
        // deleted in the meantime.
        if (loading && loading->isVisible())
            loading->done(QDialog::Accepted);
        m_connectButton->setEnabled(false);
        // Any state other than on or off is reported as a missing adapter.
        ShowMessage(state == KV_BLUETOOTH_OFF ? IDS_BLUETOOTH_OFF : IDS_BLUETOOTH_MISSING, kSearchFailureMs, this);
        return;
    }

    std::vector<char> buffer(static_cast<size_t>(m_variant.listBufferSize));
    const int length = DeviceLibrary().ListPairedDevices(buffer.data(), int(buffer.size()));
    // Paired names come first in the list, each with the mark.
    for (const QString &name : NamesFromList(buffer.data(), length, int(buffer.size())))
        m_entries.append(name + kMark);

    const qsizetype paired = m_entries.size();
    // The loop stops at a library error or after the first pass that adds an entry. For example,
    // with 2 paired devices and no find in the first pass the size stays 2; a find in the second
    // pass makes it 3 > 2, so the loop stops.
    for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
        const int result = MergeSearchResults();
        if (result < 0) {
            // An error with no text id ends the search silently.
            if (const unsigned text = ErrorTextId(result))
                ShowMessage(text, kSearchFailureMs, this);
            break;
        }
        if (m_entries.size() > paired)
            break;
    }

    for (const QString &entry : std::as_const(m_entries))
        m_list->addItem(WithoutDevicePrefix(entry));
    // After the list is cleared and refilled nothing is selected, so the button ends up disabled
    // here; OnSearch then selects a row.
    m_connectButton->setEnabled(SelectedRow() >= 0);

    if (loading && loading->isVisible())
        loading->done(QDialog::Accepted);
}

int CDeviceSearchDlg::MergeSearchResults()
{
    // Each pass uses a fresh buffer of the variant's size, so nothing from the previous pass is
    // left in it.
    std::vector<char> buffer(static_cast<size_t>(m_variant.listBufferSize));
    const int length = DeviceLibrary().SearchDevices(buffer.data(), int(buffer.size()), m_variant.searchTimeMs);
    if (length < 0)
        return length;
    for (const QString &name : NamesFromList(buffer.data(), length, int(buffer.size()))) {
        // A found name that is already listed as paired is skipped.
        if (!m_entries.contains(name + kMark))
            m_entries.append(name);
    }
    return int(m_entries.size());
}

bool CDeviceSearchDlg::SelectFirstUnmarked()
{
    for (int row = 0; row < m_list->count(); ++row) {
        if (!IsMarked(m_list->item(row)->text())) {
            m_list->setCurrentRow(row);
            // Called directly, so the connect button state follows the new row even if no
            // selection signal reaches the slot.
            OnSelChangeList();
            return true;
        }
    }
    return false;
}

void CDeviceSearchDlg::OnSelChangeList()
{
    const int row = SelectedRow();
    // Marked rows are already paired, so Connect stays disabled for them.
    m_connectButton->setEnabled(row >= 0 && !IsMarked(m_list->item(row)->text()));
}

void CDeviceSearchDlg::OnConnectDevice()
{
    // Reads the edit first, so a length check failure still keeps what was typed in m_password.
    ExchangeData(true);
    const int row = SelectedRow();
    if (row < 0)
        return;
    const QString name = m_list->item(row)->text();
    if (m_password.size() != kPasswordLength) {
        ShowMessageBox(this, KVString(IDS_PASSWORD_FOUR_DIGITS), QMessageBox::NoIcon);
        return;
    }

    WaitCursor wait;
    // The LE PIN is handed to the library before each pairing.
    DeviceLibrary().SetLePairingPin(m_lePin.toUtf8().constData());
    const int result = DeviceLibrary().PairDevice(name.toUtf8().constData(), m_password.toUtf8().constData());
    if (result != 0) {
        const unsigned text = ErrorTextId(result);
        // An error with no text of its own shows the generic pairing failure.
        ShowMessage(text ? text : unsigned(IDS_PAIRING_FAILED), kPairMessageMs, this);
    } else {
        ShowMessage(IDS_DEVICE_PAIRED, kPairMessageMs, this);
        // The row is marked, so the selection below moves past it; a failed row stays unmarked and
        // may be selected again.
        m_list->item(row)->setText(name + kMark);
        m_resultName = name;
    }
    // Once every listed device is paired the dialog has done its work.
    if (!SelectFirstUnmarked())
        accept();
}

void CDeviceSearchDlg::accept()
{
    // The notice appears only when saving fails and TakePasswordNotKeptNotice agrees.
    if (!SaveDevicePassword(m_password) && TakePasswordNotKeptNotice()) {
        // Owned by no window, so that it outlives this dialog.
        ShowMessage(IDS_PASSWORD_NOT_KEPT, kNoticeMs, nullptr);
    }
    SaveLePairingPin(m_lePin);
    ExchangeData(true);
    QDialog::accept();
}
