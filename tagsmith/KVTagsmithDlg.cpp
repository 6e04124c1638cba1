/*
 * The key writer dialog: it builds its widgets in template rectangles and ties buttons to slots.
 * On the first show it reads the stored port, draws the flags and starts without a link. Connect
 * opens the port and reads the device's identity. From that identity it derives a capability,
 * which fixes m_frequency (-1 none, 0 LF, 1 HF), the enabled radio buttons and the key limits.
 * UpdateData moves values between members and widgets in either direction and validates on saving.
 * OnWrite checks the input before SendKey writes the hex key over m_linkHandle, where 0 means no
 * link. The flag buttons end the dialog with their own id.
 */
#include "tagsmith/KVTagsmithDlg.h"

#include "devicelink/kvsdk.h"
#include "tagsmith/KeyWriting.h"
#include "tagsmith/SchreibErfolgDlg.h"
#include "tagsmith/TagsmithImages.h"
#include "tagsmith/TagsmithResources.h"
#include "ui_shared/AboutDlg.h"
#include "ui_shared/DeviceFailure.h"
#include "ui_shared/DialogTemplate.h"
#include "ui_shared/PortSelectDlg.h"
#include "ui_shared/ProductImages.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitCursor.h"

#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QToolButton>

#include <optional>
#include <tuple>

namespace {

// The port's name, shortened in its middle when it does not fit, so that the
// end of a long name (a network port's number, the number of a serial
// port's path) stays in sight; the whole name is its tooltip. text() stays
// the whole name.
class PortNameLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // The text is elided in its middle to the contents width. When it fits, QLabel paints as usual
    // and no tooltip is set; otherwise the shortened text is drawn here with the label's alignment
    // and the window-text colour of the active or disabled group.
    void paintEvent(QPaintEvent *event) override
    {
        const QString whole = text();
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(whole, Qt::ElideMiddle, area.width());
        setToolTip(shown == whole ? QString() : whole);
        if (shown == whole) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(area, int(alignment()), shown);
    }
};

// The flag pictures fill their push buttons.
constexpr QSize kFlagImageSize(32, 24);

// For example ("edit", 5) gives "edit5"; the widgets are named after their resource ids.
QString ObjectName(const char *kind, int id)
{
    return QString::fromLatin1(kind) + QString::number(id);
}

// A radio group of buttons with ids 0, 1, ...: the buttons of one dialog
// would all exclude each other without it.
QButtonGroup *RadioGroup(QObject *owner, std::initializer_list<QAbstractButton *> buttons)
{
    // Ids follow the list order, so LF is 0 and HF 1, German 0 and English 1, matching m_frequency
    // and m_language.
    auto *group = new QButtonGroup(owner);
    int id = 0;
    for (QAbstractButton *button : buttons)
        group->addButton(button, id++);
    return group;
}

// Checks the button of choice; -1 (or any other value) checks none, which an
// exclusive group does not allow by itself.
void SetRadioGroup(QButtonGroup *group, int choice)
{
    // An exclusive group will not uncheck its last checked button, so exclusivity is off while the
    // states are set.
    group->setExclusive(false);
    for (QAbstractButton *button : group->buttons())
        button->setChecked(group->id(button) == choice);
    group->setExclusive(true);
}

// The id of the checked button, -1 when none is.
int RadioGroupChoice(const QButtonGroup *group)
{
    return group->checkedId();
}

QString WithoutMnemonic(QString text)
{
    // Every '&' goes, and a trailing "..." is cut, so "&Info..." becomes "Info".
    text.remove(QLatin1Char('&'));
    if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    return text;
}

} // namespace

CKVTagsmithDlg::CKVTagsmithDlg(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::WindowMinimizeButtonHint)
{
    setObjectName(ObjectName("dialog", IDD_KVTAGSMITH_DIALOG));
    setWindowTitle(KVString(IDS_TAGSMITH_CAPTION));

    // Tool buttons: the template's small buttons are narrower than a push
    // button would be.
    m_germanButton = new QToolButton(this);
    m_englishButton = new QToolButton(this);
    // Both flag buttons are set up alike; they are checkable so the language group can show the
    // current choice, and their icons, set in InitDialog, use 3/4 of 32x24, that is 24x18.
    for (auto [button, id, text] : {std::tuple{m_germanButton, int(IDC_GERMAN), IDS_GERMAN},
                                    std::tuple{m_englishButton, int(IDC_ENGLISH), IDS_ENGLISH}}) {
        button->setObjectName(ObjectName("button", id));
        button->setCheckable(true);
        button->setToolTip(KVString(text));
        button->setIconSize(kFlagImageSize * 3 / 4);
    }
    m_infoButton = new QToolButton(this);
    m_infoButton->setObjectName(QStringLiteral("infoButton"));
    m_infoButton->setIcon(InfoIcon());
    m_infoButton->setAutoRaise(true);
    m_infoButton->setToolTip(WithoutMnemonic(KVString(IDS_ABOUTBOX)));

    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    // The placeholder stays in the port and device-type labels until InitDialog and Connect put
    // real values there.
    const QString placeholder = KVString(IDS_PLACEHOLDER);
    m_portLabel = new PortNameLabel(placeholder, this);
    m_portLabel->setObjectName(ObjectName("static", IDC_PORT_NAME));
    m_choosePortButton = new QToolButton(this);
    m_choosePortButton->setText(QStringLiteral("..."));
    m_choosePortButton->setObjectName(ObjectName("button", IDC_CHOOSE_PORT));
    m_connectButton = new QPushButton(KVString(IDS_CONNECT), this);
    m_connectButton->setObjectName(ObjectName("check", IDC_CONNECT));
    m_connectButton->setCheckable(true);
    auto *typeLabel = new QLabel(KVString(IDS_DEVICE_TYPE_LABEL), this);
    m_deviceTypeLabel = new QLabel(placeholder, this);
    m_deviceTypeLabel->setObjectName(ObjectName("static", IDC_DEVICE_TYPE));
    auto *keyGroup = new QGroupBox(KVString(IDS_KEY_GROUP), this);
    auto *numberLabel = new QLabel(KVString(IDS_KEY_NUMBER_LABEL), this);
    m_lfButton = new QRadioButton(QStringLiteral("LF"), this);
    m_lfButton->setObjectName(ObjectName("radio", IDC_LF));
    m_hfButton = new QRadioButton(QStringLiteral("HF"), this);
    m_hfButton->setObjectName(ObjectName("radio", IDC_HF));
    m_keyNumberEdit = new QLineEdit(this);
    m_keyNumberEdit->setObjectName(ObjectName("edit", IDC_KEY_NUMBER));
    // Digits only, as typed; an empty field is the user's to fill.
    m_keyNumberEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_keyNumberEdit));
    auto *keyLabel = new QLabel(KVString(IDS_KEY_LABEL), this);
    m_keyTextEdit = new QLineEdit(this);
    m_keyTextEdit->setObjectName(ObjectName("edit", IDC_KEY_TEXT));
    m_writeButton = new QPushButton(KVString(IDS_WRITE), this);
    m_writeButton->setObjectName(ObjectName("button", IDC_WRITE));
    m_closeButton = new QPushButton(KVString(IDS_CLOSE), this);
    m_closeButton->setObjectName(ObjectName("button", IDC_CLOSE));
    // Close is the default button; keyPressEvent keeps Enter in the key inputs from reaching it.
    m_closeButton->setDefault(true);

    m_languageGroup = RadioGroup(this, {m_germanButton, m_englishButton});
    m_frequencyGroup = RadioGroup(this, {m_lfButton, m_hfButton});

    // Lowered so the frame and the group box stay behind the controls placed over them.
    frame->lower();
    keyGroup->lower();
    // Every rectangle is in the same units as the 140 by 171 template size.
    PlaceTemplate(this, QSize(140, 171),
                  {
                      {m_infoButton, QRect(75, 5, 20, 15)},
                      {m_germanButton, QRect(95, 5, 20, 15)},
                      {m_englishButton, QRect(115, 5, 20, 15)},
                      {frame, QRect(5, 29, 130, 116)},
                      {m_portLabel, QRect(10, 34, 102, 12)},
                      {m_choosePortButton, QRect(114, 34, 16, 12)},
                      {m_connectButton, QRect(10, 49, 120, 12)},
                      {typeLabel, QRect(10, 64, 41, 12)},
                      {m_deviceTypeLabel, QRect(52, 64, 78, 12)},
                      {keyGroup, QRect(10, 78, 120, 61)},
                      {numberLabel, QRect(15, 89, 43, 12)},
                      {m_lfButton, QRect(59, 90, 19, 10)},
                      {m_hfButton, QRect(82, 90, 19, 10)},
                      {m_keyNumberEdit, QRect(105, 89, 20, 12)},
                      {keyLabel, QRect(15, 104, 35, 12)},
                      {m_keyTextEdit, QRect(58, 104, 67, 12)},
                      {m_writeButton, QRect(75, 119, 50, 14)},
                      {m_closeButton, QRect(45, 151, 50, 14)},
                  });

    // The flag buttons end the dialog with their ids, and Close passes through the overridden
    // accept, which validates first.
    connect(m_germanButton, &QToolButton::clicked, this, &CKVTagsmithDlg::OnGerman);
    connect(m_englishButton, &QToolButton::clicked, this, &CKVTagsmithDlg::OnEnglish);
    connect(m_infoButton, &QToolButton::clicked, this, &CKVTagsmithDlg::OnAbout);
    connect(m_choosePortButton, &QToolButton::clicked, this, &CKVTagsmithDlg::OnChoosePort);
    connect(m_connectButton, &QPushButton::clicked, this, &CKVTagsmithDlg::OnConnect);
    connect(m_writeButton, &QPushButton::clicked, this, &CKVTagsmithDlg::OnWrite);
    connect(m_closeButton, &QPushButton::clicked, this, &CKVTagsmithDlg::accept);
}

CKVTagsmithDlg::~CKVTagsmithDlg() = default;

void CKVTagsmithDlg::showEvent(QShowEvent *event)
{
    // InitDialog runs once, on the first show requested by the program; spontaneous shows from the
    // window system are passed on untouched.
    if (!event->spontaneous() && !m_initialised) {
        m_initialised = true;
        InitDialog();
    }
    QDialog::showEvent(event);
}

void CKVTagsmithDlg::InitDialog()
{
    // Members go into the widgets first; the frequency follows m_capability as it stands.
    UpdateData(false);

    // Only the stored port name is wanted here; the dialog is not shown.
    const CPortSelectDlg ports(PortSelectVariant::KeyWriter());
    // Connect is only enabled when a port name is stored.
    m_portName = ports.PortName();
    m_portLabel->setText(m_portName);
    m_connectButton->setEnabled(!m_portName.isEmpty());

    m_germanButton->setIcon(QIcon(QPixmap::fromImage(DrawGermanFlag(kFlagImageSize))));
    m_englishButton->setIcon(QIcon(QPixmap::fromImage(DrawEnglishFlag(kFlagImageSize))));
    setWindowIcon(TagsmithIcon());

    // Starts without a link: key controls and both frequency buttons disabled, device type empty.
    Disconnect();
}

bool CKVTagsmithDlg::UpdateData(bool save)
{
    // A known single capability overrides m_frequency; CapabilityLFAndHF leaves it, so the user's
    // earlier choice survives.
    switch (m_capability) {
    case CapabilityNone:
        m_frequency = -1;
        break;
    case CapabilityLF:
        m_frequency = 0;
        break;
    case CapabilityHF:
        m_frequency = 1;
        break;
    default:
        break;
    }
    // When saving, the checked radio button replaces it, -1 when none is checked.
    if (save)
        m_frequency = RadioGroupChoice(m_frequencyGroup);
    else
        SetRadioGroup(m_frequencyGroup, m_frequency);

    const KeyLimits limits = LimitsForFrequency(m_frequency);

    if (save) {
        m_portName = m_portLabel->text();
        m_deviceType = m_deviceTypeLabel->text();
    } else {
        m_portLabel->setText(m_portName);
        m_deviceTypeLabel->setText(m_deviceType);
    }

    if (save) {
        bool isNumber = false;
        // The validator allows only digits, so an empty field (or one too long for an int) fails
        // here and shows the parse message without an icon.
        const int number = m_keyNumberEdit->text().trimmed().toInt(&isNumber);
        if (!isNumber) {
            RejectInput(m_keyNumberEdit, KVString(IDS_PARSE_INT), QMessageBox::NoIcon);
            return false;
        }
        m_keyNumber = number;
        // The range is checked only for a known device; m_keyNumber already holds the value when
        // it is refused.
        if (m_capability != CapabilityNone && (number < limits.minNumber || number > limits.maxNumber)) {
            RejectInput(m_keyNumberEdit, KVString(IDS_PARSE_INT_RANGE).arg(limits.minNumber).arg(limits.maxNumber),
                        QMessageBox::Warning);
            return false;
        }
    } else {
        m_keyNumberEdit->setText(QString::number(m_keyNumber));
    }

    if (save)
        m_keyText = m_keyTextEdit->text();
    else
        m_keyTextEdit->setText(m_keyText);
    // With a known device, saving refuses a text longer than maxKeyLength, and loading caps the
    // edit at that length so typing stops there.
    if (m_capability != CapabilityNone) {
        if (save && m_keyText.size() > limits.maxKeyLength) {
            RejectInput(m_keyTextEdit, KVString(IDS_PARSE_STRING_SIZE).arg(limits.maxKeyLength), QMessageBox::Warning);
            return false;
        }
        if (!save)
            m_keyTextEdit->setMaxLength(limits.maxKeyLength);
    }

    if (save)
        m_language = RadioGroupChoice(m_languageGroup);
    else
        SetRadioGroup(m_languageGroup, m_language);
    return true;
}

// Focus and, for a line edit, a full selection let the user retype the refused value straight
// away.
void CKVTagsmithDlg::RejectInput(QWidget *control, const QString &message, int icon)
{
    ShowMessageBox(this, message, QMessageBox::Icon(icon));
    control->setFocus(Qt::OtherFocusReason);
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        edit->selectAll();
}

void CKVTagsmithDlg::EnableKeyControls(bool enable)
{
    // The frequency buttons are not among these; callers enable them separately.
    for (QWidget *control : {static_cast<QWidget *>(m_writeButton), static_cast<QWidget *>(m_keyTextEdit),
                             static_cast<QWidget *>(m_keyNumberEdit)})
        control->setEnabled(enable);
}

bool CKVTagsmithDlg::Connect()
{
    // The stored name is read again; when it is empty, false comes back without touching the
    // widgets, and OnConnect then disconnects.
    const CPortSelectDlg ports(PortSelectVariant::KeyWriter());
    const QString name = ports.PortName();
    if (name.isEmpty())
        return false;

    // The stored time-out of the port dialog is not the link's: the key
    // writer always waits kLinkTimeoutMs.
    const int handle = OpenPort(name.toUtf8().constData(), kLinkSpeed, kLinkParity, kLinkTimeoutMs);
    // OpenPort answers a positive handle on success; anything else leaves no link, unchecks the
    // button and disables the key input.
    if (handle <= 0) {
        m_linkHandle = 0;
        m_connectButton->setChecked(false);
        EnableKeyControls(false);
        m_lfButton->setEnabled(false);
        m_hfButton->setEnabled(false);
        m_deviceType.clear();
    } else {
        m_linkHandle = handle;
        m_connectButton->setChecked(true);
        EnableKeyControls(true);
        ReadDeviceType();
        // The identity text decides the capability; only a device with both kinds enables the LF
        // and HF buttons, leaving the choice to the user.
        m_capability = ClassifyDeviceType(m_deviceType);
        const bool both = m_capability == CapabilityLFAndHF;
        if (m_capability == CapabilityLF)
            m_frequency = 0;
        else if (m_capability == CapabilityHF)
            m_frequency = 1;
        else if (m_capability == CapabilityNone)
            m_frequency = -1;
        m_lfButton->setEnabled(both);
        m_hfButton->setEnabled(both);
    }
    // Pushes frequency, key number, key text and length limit into the widgets for the new
    // capability.
    UpdateData(false);
    m_deviceTypeLabel->setText(m_deviceType);
    return handle > 0;
}

void CKVTagsmithDlg::ReadDeviceType()
{
    // The buffer starts zeroed, and qstrnlen stops at the first NUL or at kIdentBufferSize; a
    // length of 0 or less leaves the type empty.
    char buffer[kIdentBufferSize] = {};
    const int length = ReadDeviceIdent(m_linkHandle, buffer, kIdentBufferSize);
    m_deviceType = length > 0 ? QString::fromLatin1(buffer, qstrnlen(buffer, kIdentBufferSize)) : QString();
}

bool CKVTagsmithDlg::Disconnect()
{
    // ClosePort is only called for a nonzero handle; the controls are reset and true answered in
    // every case.
    if (m_linkHandle != 0) {
        ClosePort(m_linkHandle);
        m_linkHandle = 0;
    }
    m_deviceType.clear();
    m_deviceTypeLabel->setText(m_deviceType);
    m_connectButton->setChecked(false);
    EnableKeyControls(false);
    m_lfButton->setEnabled(false);
    m_hfButton->setEnabled(false);
    return true;
}

bool CKVTagsmithDlg::ChoosePort()
{
    // The link is closed before the port dialog opens, whether or not a new port is chosen.
    Disconnect();
    CPortSelectDlg ports(PortSelectVariant::KeyWriter(), this);
    if (ports.exec() == QDialog::Accepted) {
        m_portName = ports.PortName();
        m_portLabel->setText(m_portName);
        m_connectButton->setEnabled(!m_portName.isEmpty());
        return true;
    }
    m_connectButton->setEnabled(false);
    return false;
}

bool CKVTagsmithDlg::SendKey()
{
    // Without a link, with a frequency that has no key bytes, or with text that does not convert,
    // false comes back before any device call.
    if (m_linkHandle <= 0)
        return false;
    const KeyLimits limits = LimitsForFrequency(m_frequency);
    if (limits.keyBytes == 0)
        return false;
    const std::optional<QByteArray> bytes = KeyBytesFromText(m_keyText, limits.keyBytes);
    if (!bytes)
        return false;
    // A WriteKey result of 0 or more counts as written.
    return WriteKey(m_linkHandle, m_keyNumber, reinterpret_cast<const unsigned char *>(bytes->constData()),
                    int(bytes->size()))
        >= 0;
}

void CKVTagsmithDlg::OnWrite()
{
    // UpdateData has already shown its message when it refuses.
    if (!UpdateData(true))
        return;
    if (m_capability == CapabilityNone) {
        ShowMessageBox(this, KVString(IDS_UNKNOWN_DEVICE_TYPE), QMessageBox::NoIcon);
        return;
    }
    // An unknown device is reported before a missing link.
    if (m_linkHandle == 0) {
        ShowMessageBox(this, KVString(IDS_NO_DEVICE_SELECTED), QMessageBox::NoIcon);
        return;
    }
    // A device that takes both kinds writes only the one the user chose.
    if (m_capability == CapabilityLFAndHF && m_frequency < 0) {
        ShowMessageBox(this, KVString(IDS_CHOOSE_FREQUENCY), QMessageBox::Information);
        m_lfButton->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A key text that is not plainly hexadecimal is refused rather than read
    // up to its first stray character.
    const KeyLimits limits = LimitsForFrequency(m_frequency);
    if (limits.keyBytes > 0 && !KeyBytesFromText(m_keyText, limits.keyBytes)) {
        RejectInput(m_keyTextEdit, KVString(IDS_KEY_NOT_HEX), QMessageBox::Warning);
        return;
    }

    // The device library lets events through while it waits: a second
    // click must not start a second write.
    m_writeButton->setEnabled(false);
    bool written = false;
    {
        // The wait cursor ends with this scope, before any message box shows.
        WaitCursor wait;
        written = SendKey();
    }
    if (written) {
        CSchreibErfolgDlg success(this);
        success.exec();
        m_writeButton->setEnabled(true);
        return;
    }
    // The user must not believe the key is in the transponder. The input
    // stays as typed, for another try.
    const int error = GetLastLinkError(m_linkHandle);
    ShowMessageBox(this, KVString(IDS_WRITE_FAILED).arg(DeviceFailureText(error)), QMessageBox::Warning);
    if (IsPortConnected(m_linkHandle) == 0)
        Disconnect();  // the link is down: "Verbinden" shows it
    else
        m_writeButton->setEnabled(true);
}

void CKVTagsmithDlg::keyPressEvent(QKeyEvent *event)
{
    // Enter in the key input writes the key; it never closes the dialog
    // through its default button, which would lose what was typed.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The event is accepted either way; OnWrite runs only while the write button is enabled, so
    // never while a write or no link holds it off.
    QWidget *focus = focusWidget();
    if (enter && (focus == m_keyTextEdit || focus == m_keyNumberEdit)) {
        event->accept();
        if (m_writeButton->isEnabled())
            OnWrite();
        return;
    }
    // Other keys, and Enter in other widgets, get QDialog's handling.
    QDialog::keyPressEvent(event);
}

void CKVTagsmithDlg::OnChoosePort()
{
    ChoosePort();
}

void CKVTagsmithDlg::OnConnect()
{
    // The button has toggled already.
    if (!m_connectButton->isChecked()) {
        // Unchecked closes the link; a failed Connect also leaves the link closed and the button
        // unchecked.
        Disconnect();
    } else if (!Connect()) {
        Disconnect();
        m_connectButton->setChecked(false);
    }
}

void CKVTagsmithDlg::OnGerman()
{
    // exec answers this id, which InitInstance stores as the language before starting the program
    // again.
    done(IDC_GERMAN);
}

void CKVTagsmithDlg::OnEnglish()
{
    done(IDC_ENGLISH);
}

void CKVTagsmithDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CKVTagsmithDlg::accept()
{
    // When UpdateData refuses the input, the dialog stays open after its message.
    if (!UpdateData(true))
        return;
    QDialog::accept();
}

void CKVTagsmithDlg::contextMenuEvent(QContextMenuEvent *event)
{
    const QString aboutText = KVString(IDS_ABOUTBOX);
    // With no about text the default handling runs; otherwise a one-entry menu opens at the
    // pointer's position.
    if (aboutText.isEmpty()) {
        QDialog::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    menu.addAction(aboutText, this, &CKVTagsmithDlg::OnAbout);
    menu.exec(event->globalPos());
}
