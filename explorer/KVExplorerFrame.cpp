/*
 * Builds the device-side pane: the device toolbar on top, the vertical transfer toolbar on the
 * left and the device file list as the central widget. Commands go to the view first, then to the
 * document, then to the frame's own handlers; the first one that takes a command ends the routing.
 * A command's status text comes from the document's prompt, falling back to the string table, and
 * is shown in the status bar of the enclosing main window.
 */
#include "explorer/KVExplorerFrame.h"

#include "explorer/CommandActions.h"
#include "explorer/Document.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ToolbarImages.h"
#include "ui_shared/StringTable.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QToolBar>

CKVExplorerFrame::CKVExplorerFrame(CCommandActions &actions, CDocument *document, QWidget *parent)
    : QMainWindow(parent)
    , m_document(document)
{
    // A pane inside the main window's splitter, not a window of its own.
    setWindowFlags(Qt::Widget);
    m_deviceToolBar = actions.CreateToolBar(
        this, {ID_SELECT_DEVICE, ID_CONNECT, 0, ID_FOLDER_APPLICATION, ID_FOLDER_LOG, ID_FOLDER_SYSTEM},
        kToolbarImageSize);
    m_deviceToolBar->setObjectName(QStringLiteral("toolbar128"));
    addToolBar(Qt::TopToolBarArea, m_deviceToolBar);

    m_transferToolBar = actions.CreateToolBar(this, {ID_COPY_FROM_DEVICE, ID_COPY_TO_DEVICE},
                                              kTransferImageSize, Qt::Vertical);
    m_transferToolBar->setObjectName(QStringLiteral("toolbar134"));
    addToolBar(Qt::LeftToolBarArea, m_transferToolBar);

    m_view = new CKVExplorerView(document, this);
    setCentralWidget(m_view);
}

int CKVExplorerFrame::MinimumUsableWidth() const
{
    constexpr int kListStrip = 40;
    const QMargins margins = contentsMargins();
    // The device toolbar's preferred width plus the left and right margins plus a 40-pixel strip
    // of list; for example a toolbar hint of 300 with margins of 2 and 2 gives 344.
    return m_deviceToolBar->sizeHint().width() + margins.left() + margins.right() + kListStrip;
}

int CKVExplorerFrame::MinimumUsableHeight() const
{
    const QMargins margins = contentsMargins();
    // The two toolbars' preferred heights stacked, plus the top and bottom margins; no list row is
    // added.
    return m_deviceToolBar->sizeHint().height() + m_transferToolBar->sizeHint().height() + margins.top()
        + margins.bottom();
}

void CKVExplorerFrame::SetColumnWidths800()
{
    m_view->SetColumnWidths800();
}

void CKVExplorerFrame::SetColumnWidths1024()
{
    m_view->SetColumnWidths1024();
}

bool CKVExplorerFrame::OnCmdMsg(int id, CCmdUI *ui)
{
    if (m_view->OnCmdMsg(id, ui))
        return true;
    if (m_document && m_document->OnCmdMsg(id, ui))
        return true;
    return DispatchOwn(id, ui);
}

QString CKVExplorerFrame::GetMessageString(int id) const
{
    QString prompt;
    if (m_document && m_document->GetCommandPrompt(id, prompt))
        return prompt;
    // Used when the document is missing or has no wording for this id.
    return KVStatusText(unsigned(id));
}

QStatusBar *CKVExplorerFrame::GetMessageBar() const
{
    // Status tips of this pane travel up to the main window, which has the
    // one status bar.
    auto *main = qobject_cast<QMainWindow *>(window());
    // Null when the frame is itself the top-level window, so the caller must check before showing
    // a prompt.
    return main && main != this ? main->statusBar() : nullptr;
}
