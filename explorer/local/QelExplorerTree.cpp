/*
 * Shows the local folders as a tree under a single root item whose children are the places from
 * LocalPlaces. The root's places are read at once. Any other folder's sub-folders are read on a
 * detached thread into a SubFolderReadState; EnsureChildren waits on it for up to m_readWaitMs,
 * and TakeSubFolders drains it, first when that wait ends and then on each posted reading event,
 * found through m_reads by reading number. Collapsing a folder drops its children and stops its
 * reading, so the next expansion reads again. The selection is saved both as a path and as item-id
 * bytes, and restored by walking ids down from the root; a walk that reaches a folder still being
 * read resumes when its names arrive.
 */
#include "explorer/local/QelExplorerTree.h"

#include "devicelink/kvsdk.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/local/FileWatch.h"
#include "explorer/local/FolderReader.h"
#include "explorer/local/LocalPlaces.h"
#include "ui_shared/Profile.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitCursor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileIconProvider>
#include <QHeaderView>

#include <algorithm>
#include <utility>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kMaxTraceLength = 511;

// A reading of a folder's sub-folders, shared between the tree and the
// thread that reads. The tree takes what is there whenever it is told.
struct SubFolderReadState {
    // Guards every field below; the thread and the tree both lock it.
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock; none once the tree no longer wants the answers.
    QObject *target = nullptr;
    int eventType = 0;
    quint64 number = 0;
    // Filled by the thread: the sub-folders in display order, then for one
    // after the other whether it has sub-folders of its own.
    bool listed = false;
    bool failed = false;
    bool finished = false;
    QList<QByteArray> names;
    QList<QString> texts;
    // One entry per name; the thread fills them in order, and checked counts how many hold an
    // answer.
    std::vector<char> hasChildren;
    int checked = 0;
    // Kept by the tree: how much of it is in the tree.
    bool namesTaken = false;
    // The hasChildren entries from applied up to checked are those not yet applied to the tree's
    // items.
    int applied = 0;

    // Tells the tree; the caller holds lock.
    void Post();
    // After this the thread stops before its next probe and posts nothing more; a probe already
    // running still finishes.
    void Cancel()
    {
        std::lock_guard<std::mutex> locker(lock);
        target = nullptr;
    }
};

class SubFolderReadEvent : public QEvent
{
public:
    SubFolderReadEvent(int type, quint64 read) : QEvent(QEvent::Type(type)), number(read) {}
    quint64 number;
};

// The event carries only the reading's number; the tree then takes whatever the state holds, so a
// coalesced or late event loses nothing.
void SubFolderReadState::Post()
{
    if (target)
        QCoreApplication::postEvent(target, new SubFolderReadEvent(eventType, number));
}

// A tree item owns its FolderItem, and the reading of its sub-folders while
// one runs.
class CFolderTreeItem : public QTreeWidgetItem
{
public:
    ~CFolderTreeItem() override { StopReading(); }
    // Removing the number from the tree's map makes an event still in the queue find no item.
    void StopReading()
    {
        if (!read)
            return;
        read->Cancel();
        if (reads)
            reads->remove(read->number);
        read.reset();
    }

    FolderItem folder;
    bool enumerated = false;
    // The item that says the folder is being waited for; no folder.
    bool waitNote = false;
    std::shared_ptr<SubFolderReadState> read;
    // The tree's readings, which forget this one with it.
    QHash<quint64, QTreeWidgetItem *> *reads = nullptr;
    // The children made from the reading, by its index (nullptr: skipped).
    std::vector<QTreeWidgetItem *> readChildren;
};

// Every item this file adds to the tree is a CFolderTreeItem, which this cast relies on.
CFolderTreeItem *AsFolderItem(QTreeWidgetItem *item)
{
    return static_cast<CFolderTreeItem *>(item);
}

const QFileIconProvider &IconProvider()
{
    static const QFileIconProvider provider;
    return provider;
}

QIcon PlaceIcon(LocalPlace::Kind kind)
{
    switch (kind) {
    case LocalPlace::Home:
        return QIcon::fromTheme(QStringLiteral("user-home"), IconProvider().icon(QAbstractFileIconProvider::Folder));
    case LocalPlace::Desktop:
        return IconProvider().icon(QAbstractFileIconProvider::Desktop);
    case LocalPlace::FileSystem:
    case LocalPlace::Volume:
        return IconProvider().icon(QAbstractFileIconProvider::Drive);
    }
    return QIcon();
}

bool IsDotName(const char *name)
{
    // Skips ".", ".." and hidden entries alike.
    return name[0] == '.';
}

// True for an entry of dir that is a folder (links to folders count).
bool IsFolderEntry(DIR *dir, const dirent *entry)
{
    // d_type settles most entries. DT_UNKNOWN (a file system that does not fill it) and symlinks
    // need fstatat, which follows links with flags 0, so a link to a folder counts and a dangling
    // one does not.
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat info;
    return ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// The cheap "has sub-folders" test: the first visible sub-folder ends it.
bool HasSubFolder(const QByteArray &path)
{
    // An unreadable folder counts as having no sub-folders.
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (!IsDotName(entry->d_name) && IsFolderEntry(dir, entry)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

QByteArray JoinPath(const QByteArray &folder, const QByteArray &name)
{
    // Keeps a single slash when folder is "/": "/" and "usr" give "/usr".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

struct ListDeleter {
    void operator()(ItemIdList *list) const { FreeItemIdList(list); }
};
using ListPtr = std::unique_ptr<ItemIdList, ListDeleter>;

// The thread of a reading: the visible sub-folders of path, then whether
// each of them has one. Left behind by the tree when it hangs.
void ReadSubFolders(std::shared_ptr<SubFolderReadState> read, QByteArray path)
{
    LowerThreadPriority();
    struct Found {
        QByteArray name;
        QString text;
    };
    QList<Found> found;
    DIR *dir = ::opendir(path.constData());
    if (dir) {
        while (const dirent *entry = ::readdir(dir)) {
            if (!IsDotName(entry->d_name) && IsFolderEntry(dir, entry)) {
                const QByteArray name(entry->d_name);
                found.append({name, QFile::decodeName(name)});
            }
        }
        ::closedir(dir);
    }
    // Sorted case-insensitively by shown name, then by raw bytes, so "Docs" and "docs" keep a
    // fixed order.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        const int order = a.text.compare(b.text, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    {
        std::lock_guard<std::mutex> locker(read->lock);
        // On failure names stays empty, so the tree shows the folder as childless.
        read->failed = dir == nullptr;
        for (const Found &folder : found) {
            read->names.append(folder.name);
            read->texts.append(folder.text);
        }
        read->hasChildren.assign(std::size_t(found.size()), 0);
        read->listed = true;
        // With no sub-folders there is nothing to probe, so the reading ends here.
        read->finished = found.isEmpty();
        // Wakes EnsureChildren, which may still be waiting for the names.
        read->changed.notify_all();
        read->Post();
    }
    // One sub-folder that does not answer holds only the ones after it.
    constexpr qint64 kPostEveryMs = 50;
    QElapsedTimer sincePost;
    sincePost.start();
    for (qsizetype i = 0; i < found.size(); ++i) {
        {
            // Checked before each probe so a cancelled reading starts no further one.
            std::lock_guard<std::mutex> locker(read->lock);
            if (!read->target)
                return;
        }
        const bool has = HasSubFolder(JoinPath(path, found[i].name));
        std::lock_guard<std::mutex> locker(read->lock);
        read->hasChildren[std::size_t(i)] = has;
        read->checked = int(i + 1);
        read->finished = i + 1 == found.size();
        read->changed.notify_all();
        // Waiters are notified on every answer, but posts go out at most every 50 ms, plus one for
        // the last answer.
        if (read->finished || sincePost.elapsed() >= kPostEveryMs) {
            read->Post();
            sincePost.restart();
        }
    }
}

} // namespace

FolderItem::~FolderItem()
{
    // The root's two lists are one block (see FillRoot), so it is freed once.
    if (absolute != relative)
        FreeItemIdList(absolute);
    FreeItemIdList(relative);
}

CQelExplorerTree::CQelExplorerTree(QWidget *parent)
    : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("QelExplorerTree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    // ParsePath and ReachablePart test folders only through m_probe.
    m_probe = &CQelExplorerTree::ProbeFolder;
    // event() tells reading events apart by this type.
    m_readEventType = RegisterWindowMessage("KVLocalSubFoldersRead");

    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { OnItemExpanding(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) { OnItemExpanding(item, false); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
        // Changes made while m_selecting is set are announced once by whoever set it.
        if (current != previous && !m_selecting)
            NotifyFolderChanged();
    });
}

CQelExplorerTree::~CQelExplorerTree()
{
    // Saved while the items still exist; clearing them moves the current item.
    SaveSelection();
    // The items go before the handler they might call.
    m_folderChanged = nullptr;
    blockSignals(true);
    clear();
}

const FolderItem *CQelExplorerTree::Folder(const QTreeWidgetItem *item)
{
    return item ? &static_cast<const CFolderTreeItem *>(item)->folder : nullptr;
}

void CQelExplorerTree::NotifyFolderChanged()
{
    if (m_folderChanged)
        m_folderChanged();
}

void CQelExplorerTree::Trace(const QString &text) const
{
    SendTrace(text.left(kMaxTraceLength).toUtf8().constData());
}

void CQelExplorerTree::OnInitialUpdate()
{
    // Runs once: an already filled tree is left as it is.
    if (topLevelItemCount() != 0)
        return;
    FillRoot();
    RestoreSelection();
}

void CQelExplorerTree::FillRoot()
{
    // clear() moves the current item, and m_selecting keeps that quiet. The flag is dropped before
    // setCurrentItem so selecting the root is announced. Expanding the root then reads its places
    // through OnItemExpanding.
    m_selecting = true;
    clear();
    auto *root = new CFolderTreeItem;
    // AllocItemIdList(2) is the empty list that names the root; both fields share the block.
    root->folder.relative = AllocItemIdList(2);
    root->folder.absolute = root->folder.relative;
    root->folder.hasParentFolder = false;
    root->setText(0, KVString(IDS_LOCAL_COMPUTER));
    root->setIcon(0, IconProvider().icon(QAbstractFileIconProvider::Computer));
    // The expander shows before anything is read; it goes once the folder turns out to be empty.
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    addTopLevelItem(root);
    m_selecting = false;
    setCurrentItem(root);
    root->setExpanded(true);
}

void CQelExplorerTree::OnItemExpanding(QTreeWidgetItem *item, bool expanding)
{
    if (!item)
        return;
    if (expanding) {
        EnsureChildren(item);
        return;
    }
    // Collapsed: forget the sub-folders so that the next expansion reads
    // them again.
    RemoveChildren(item);
}

void CQelExplorerTree::EnsureChildren(QTreeWidgetItem *item)
{
    CFolderTreeItem *folderItem = AsFolderItem(item);
    // enumerated prevents a second read while children are present; wait notes are not folders and
    // are never read.
    if (folderItem->enumerated || folderItem->waitNote)
        return;
    folderItem->enumerated = true;
    const FolderItem &folder = folderItem->folder;
    if (!folder.hasParentFolder) {
        // The root's places come from the mount table, which always answers.
        if (!InsertChildFolders(item, QByteArray(), folder.absolute, false) || item->childCount() == 0)
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        return;
    }

    auto read = std::make_shared<SubFolderReadState>();
    read->target = this;
    read->eventType = m_readEventType;
    // Numbers start at 1 and only grow, so 0 can stand for no pending reading in m_pendingRead.
    read->number = ++m_lastRead;
    try {
        std::thread(&ReadSubFolders, read, GetItemPathBytes(item)).detach();
    } catch (const std::system_error &) {
        // The folder is shown as childless and stays enumerated, so it is not read again until it
        // is collapsed.
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        return;
    }
    folderItem->read = read;
    folderItem->reads = &m_reads;
    // The item removes this entry itself when its reading stops or the item is deleted.
    m_reads.insert(read->number, item);
    {
        // A folder that answers is there at once, as if read here.
        WaitCursor wait;
        std::unique_lock<std::mutex> locker(read->lock);
        // A finished reading ends the wait early; otherwise the tree goes on after m_readWaitMs
        // with what there is.
        read->changed.wait_for(locker, std::chrono::milliseconds(m_readWaitMs), [&read] { return read->finished; });
    }
    // Takes whatever the thread has so far: the names if listed, and any answers already checked.
    TakeSubFolders(item);
    // Names not listed yet: a note stands in until an event brings them. A reading that already
    // finished was reset by TakeSubFolders.
    if (folderItem->read && !folderItem->read->namesTaken) {
        auto *note = new CFolderTreeItem;
        note->waitNote = true;
        note->setText(0, KVString(IDS_LOCAL_LIST_WAITING));
        note->setFlags(Qt::NoItemFlags);
        item->addChild(note);
    }
}

void CQelExplorerTree::TakeSubFolders(QTreeWidgetItem *item)
{
    CFolderTreeItem *folderItem = AsFolderItem(item);
    const std::shared_ptr<SubFolderReadState> read = folderItem->read;
    if (!read)
        return;
    bool takeNames = false;
    bool failed = false;
    QList<QByteArray> names;
    QList<QString> texts;
    std::vector<char> results;
    int from = 0;
    bool finished = false;
    {
        std::lock_guard<std::mutex> locker(read->lock);
        // Names are taken at most once per reading; later calls only apply new answers.
        if (read->listed && !read->namesTaken) {
            read->namesTaken = takeNames = true;
            failed = read->failed;
            names = read->names;
            texts = read->texts;
        }
        if (read->namesTaken) {
            from = read->applied;
            // E.g. applied 3 and checked 7: answers 3 to 6 are copied and applied becomes 7.
            results.assign(read->hasChildren.begin() + from, read->hasChildren.begin() + read->checked);
            read->applied = read->checked;
            finished = read->finished;
        }
    }

    // The items are built from copies outside the lock, so the thread never waits on widget work.
    if (takeNames) {
        // The waiting note goes; the sub-folders come, with the expander
        // shown until it is known whether they have sub-folders.
        for (int i = item->childCount() - 1; i >= 0; --i)
            if (AsFolderItem(item->child(i))->waitNote)
                delete item->takeChild(i);
        const QIcon folderIcon = IconProvider().icon(QAbstractFileIconProvider::Folder);
        QList<QTreeWidgetItem *> children;
        // Indexed like names, with nullptr where no id could be made (a name over 65533 bytes), so
        // answer i still finds child i.
        folderItem->readChildren.assign(std::size_t(names.size()), nullptr);
        for (qsizetype i = 0; i < names.size(); ++i) {
            ListPtr relative(CreateItemId(names[i]));
            if (!relative)
                continue;
            auto *child = new CFolderTreeItem;
            child->folder.absolute = ConcatItemIdLists(folderItem->folder.absolute, relative.get());
            child->folder.relative = relative.release();
            child->folder.hasParentFolder = true;
            child->setText(0, texts[i]);
            child->setIcon(0, folderIcon);
            child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            folderItem->readChildren[std::size_t(i)] = child;
            children.append(child);
        }
        item->addChildren(children);
        if (failed || children.isEmpty())
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        QTreeWidgetItem *child = folderItem->readChildren[std::size_t(from) + i];
        // A child that already has rows of its own keeps its expander.
        if (child && !results[i] && child->childCount() == 0)
            child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
    // Read before StopReading below drops the state.
    const quint64 number = read->number;
    if (finished) {
        folderItem->readChildren.clear();
        folderItem->StopReading();
    }
    // A selection waiting for these sub-folders goes on, unless the user
    // chose another folder meanwhile.
    if (takeNames && m_pendingRead == number) {
        m_pendingRead = 0;
        const QByteArray pending = std::exchange(m_pendingSelection, QByteArray());
        ListPtr list(ItemIdListFromUntrustedBytes(pending));
        if (list && currentItem() == item)
            SelectItemIdList(list.get());
    }
}

bool CQelExplorerTree::event(QEvent *event)
{
    if (event->type() == QEvent::Type(m_readEventType)) {
        // A number no longer in m_reads belongs to a stopped reading, and its event is dropped;
        // either way the event is consumed here.
        if (QTreeWidgetItem *item = m_reads.value(static_cast<SubFolderReadEvent *>(event)->number))
            TakeSubFolders(item);
        return true;
    }
    return QTreeWidget::event(event);
}

void CQelExplorerTree::RemoveChildren(QTreeWidgetItem *item)
{
    CFolderTreeItem *folderItem = AsFolderItem(item);
    const bool wasSelecting = m_selecting;
    // A selection inside the branch moves up to the collapsed item.
    QTreeWidgetItem *current = currentItem();
    bool inside = false;
    // Every ancestor of the current item is tested, so a selection at any depth below item counts.
    for (QTreeWidgetItem *at = current; at; at = at->parent())
        if (at->parent() == item)
            inside = true;
    if (inside) {
        m_selecting = true;
        // Moved before the children are deleted, so the widget does not pick a current item of its
        // own.
        setCurrentItem(item);
        m_selecting = wasSelecting;
    }
    qDeleteAll(item->takeChildren());
    folderItem->readChildren.clear();
    folderItem->StopReading();
    // The next expansion reads the folder again.
    folderItem->enumerated = false;
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // Announced only when the selection actually moved and no caller is announcing it.
    if (inside && !wasSelecting)
        NotifyFolderChanged();
}

bool CQelExplorerTree::InsertChildFolders(QTreeWidgetItem *parent, const QByteArray &folderPath,
                                          const ItemIdList *parentAbsolute, bool sorted)
{
    struct Child {
        QByteArray id;
        QString text;
        QIcon icon;
        bool hasChildren;
    };
    QList<Child> children;
    if (!sorted) {
        // The root's places keep their order.
        for (const LocalPlace &place : LocalPlaces())
            children.append({place.path, place.displayName, PlaceIcon(place.kind), true});
    } else {
        // With sorted set the folder is read here, on this thread, and each sub-folder is probed
        // in turn.
        DIR *dir = ::opendir(folderPath.constData());
        // false only when the folder cannot be opened; no items are added then.
        if (!dir)
            return false;
        const QIcon folderIcon = IconProvider().icon(QAbstractFileIconProvider::Folder);
        while (const dirent *entry = ::readdir(dir)) {
            if (IsDotName(entry->d_name) || !IsFolderEntry(dir, entry))
                continue;
            const QByteArray name(entry->d_name);
            children.append({name, QFile::decodeName(name), folderIcon,
                             HasSubFolder(JoinPath(folderPath, name))});
        }
        ::closedir(dir);
        std::sort(children.begin(), children.end(), [](const Child &a, const Child &b) {
            const int order = a.text.compare(b.text, Qt::CaseInsensitive);
            return order != 0 ? order < 0 : a.id < b.id;
        });
    }

    QList<QTreeWidgetItem *> items;
    items.reserve(children.size());
    for (const Child &child : children) {
        ListPtr relative(CreateItemId(child.id));
        if (!relative)
            continue;
        auto *item = new CFolderTreeItem;
        item->folder.absolute = ConcatItemIdLists(parentAbsolute, relative.get());
        item->folder.relative = relative.release();
        item->folder.hasParentFolder = true;
        item->setText(0, child.text);
        item->setIcon(0, child.icon);
        // Places always show the expander, which their first expansion corrects if they are empty.
        item->setChildIndicatorPolicy(child.hasChildren ? QTreeWidgetItem::ShowIndicator
                                                        : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        items.append(item);
    }
    parent->addChildren(items);
    return true;
}

QByteArray CQelExplorerTree::GetItemPathBytes(const QTreeWidgetItem *item) const
{
    const FolderItem *folder = Folder(item);
    QByteArray path = folder ? PathFromItemIdList(folder->absolute) : QByteArray();
    // Trailing slashes go but "/" stays; the root item gives an empty path.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QString CQelExplorerTree::GetItemPath(const QTreeWidgetItem *item) const
{
    return QFile::decodeName(GetItemPathBytes(item));
}

QByteArray CQelExplorerTree::GetSelectedPathBytes() const
{
    const QTreeWidgetItem *item = currentItem();
    return item ? GetItemPathBytes(item) : QByteArray();
}

QString CQelExplorerTree::GetSelectedPath() const
{
    return QFile::decodeName(GetSelectedPathBytes());
}

CQelExplorerTree::FolderState CQelExplorerTree::ProbeFolder(const QByteArray &path)
{
    // The stat runs on a helper thread that is left behind when it does not
    // come back in time (a network mount that no longer answers).
    auto answer = std::make_shared<std::promise<FolderState>>();
    // The promise is shared so the thread can still set it after this function has returned.
    std::future<FolderState> result = answer->get_future();
    try {
        std::thread([answer, path] {
            struct stat info;
            const bool folder = ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
            answer->set_value(folder ? FolderState::Folder : FolderState::Missing);
        }).detach();
    } catch (const std::system_error &) {
        return FolderState::NoAnswer;
    }
    // After kProbeTimeoutMs the thread is left to finish alone and its answer is dropped.
    if (result.wait_for(std::chrono::milliseconds(kProbeTimeoutMs)) != std::future_status::ready)
        return FolderState::NoAnswer;
    return result.get();
}

ItemIdList *CQelExplorerTree::ParsePath(const QByteArray &path) const
{
    if (!path.startsWith('/'))
        return nullptr;
    QByteArray clean = path;
    while (clean.size() > 1 && clean.endsWith('/'))
        clean.chop(1);
    // Paths with ".", ".." or empty components are rejected rather than resolved, so every id
    // matches a name in the tree as it is.
    if (clean.contains("/./") || clean.contains("/../") || clean.endsWith("/.") || clean.endsWith("/..")
        || clean.contains("//"))
        return nullptr;

    // The place with the longest path that holds the folder.
    QByteArray best;
    for (const LocalPlace &place : LocalPlaces()) {
        // "/" holds every path; for the others, matching on path + "/" keeps "/home/username" out
        // of "/home/user". With places "/" and "/home/user", "/home/user/Music" takes "/home/user"
        // and leaves rest "/Music".
        const bool holds = place.path == "/" || clean == place.path || clean.startsWith(place.path + '/');
        if (holds && place.path.size() > best.size())
            best = place.path;
    }
    // The whole path must be a folder that answers before any id is built.
    if (best.isEmpty() || m_probe(clean) != FolderState::Folder)
        return nullptr;

    ListPtr list(CreateItemId(best));
    const QByteArray rest = clean.mid(best.size());
    // rest begins with "/", so its first split part is empty and skipped.
    for (const QByteArray &name : rest.split('/')) {
        if (name.isEmpty())
            continue;
        ListPtr id(CreateItemId(name));
        if (!id)
            return nullptr;
        list.reset(ConcatItemIdLists(list.get(), id.get()));
        if (!list)
            return nullptr;
    }
    return list.release();
}

ItemIdList *CQelExplorerTree::ReachablePart(const ItemIdList *list) const
{
    // Starts as the empty list, which names the root.
    ListPtr reachable(AllocItemIdList(2));
    QByteArray path;
    for (const ItemIdList *id = list; reachable && ItemIdSize(id) != 0; id = NextItemId(id)) {
        const QByteArray name = ItemIdBytes(id);
        path = path.isEmpty() ? name : JoinPath(path, name);
        // Each prefix is probed in turn, and the first that is missing or does not answer ends the
        // walk: a stored "/mnt/usb" then "photos" with the volume gone leaves the empty list, so
        // the root is selected.
        if (m_probe(path) != FolderState::Folder)
            break;
        ListPtr single(CreateItemId(name));
        // A failed allocation makes reachable null, which also ends the loop.
        reachable.reset(single ? ConcatItemIdLists(reachable.get(), single.get()) : nullptr);
    }
    return reachable.release();
}

QTreeWidgetItem *CQelExplorerTree::FindItemIdList(QTreeWidgetItem *start, const ItemIdList *list)
{
    QTreeWidgetItem *match = start;
    for (const ItemIdList *id = list; match && ItemIdSize(id) != 0; id = NextItemId(id)) {
        // Reads the children of match, unless it has them already, before they are searched.
        EnsureChildren(match);
        QTreeWidgetItem *found = nullptr;
        for (int i = 0; i < match->childCount() && !found; ++i)
            if (IsSameItemId(Folder(match->child(i))->relative, id))
                found = match->child(i);
        // A missing name, or children still being read, stops the walk at the deepest item found.
        if (!found)
            break;
        match = found;
        EnsureChildren(match);
        match->setExpanded(true);
    }
    return match;
}

bool CQelExplorerTree::SelectItemIdList(const ItemIdList *list)
{
    QTreeWidgetItem *root = topLevelItem(0);
    if (!root || !list)
        return false;
    // Updates are off and m_selecting is set for the whole walk, so the expansions draw and
    // announce nothing until it ends.
    setUpdatesEnabled(false);
    m_selecting = true;
    root->setExpanded(true);
    QTreeWidgetItem *item = FindItemIdList(root, list);
    if (item)
        setCurrentItem(item);
    // Stopped at a folder whose sub-folders are still being read: the rest
    // of the way follows when they come.
    m_pendingRead = 0;
    m_pendingSelection.clear();
    // List sizes compare depth: a shorter absolute list means the walk stopped early.
    if (item && GetItemIdListSize(Folder(item)->absolute) < GetItemIdListSize(list)) {
        const CFolderTreeItem *folderItem = AsFolderItem(item);
        if (folderItem->read && !folderItem->read->namesTaken) {
            m_pendingRead = folderItem->read->number;
            m_pendingSelection = ItemIdListBytes(list);
        }
    }
    m_selecting = false;
    // One announcement for the whole walk.
    NotifyFolderChanged();
    setUpdatesEnabled(true);
    if (item)
        scrollToItem(item);
    // With a root present the walk returns at least the root.
    return item != nullptr;
}

void CQelExplorerTree::RestoreSelection()
{
    const QString path = GetProfileString(kSectionSettings, kKeyExplorerPath);
    Trace(QStringLiteral("Path: <") + path + QStringLiteral("> loaded\n"));
    if (!path.isEmpty()) {
        // The path string is tried first; the stored ids are used only when it is empty or does
        // not parse.
        ListPtr list(ParsePath(QFile::encodeName(path)));
        if (list) {
            const bool selected = SelectItemIdList(list.get());
            Trace(selected ? QStringLiteral("Path in Tree selected\n") : QStringLiteral("Path in Tree not selected\n"));
            return;
        }
    }
    Trace(QStringLiteral("Select through ID\n"));
    const QByteArray stored = GetProfileBinary(kSectionSettings, kKeyExplorerPathId);
    if (stored.isEmpty())
        return;
    // Bytes from the settings file are checked before they are walked.
    ListPtr list(ItemIdListFromUntrustedBytes(stored));
    // An empty path means the stored list names only the root, which is selected already.
    if (!list || PathFromItemIdList(list.get()).isEmpty())
        return;
    // A folder that is gone, or does not answer, leaves its deepest
    // reachable ancestor selected.
    ListPtr reachable(ReachablePart(list.get()));
    if (reachable)
        SelectItemIdList(reachable.get());
}

void CQelExplorerTree::SaveSelection()
{
    const QTreeWidgetItem *item = currentItem();
    if (!item)
        return;
    const QByteArray path = GetItemPathBytes(item);
    // Both forms are stored: the path is read back first, and the ids are the fallback.
    WriteProfileBinary(kSectionSettings, kKeyExplorerPathId, ItemIdListBytes(Folder(item)->absolute));
    WriteProfileString(kSectionSettings, kKeyExplorerPath, QFile::decodeName(path));
    Trace(QStringLiteral("Path: <") + QFile::decodeName(path) + QStringLiteral("> stored\n"));
}

void CQelExplorerTree::RefreshTree(QObject *sender)
{
    // A refresh this tree sent itself is ignored.
    if (sender == this)
        return;
    QTreeWidgetItem *selected = currentItem();
    if (!selected)
        return;
    // Concatenating with nullptr copies the list, which has to outlive the items RemoveChildren
    // deletes.
    ListPtr copy(ConcatItemIdLists(Folder(selected)->absolute, nullptr));
    if (!copy)
        return;
    setUpdatesEnabled(false);
    // The root has no parent: its own places are read again.
    QTreeWidgetItem *branch = selected->parent() ? selected->parent() : selected;
    // The removal stays quiet; SelectItemIdList below announces the outcome once.
    m_selecting = true;
    branch->setExpanded(false);
    RemoveChildren(branch);
    m_selecting = false;
    SelectItemIdList(copy.get());
    setUpdatesEnabled(true);
}
