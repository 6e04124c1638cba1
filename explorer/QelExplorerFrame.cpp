/*
 * Builds the PC-side pane: a toolbar from the shared command actions above a splitter that holds
 * the folder tree and the file list. The tree reports folder changes through a handler that makes
 * the list reload, and the list asks the tree for the selected folder through a callback, so both
 * must exist before either is initialised. Resizes refit the toolbar, the standard-size layouts
 * set the tree width and the list columns, and commands go to the tree, then the list, then the
 * frame.
 */
#include "explorer/QelExplorerFrame.h"

#include "explorer/CommandActions.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/MainFrame.h"
#include "explorer/ToolbarImages.h"
#include "ui_shared/Profile.h"
#include "ui_shared/StringTable.h"

#include <QAction>
#include <QApplication>
#include <QResizeEvent>
#include <QSplitter>
#include <QToolBar>

CQelExplorerFrame::CQelExplorerFrame(CCommandActions &actions, QWidget *parent)
    : QMainWindow(parent)
{
    // A pane inside the main window's splitter, not a window of its own.
    setWindowFlags(Qt::Widget);
    m_toolBar = actions.CreateToolBar(this,
                                      {ID_APP_EXIT, 0, ID_STANDARD_SIZE, 0, ID_IMAGE_CONVERTER, ID_TAGSMITH,
                                       ID_BASIC_HELP, 0, ID_HELP, ID_APP_ABOUT, 0, ID_LANGUAGE_GERMAN,
                                       ID_LANGUAGE_ENGLISH},
                                      kToolbarImageSize);
    m_toolBar->setObjectName(QStringLiteral("toolbar141"));
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    for (QAction *action : m_toolBar->actions()) {
        if (action->isSeparator())
            continue;
        const QPixmap image = action->icon().pixmap(kToolbarImageSize);
        // Each button keeps its full icon and a compact one cut from the kCompactImagePart region
        // of the full-size image, so FitToolBar can switch between them without rebuilding the
        // toolbar.
        m_toolIcons.append({action, action->icon(), QIcon(image.copy(kCompactImagePart))});
    }

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_tree = new CQelExplorerTree(m_splitter);
    m_list = new CQelExplorerView(m_splitter);
    m_list->SetFolderSource([this] { return m_tree->GetSelectedPathBytes(); });
    m_tree->SetFolderChangedHandler([this] { NotifyFolderChanged(); });
    // The tree keeps its width when the pane grows or shrinks; the list takes the change.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    SetTreeWidth(GetProfileInt(kSectionSettings, kKeyExplorerSplitterPos, kDefaultExplorerSplitterPos));
    setCentralWidget(m_splitter);

    // The list's columns first: the tree's first selection fills it.
    m_list->OnInitialUpdate();
    m_tree->OnInitialUpdate();
}

CQelExplorerFrame::~CQelExplorerFrame()
{
    // The tree's width, the first splitter size, is what the constructor reads back.
    WriteProfileInt(kSectionSettings, kKeyExplorerSplitterPos, m_splitter->sizes().value(0));
    // The tree keeps its selection while the list is still there to be told.
    m_tree->SetFolderChangedHandler(nullptr);
}

void CQelExplorerFrame::NotifyFolderChanged()
{
    m_list->ReloadUnlessSender(nullptr);
}

QString GetSelectedFolderPath(const CQelExplorerFrame *frame)
{
    return frame && frame->GetTreeView() ? frame->GetTreeView()->GetSelectedPath() : QString();
}

void CQelExplorerFrame::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FitToolBar();
}

void CQelExplorerFrame::FitToolBar()
{
    const int room = width();
    const auto useIcons = [this](bool compact) {
        for (const ToolIcon &icon : m_toolIcons) {
            const QIcon &wanted = compact ? icon.compact : icon.full;
            // Comparing cache keys skips setIcon for a button that already shows the wanted icon,
            // since this loop runs on every resize.
            if (icon.action->icon().cacheKey() != wanted.cacheKey())
                icon.action->setIcon(wanted);
        }
    };
    // Full icons at full size are tried first on every resize, so a pane that widens again gets
    // them back.
    useIcons(false);
    m_toolBar->setIconSize(kToolbarImageSize);
    if (m_toolBar->sizeHint().width() <= room)
        return;
    useIcons(true);
    // The widest drawn part, in steps of a twentieth, that fits; the
    // buttons keep their height, so both panes' toolbars stay level.
    for (int twentieths = 20; twentieths >= 10; --twentieths) {
        // With a compact part 20 pixels wide, the widths tried run 20, 19 and so on down to 10;
        // when even half width does not fit, the toolbar is left at half width.
        const QSize size(kCompactImagePart.width() * twentieths / 20, kToolbarImageSize.height());
        m_toolBar->setIconSize(size);
        if (m_toolBar->sizeHint().width() <= room)
            return;
    }
}

void CQelExplorerFrame::SetTreeWidth(int width)
{
    // The list side gets at least 380 pixels even while the splitter is narrower than that: width
    // 165 in a 400-pixel splitter gives sizes 165 and 380.
    const int total = qMax(m_splitter->width(), width + 380);
    m_splitter->setSizes({width, total - width});
}

void CQelExplorerFrame::SetLayout800()
{
    SetTreeWidth(165);
    m_list->SetColumnWidths800();
}

void CQelExplorerFrame::SetLayout1024()
{
    SetTreeWidth(190);
    m_list->SetColumnWidths1024();
}

void CQelExplorerFrame::RefreshTree()
{
    m_tree->RefreshTree(nullptr);
}

bool CQelExplorerFrame::OnCmdMsg(int id, CCmdUI *ui)
{
    // Inside the device list (not the list itself) the panes here do not
    // take the command.
    const auto *mainFrame = qobject_cast<const CMainFrame *>(window());
    const QWidget *deviceView = mainFrame ? mainFrame->GetDeviceView() : nullptr;
    const QWidget *focus = QApplication::focusWidget();
    const bool inDeviceList = deviceView && focus && focus != deviceView && deviceView->isAncestorOf(focus);
    if (!inDeviceList && (m_tree->OnCmdMsg(id, ui) || m_list->OnCmdMsg(id, ui)))
        return true;
    return DispatchOwn(id, ui);
}
