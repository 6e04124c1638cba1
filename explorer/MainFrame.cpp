/*
 * The main window: a horizontal splitter with the local file pane on the left and the device pane
 * on the right, plus a status bar holding a message label, three keyboard lock indicators and a
 * progress bar created on demand. Actions, accelerators and the size menu all send commands
 * through RouteCommand to OnCmdMsg. OnCmdMsg asks the local frame, then the device frame, then the
 * frame's own handlers, then the application, and stops at the first that handles the id. Enable,
 * check and text states are refreshed by UpdateCommandUI. Calls to it are merged through
 * ScheduleIdleUpdate, which runs after input events seen by an application-wide event filter,
 * after document state changes and on a one-second timer. The placement and splitter position are
 * read at construction and written back on close.
 */
#include "explorer/MainFrame.h"

#include "explorer/CommandActions.h"
#include "explorer/Document.h"
#include "explorer/ExplorerMessages.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerFrame.h"
#include "explorer/QelExplorerFrame.h"
#include "explorer/ToolbarImages.h"
#include "explorer/transfer/TransferCommands.h"
#include "ui_shared/Profile.h"
#include "ui_shared/StringTable.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Every command of the shell; toolbars, accelerators and the context menus
// of the lists use these actions.
constexpr int kCommands[] = {
    ID_REFRESH, ID_DELETE_ENTRY, ID_STANDARD_SIZE_800, ID_RENAME_ENTRY, ID_STANDARD_SIZE_1024,
    ID_STANDARD_SIZE, ID_FOLDER_LOG, ID_COPY_TO_DEVICE, ID_FOLDER_SYSTEM, ID_FOLDER_SETUP,
    ID_COPY_FROM_DEVICE, ID_CONNECT, ID_FOLDER_APPLICATION, ID_SELECT_DEVICE, ID_LANGUAGE_GERMAN,
    ID_LANGUAGE_ENGLISH, ID_FIRMWARE_UPDATE, ID_IMAGE_CONVERTER, ID_TAGSMITH, ID_BASIC_HELP,
    ID_FILE_OPEN, ID_FILE_SAVE, ID_APP_ABOUT, ID_APP_EXIT, ID_HELP,
};

// The idle timer's period. Command states and lock indicators are refreshed at least this often
// even without input, so a lock key pressed while another program has focus still shows within a
// second.
constexpr int kIdleUpdateIntervalMs = 1000;
constexpr int kMinimumLocalPaneWidth = 220;
// Only a lower bound on the window height: the device pane's usable height plus the status bar
// wins when it is larger.
constexpr int kMinimumWindowHeight = 360;

// The keyboard lock LEDs as the kernel shows them (input*::capslock and so
// on); false when the system offers none.
bool LockLedOn(const QString &suffix)
{
    // Each LED is a directory here named like input3::capslock. With several keyboards there are
    // several matches, and any lit one counts.
    const QDir leds(QStringLiteral("/sys/class/leds"));
    const QStringList names = leds.entryList({QStringLiteral("*::") + suffix}, QDir::Dirs | QDir::System);
    for (const QString &name : names) {
        QFile brightness(leds.filePath(name + QStringLiteral("/brightness")));
        // A file that cannot be opened, or that does not hold a positive number, counts as off,
        // because toInt yields 0 on failure.
        if (brightness.open(QIODevice::ReadOnly) && brightness.readAll().trimmed().toInt() > 0)
            return true;
    }
    return false;
}

} // namespace

CMainFrame::CMainFrame(CCmdTarget *application, CDocument *document, QWidget *parent)
    : QMainWindow(parent)
    , m_application(application)
    , m_document(document)
{
    setObjectName(QStringLiteral("MainFrame"));
    setWindowIcon(ProgramIcon());
    m_actions = new CCommandActions(this);
    // Each command's action is requested here, before the panes, toolbars and accelerators built
    // below share the same CCommandActions.
    for (int id : kCommands)
        m_actions->Action(id);
    // Every triggered action goes through RouteCommand, so the command chain picks the handler and
    // an idle update follows.
    connect(m_actions, &CCommandActions::CommandTriggered, this, [this](int id) { RouteCommand(id); });

    // The stored placement, or 800 x 570 at the top left.
    setGeometry(GetProfileInt(kSectionSettings, kKeyMainWindowPosX, kDefaultMainWindowPosX),
                GetProfileInt(kSectionSettings, kKeyMainWindowPosY, kDefaultMainWindowPosY),
                GetProfileInt(kSectionSettings, kKeyMainWindowSizeX, kDefaultMainWindowSizeX),
                GetProfileInt(kSectionSettings, kKeyMainWindowSizeY, kDefaultMainWindowSizeY));

    // The status bar must exist before CreateClient, which adds its height hint to the window's
    // minimum height.
    CreateStatusBar();
    CreateClient();
    CreateAccelerators();

    MapCommand(ID_REFRESH, [this] { OnRefresh(); });

    if (m_document) {
        connect(m_document, &CDocument::TitleChanged, this, [this] { UpdateTitle(); });
        connect(m_document, &CDocument::CommandStatesChanged, this, [this] { ScheduleIdleUpdate(); });
        connect(m_document, &CDocument::StatusMessage, this, [this](const QString &text) {
            // An empty text clears the temporary message, which brings back the idle label. A
            // non-empty text has no timeout and stays until the next message.
            if (text.isEmpty())
                statusBar()->clearMessage();
            else
                statusBar()->showMessage(text);
        });
    }
    UpdateTitle();

    m_idleTimer = new QTimer(this);
    m_idleTimer->setInterval(kIdleUpdateIntervalMs);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { ScheduleIdleUpdate(); });
    m_idleTimer->start();
    // The filter sees events for every object in the application, so input in dialogs and panes
    // also schedules an idle update. The destructor removes it.
    qApp->installEventFilter(this);
    UpdateCommandUI();
}

CMainFrame::~CMainFrame()
{
    // Without this the application-wide filter would keep calling into a destroyed window.
    qApp->removeEventFilter(this);
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar *bar = statusBar();
    m_idleMessage = new QLabel(KVString(IDS_IDLE_MESSAGE), bar);
    m_idleMessage->setObjectName(QStringLiteral("idleMessage"));
    // Stretch 1 gives the message label all the free width and pushes the lock indicators to the
    // right edge.
    bar->addWidget(m_idleMessage, 1);
    const unsigned ids[3] = {IDS_INDICATOR_CAPS, IDS_INDICATOR_NUM, IDS_INDICATOR_SCROLL};
    for (int i = 0; i < 3; ++i) {
        auto *indicator = new QLabel(bar);
        indicator->setObjectName(QStringLiteral("indicator%1").arg(ids[i]));
        indicator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        indicator->setAlignment(Qt::AlignCenter);
        // The minimum width fits the indicator's text plus a margin even while the label is empty,
        // so the bar does not shift when a lock goes on or off.
        indicator->setMinimumWidth(indicator->fontMetrics().horizontalAdvance(KVString(ids[i])) + 12);
        bar->addPermanentWidget(indicator);
        m_indicators[i] = indicator;
    }
    // Resize events of the bar reach eventFilter, which keeps the progress bar in place.
    bar->installEventFilter(this);
    UpdateLockIndicators();
}

void CMainFrame::CreateClient()
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("MainSplitter"));
    m_splitter->setChildrenCollapsible(false);
    m_localFrame = new CQelExplorerFrame(*m_actions);
    m_deviceFrame = new CKVExplorerFrame(*m_actions, m_document);
    m_splitter->addWidget(m_localFrame);
    m_splitter->addWidget(m_deviceFrame);
    // Narrowed, each pane keeps room for its toolbar's main buttons and a
    // little list; the window keeps both.
    m_localFrame->setMinimumWidth(kMinimumLocalPaneWidth);
    m_deviceFrame->setMinimumWidth(m_deviceFrame->MinimumUsableWidth());
    // Minimum width is the local minimum (220), plus the device pane's usable width, plus the
    // splitter handle.
    setMinimumSize(kMinimumLocalPaneWidth + m_deviceFrame->minimumWidth() + m_splitter->handleWidth(),
                   std::max(kMinimumWindowHeight,
                            m_deviceFrame->MinimumUsableHeight() + statusBar()->sizeHint().height()));
    // Like a static splitter, a change of the window's width goes to the
    // device pane; the local pane keeps its width.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // The local pane gets its stored width; 370 is only the device pane's starting share. Any
    // difference from the splitter's real width is shared out in proportion to the two values.
    m_splitter->setSizes({GetProfileInt(kSectionSettings, kKeyMainSplitterPos, kDefaultMainSplitterPos), 370});
    setCentralWidget(m_splitter);
    m_deviceFrame->GetView()->setFocus();
    // qobject_cast gives null when the document is not a CKVExplorerDoc.
    ConnectTransfers(m_deviceFrame->GetView(), m_localFrame->GetFileListView(),
                     qobject_cast<CKVExplorerDoc *>(m_document.data()));
}

void CMainFrame::CreateAccelerators()
{
    const struct {
        int id;
        QKeySequence key;
    } accelerators[] = {
        {ID_REFRESH, QKeySequence(Qt::Key_F5)},
        {ID_FILE_OPEN, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {ID_FILE_SAVE, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {ID_HELP, QKeySequence(Qt::Key_F1)},
    };
    for (const auto &accelerator : accelerators) {
        QAction *action = m_actions->Action(accelerator.id);
        action->setShortcut(accelerator.key);
        // With WindowShortcut the keys work anywhere inside this window, including inside both
        // panes.
        action->setShortcutContext(Qt::WindowShortcut);
        // A toolbar button's tooltip names its key.
        const QString key = accelerator.key.toString(QKeySequence::NativeText);
        // The check keeps the key from being named twice in a tooltip that already shows it.
        if (!action->toolTip().contains(key))
            action->setToolTip(QStringLiteral("%1 (%2)").arg(action->toolTip(), key));
        // Adding the action to the window keeps its shortcut active even where no toolbar or menu
        // shows it.
        addAction(action);
    }
}

QWidget *CMainFrame::GetDeviceView() const
{
    return m_deviceFrame ? m_deviceFrame->GetView() : nullptr;
}

CDocument *CMainFrame::GetDocument() const
{
    return m_document;
}

QAction *CMainFrame::CommandAction(int id) const
{
    return m_actions->Find(id);
}

void CMainFrame::SetSplitterColumn0(int width)
{
    // The device pane gets what is left. Example: splitter 800 wide, width 405, handle 5 gives
    // 390. A splitter narrower than width is treated as width + 370.
    const int total = m_splitter->width() > width ? m_splitter->width() : width + 370;
    m_splitter->setSizes({width, total - width - m_splitter->handleWidth()});
}

void CMainFrame::SetStandardSize800()
{
    // A maximized or full-screen window ignores resize, so it returns to normal first.
    if (isMaximized() || isFullScreen())
        showNormal();
    resize(800, 570);
    SetSplitterColumn0(405);
    m_localFrame->SetLayout800();
    m_deviceFrame->SetColumnWidths800();
}

void CMainFrame::SetStandardSize1024()
{
    if (isMaximized() || isFullScreen())
        showNormal();
    resize(1024, 740);
    SetSplitterColumn0(569);
    m_localFrame->SetLayout1024();
    m_deviceFrame->SetColumnWidths1024();
}

int CMainFrame::GetStandardSizeState() const
{
    // 1 for 800 x 570 and 2 for 1024 x 740, also when the user dragged the window to exactly that
    // size; 0 for any other size.
    const QSize current = size();
    if (current == QSize(800, 570))
        return 1;
    if (current == QSize(1024, 740))
        return 2;
    return 0;
}

QMenu *CMainFrame::CreateSizeMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const int state = GetStandardSizeState();
    const struct {
        int command;
        unsigned text;
        int state;
    } items[] = {{ID_STANDARD_SIZE_800, IDS_SIZE_MENU_800, 1}, {ID_STANDARD_SIZE_1024, IDS_SIZE_MENU_1024, 2}};
    for (const auto &item : items) {
        QAction *action = menu->addAction(KVString(item.text));
        action->setData(item.command);
        action->setCheckable(true);
        // Sizes match at most one item, so at most one item is checked, and none is checked for a
        // custom size.
        action->setChecked(state == item.state);
        const int command = item.command;
        // These actions belong to the new menu, not the shared set, but they still take the same
        // command route.
        connect(action, &QAction::triggered, this, [this, command] { RouteCommand(command); });
    }
    return menu;
}

bool CMainFrame::OnCmdMsg(int id, CCmdUI *ui)
{
    // With ui null the handler runs the command; with a CCmdUI it only reports the command's
    // state. The order makes a pane's handler win over the frame's and the application's.
    if (m_localFrame && m_localFrame->OnCmdMsg(id, ui))
        return true;
    if (m_deviceFrame && m_deviceFrame->OnCmdMsg(id, ui))
        return true;
    if (DispatchOwn(id, ui))
        return true;
    return m_application && m_application->OnCmdMsg(id, ui);
}

bool CMainFrame::RouteCommand(int id)
{
    const bool handled = OnCmdMsg(id, nullptr);
    ScheduleIdleUpdate();
    return handled;
}

bool CMainFrame::RouteEnabledCommand(int id)
{
    CCmdUI state(id);
    // A command that nobody handles, or that is disabled, is not run. The idle update still
    // follows so the buttons catch up with the real state.
    if (!OnCmdMsg(id, &state) || !state.IsEnabled()) {
        ScheduleIdleUpdate();
        return false;
    }
    return RouteCommand(id);
}

QString CMainFrame::GetMessageString(int id) const
{
    QString prompt;
    // A prompt from the document takes precedence over the string table text.
    if (m_document && m_document->GetCommandPrompt(id, prompt))
        return prompt;
    return KVStatusText(unsigned(id));
}

void CMainFrame::UpdateCommandUI()
{
    // The flag is cleared first, so a state change during the walk can schedule another update.
    m_updatePending = false;
    for (int id : m_actions->Ids()) {
        QAction *action = m_actions->Find(id);
        CCmdUI ui(id);
        const bool handled = OnCmdMsg(id, &ui);
        // An action that no handler claims is disabled.
        action->setEnabled(handled && ui.IsEnabled());
        // Checkability is only ever switched on here, never off.
        if (ui.IsCheckable()) {
            action->setCheckable(true);
            action->setChecked(ui.IsChecked());
        }
        if (ui.HasText())
            action->setText(ui.Text());
        action->setStatusTip(GetMessageString(id));
    }
    UpdateLockIndicators();
}

void CMainFrame::ScheduleIdleUpdate()
{
    // Many events in one pass of the event loop lead to a single UpdateCommandUI through a
    // zero-delay single shot. The lambda checks the flag again because a direct UpdateCommandUI
    // call in the meantime clears it.
    if (m_updatePending)
        return;
    m_updatePending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_updatePending)
            UpdateCommandUI();
    });
}

void CMainFrame::UpdateLockIndicators()
{
    const unsigned ids[3] = {IDS_INDICATOR_CAPS, IDS_INDICATOR_NUM, IDS_INDICATOR_SCROLL};
    const QString leds[3] = {QStringLiteral("capslock"), QStringLiteral("numlock"), QStringLiteral("scrolllock")};
    for (int i = 0; i < 3; ++i)
        m_indicators[i]->setText(LockLedOn(leds[i]) ? KVString(ids[i]) : QString());
}

void CMainFrame::UpdateTitle()
{
    const QString frameTitle = KVStatusText(IDR_MAINFRAME);
    const QString title = m_document ? m_document->GetTitle() : QString();
    // The result is "title - frame title", or the frame title alone when there is no document or
    // its title is empty.
    setWindowTitle(title.isEmpty() ? frameTitle : title + QStringLiteral(" - ") + frameTitle);
}

void CMainFrame::OnRefresh()
{
    // The local tree is always refreshed; the device side only when there is a document.
    m_localFrame->RefreshTree();
    if (m_document)
        m_document->Refresh();
}

void CMainFrame::OnStatusProgress(qintptr wParam, qintptr lParam)
{
    // lParam 0 moves the bar to wParam, and -1 removes it. Any other value restarts it with range
    // 0..lParam at 0, creating it first if needed. Example: lParam 200, then steps up to 200, then
    // -1.
    if (lParam == 0) {
        if (m_progress)
            m_progress->setValue(int(wParam));
        return;
    }
    if (lParam == -1) {
        delete m_progress;
        m_progress = nullptr;
        return;
    }
    if (!m_progress) {
        // As a plain child of the status bar, not an added widget, the bar lies over the message
        // area and is placed by PlaceProgressIndicator.
        m_progress = new QProgressBar(statusBar());
        m_progress->setObjectName(QStringLiteral("progress1"));
        m_progress->setTextVisible(false);
        PlaceProgressIndicator();
        m_progress->show();
        m_progress->raise();
    }
    m_progress->setRange(0, int(lParam));
    m_progress->setValue(0);
}

void CMainFrame::PlaceProgressIndicator()
{
    if (!m_progress)
        return;
    // The message pane ends where the first lock indicator begins; the
    // indicator takes its right half, less the pane's height at the right.
    const QStatusBar *bar = statusBar();
    // Example: indicator at x 600 and bar height 20 give left 300, right 580, width 280. When the
    // indicator is hidden, the bar's full width is used.
    const int paneRight = m_indicators[0]->isVisible() ? m_indicators[0]->x() : bar->width();
    const int height = bar->height();
    const int left = paneRight - paneRight / 2;
    const int right = paneRight - height;
    // qMax keeps the width from going negative on a very narrow bar.
    m_progress->setGeometry(left, 0, qMax(0, right - left), height);
}

void CMainFrame::SaveWindowState()
{
    if (m_splitter)
        WriteProfileInt(kSectionSettings, kKeyMainSplitterPos, m_splitter->sizes().value(0));
    // normalGeometry keeps the unmaximized placement, so a window closed maximized reopens at its
    // last normal size. The current geometry is the fallback when it is invalid.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    WriteProfileInt(kSectionSettings, kKeyMainWindowSizeX, normal.width());
    WriteProfileInt(kSectionSettings, kKeyMainWindowSizeY, normal.height());
    WriteProfileInt(kSectionSettings, kKeyMainWindowPosX, normal.x());
    WriteProfileInt(kSectionSettings, kKeyMainWindowPosY, normal.y());
}

bool CMainFrame::event(QEvent *event)
{
    if (event->type() == QEvent::Type(WM_STATUS_PROGRESS)) {
        // The cast relies on every event of this type being a CExplorerMessage.
        auto *message = static_cast<CExplorerMessage *>(event);
        OnStatusProgress(message->wParam, message->lParam);
        return true;
    }
    // While the program is busy (the wait cursor shows), the status bar says
    // what it waits for; a button's tip under the pointer must not replace it.
    if (event->type() == QEvent::StatusTip && QApplication::overrideCursor()
        && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
        return true;
    return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
    case QEvent::Enter:
    case QEvent::Show:
        ScheduleIdleUpdate();
        break;
    case QEvent::Resize:
        // Only the status bar's resizes move the progress bar; resizes of other watched objects
        // are ignored.
        if (watched == statusBar())
            PlaceProgressIndicator();
        break;
    default:
        break;
    }
    // The filter never consumes an event, it only observes.
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::closeEvent(QCloseEvent *event)
{
    // Closing is always accepted, after the placement is saved.
    SaveWindowState();
    event->accept();
}
