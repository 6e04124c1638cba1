#include "explorer/KVExplorerFrame.h"

#include "explorer/CommandActions.h"
#include "explorer/Document.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ToolbarImages.h"
#include "ui_shared/StringTable.h"

#include <QHeaderView>
#include <QToolBar>
#include <QTreeWidget>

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

    m_view = new QTreeWidget(this);
    m_view->setRootIsDecorated(false);
    m_view->setHeaderLabels({KVString(IDS_COLUMN_NAME), KVString(IDS_COLUMN_SIZE), KVString(IDS_COLUMN_MODIFIED)});
    m_view->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_view->header()->setStretchLastSection(false);
    SetColumnWidths(105, 70, 85);
    setCentralWidget(m_view);
}

void CKVExplorerFrame::SetColumnWidths(int name, int size, int modified)
{
    m_view->setColumnWidth(0, name);
    m_view->setColumnWidth(1, size);
    m_view->setColumnWidth(2, modified);
}

void CKVExplorerFrame::SetColumnWidths800()
{
    SetColumnWidths(170, 70, 100);
}

void CKVExplorerFrame::SetColumnWidths1024()
{
    SetColumnWidths(220, 70, 100);
}

bool CKVExplorerFrame::OnCmdMsg(int id, CCmdUI *ui)
{
    if (m_document && m_document->OnCmdMsg(id, ui))
        return true;
    return DispatchOwn(id, ui);
}
