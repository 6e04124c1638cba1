#pragma once

#include "explorer/CmdTarget.h"
#include "explorer/local/ItemIdList.h"

#include <QByteArray>
#include <QHash>
#include <QTreeWidget>

#include <functional>
#include <memory>

// What a tree item stands for: its id relative to the parent item and its
// absolute id list from the root. The root's two lists are one list.
struct FolderItem {
    FolderItem() = default;
    ~FolderItem();
    FolderItem(const FolderItem &) = delete;
    FolderItem &operator=(const FolderItem &) = delete;

    ItemIdList *relative = nullptr;
    ItemIdList *absolute = nullptr;
    // False for the root item, which no folder enumerated.
    bool hasParentFolder = false;
};

// The folder tree of the local pane: one root item ("Computer") with the
// home folder, the desktop, the root file system and the mounted volumes
// below it (LocalPlaces). Sub-folders are read only when a folder is
// expanded and dropped again when it is collapsed; hidden folders are not
// shown. A folder's sub-folders, and whether each of them has sub-folders,
// are read on a thread of their own: the window waits for them at most
// kReadWaitMs, after that the folder shows a waiting item and its
// sub-folders come when they are read, so a mount that does not answer
// never holds the window. The selected folder is kept in the settings store ("ExplorerPath"
// and "ExplorerPathID" in "Settings") from one run to the next.
class CQelExplorerTree : public QTreeWidget, public CCmdTarget
{
    Q_OBJECT
public:
    enum class FolderState { Folder, Missing, NoAnswer };
    using FolderProbe = std::function<FolderState(const QByteArray &path)>;

    explicit CQelExplorerTree(QWidget *parent = nullptr);
    ~CQelExplorerTree() override;

    // Called whenever the selected folder changes (the frame tells the list).
    void SetFolderChangedHandler(std::function<void()> handler) { m_folderChanged = std::move(handler); }

    // Fills an empty tree and selects the stored folder.
    void OnInitialUpdate();
    void FillRoot();
    // Reads the item's sub-folders on expansion, drops them on collapse.
    void OnItemExpanding(QTreeWidgetItem *item, bool expanding);
    // Inserts the sub-folders of folderPath (the places below the root when
    // parent is the root item) below parent. False when the folder cannot be
    // read.
    bool InsertChildFolders(QTreeWidgetItem *parent, const QByteArray &folderPath,
                            const ItemIdList *parentAbsolute, bool sorted);

    // The folder of an item as the file system names it; empty for the root.
    QByteArray GetItemPathBytes(const QTreeWidgetItem *item) const;
    QString GetItemPath(const QTreeWidgetItem *item) const;
    QByteArray GetSelectedPathBytes() const;
    QString GetSelectedPath() const;
    static const FolderItem *Folder(const QTreeWidgetItem *item);

    void RestoreSelection();
    void SaveSelection();
    // Expands the tree along list and selects the deepest item found.
    bool SelectItemIdList(const ItemIdList *list);
    QTreeWidgetItem *FindItemIdList(QTreeWidgetItem *start, const ItemIdList *list);
    // Reads the branch of the selected folder again, unless sender is this tree.
    void RefreshTree(QObject *sender = nullptr);

    // The id list of an existing folder below one of the root's places (the
    // place with the longest matching path); nullptr when the folder does
    // not exist or does not answer. The caller frees it.
    ItemIdList *ParsePath(const QByteArray &path) const;

    // How a folder is looked at before the tree goes into it; by default a
    // stat on a helper thread that is given up after kProbeTimeoutMs, so a
    // stale network mount cannot hold the window.
    void SetFolderProbe(FolderProbe probe) { m_probe = std::move(probe); }
    static FolderState ProbeFolder(const QByteArray &path);
    static constexpr int kProbeTimeoutMs = 300;
    // How long an expansion waits for the folder before it goes on without
    // it (a selection on the way to a folder continues when it comes).
    static constexpr int kReadWaitMs = 30;
    void SetReadWait(int ms) { m_readWaitMs = ms; }
    // True while an expanded folder's sub-folders have not all been read.
    bool IsReading() const { return !m_reads.isEmpty(); }

protected:
    bool event(QEvent *event) override;

private:
    // Takes what the item's reading has found so far into the tree.
    void TakeSubFolders(QTreeWidgetItem *item);
    void NotifyFolderChanged();
    void RemoveChildren(QTreeWidgetItem *item);
    void EnsureChildren(QTreeWidgetItem *item);
    // The leading part of list whose folders exist and answer.
    ItemIdList *ReachablePart(const ItemIdList *list) const;
    void Trace(const QString &text) const;

    std::function<void()> m_folderChanged;
    FolderProbe m_probe;
    bool m_selecting = false;
    int m_readEventType = 0;
    int m_readWaitMs = kReadWaitMs;
    quint64 m_lastRead = 0;
    // A selection that stopped at a folder still being read: the reading's
    // number and the whole id list.
    quint64 m_pendingRead = 0;
    QByteArray m_pendingSelection;
    // The running readings by number, with the item each one fills.
    QHash<quint64, QTreeWidgetItem *> m_reads;
};
