#pragma once

#include "explorer/CmdTarget.h"
#include "explorer/local/QelExplorerTree.h"
#include "explorer/local/QelExplorerView.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>

class CCommandActions;
class QAction;
class QSplitter;
class QToolBar;

// The left pane of the main window: the PC side. Toolbar 141 along the top
// (exit, standard size, the sibling tools, help, about, language) and a
// splitter with the folder tree on the left and the file list on the right.
// Selecting a folder in the tree lists its files.
class CQelExplorerFrame : public QMainWindow, public CCmdTarget
{
    Q_OBJECT
public:
    CQelExplorerFrame(CCommandActions &actions, QWidget *parent = nullptr);
    ~CQelExplorerFrame() override;

    QToolBar *ToolBar() const { return m_toolBar; }
    QSplitter *Splitter() const { return m_splitter; }
    CQelExplorerTree *GetTreeView() const { return m_tree; }
    CQelExplorerView *GetFileListView() const { return m_list; }

    // The file list reads the selected folder again.
    void NotifyFolderChanged();

    // Tree pane 165 pixels, list columns 90, 70, 90.
    void SetLayout800();
    // Tree pane 190 pixels, list columns 190, 70, 90.
    void SetLayout1024();

    // F5: read the folder tree again.
    void RefreshTree();

    // The tree, then the list, then the frame get a command, unless the
    // focus is inside the device list (then only the frame).
    bool OnCmdMsg(int id, CCmdUI *ui) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void SetTreeWidth(int width);
    // Every button of the toolbar stays visible: where the pane is too narrow
    // for the full images, the buttons show their images' drawn part,
    // scaled down as far as needed.
    void FitToolBar();

    struct ToolIcon {
        QAction *action;
        QIcon full;
        QIcon compact;
    };
    QList<ToolIcon> m_toolIcons;

    QToolBar *m_toolBar = nullptr;
    QSplitter *m_splitter = nullptr;
    CQelExplorerTree *m_tree = nullptr;
    CQelExplorerView *m_list = nullptr;
};

// The tree's selected folder; empty without a frame or for the root item.
QString GetSelectedFolderPath(const CQelExplorerFrame *frame);
