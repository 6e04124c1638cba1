#pragma once

#include "explorer/CmdTarget.h"

#include <QMainWindow>

class CCommandActions;
class QSplitter;
class QToolBar;
class QTreeWidget;

// The left pane of the main window: the PC side. Toolbar 141 along the top
// (exit, standard size, the sibling tools, help, about, language) and a
// splitter with the folder tree on the left and the file list on the right.
// The tree and the list are empty here.
class CQelExplorerFrame : public QMainWindow, public CCmdTarget
{
    Q_OBJECT
public:
    CQelExplorerFrame(CCommandActions &actions, QWidget *parent = nullptr);
    ~CQelExplorerFrame() override;

    QToolBar *ToolBar() const { return m_toolBar; }
    QSplitter *Splitter() const { return m_splitter; }
    QTreeWidget *GetTreeView() const { return m_tree; }
    QTreeWidget *GetFileListView() const { return m_list; }

    // Tree pane 165 pixels, list columns 90, 70, 90.
    void SetLayout800();
    // Tree pane 190 pixels, list columns 190, 70, 90.
    void SetLayout1024();

    // F5: read the folder tree again.
    void RefreshTree();

    bool OnCmdMsg(int id, CCmdUI *ui) override;

private:
    void SetTreeWidth(int width);

    QToolBar *m_toolBar = nullptr;
    QSplitter *m_splitter = nullptr;
    QTreeWidget *m_tree = nullptr;
    QTreeWidget *m_list = nullptr;
};
