#include "explorer/QelExplorerFrame.h"

#include "explorer/CommandActions.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/ToolbarImages.h"
#include "ui_shared/Profile.h"
#include "ui_shared/StringTable.h"

#include <QHeaderView>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>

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

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_tree = new QTreeWidget(m_splitter);
    m_tree->setHeaderHidden(true);
    m_list = new QTreeWidget(m_splitter);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({KVString(IDS_COLUMN_NAME), KVString(IDS_COLUMN_SIZE), KVString(IDS_COLUMN_MODIFIED)});
    m_list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_list->header()->setStretchLastSection(false);
    m_list->setColumnWidth(0, 85);
    m_list->setColumnWidth(1, 70);
    m_list->setColumnWidth(2, 85);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    SetTreeWidth(GetProfileInt(kSectionSettings, kKeyExplorerSplitterPos, kDefaultExplorerSplitterPos));
    setCentralWidget(m_splitter);
}

CQelExplorerFrame::~CQelExplorerFrame()
{
    WriteProfileInt(kSectionSettings, kKeyExplorerSplitterPos, m_splitter->sizes().value(0));
}

void CQelExplorerFrame::SetTreeWidth(int width)
{
    const int total = qMax(m_splitter->width(), width + 380);
    m_splitter->setSizes({width, total - width});
}

void CQelExplorerFrame::SetLayout800()
{
    SetTreeWidth(165);
    m_list->setColumnWidth(0, 90);
    m_list->setColumnWidth(1, 70);
    m_list->setColumnWidth(2, 90);
}

void CQelExplorerFrame::SetLayout1024()
{
    SetTreeWidth(190);
    m_list->setColumnWidth(0, 190);
    m_list->setColumnWidth(1, 70);
    m_list->setColumnWidth(2, 90);
}

void CQelExplorerFrame::RefreshTree()
{
    // The folder tree has no content to read again yet.
}

bool CQelExplorerFrame::OnCmdMsg(int id, CCmdUI *ui)
{
    return DispatchOwn(id, ui);
}
