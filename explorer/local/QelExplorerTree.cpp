#include "explorer/local/QelExplorerTree.h"

#include "devicelink/kvsdk.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/local/LocalPlaces.h"
#include "ui_shared/Profile.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitCursor.h"

#include <QFile>
#include <QFileIconProvider>
#include <QHeaderView>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kMaxTraceLength = 511;

// A tree item owns its FolderItem.
class CFolderTreeItem : public QTreeWidgetItem
{
public:
    FolderItem folder;
    bool enumerated = false;
};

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
    return name[0] == '.';
}

// True for an entry of dir that is a folder (links to folders count).
bool IsFolderEntry(DIR *dir, const dirent *entry)
{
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
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

struct ListDeleter {
    void operator()(ItemIdList *list) const { FreeItemIdList(list); }
};
using ListPtr = std::unique_ptr<ItemIdList, ListDeleter>;

} // namespace

FolderItem::~FolderItem()
{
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
    m_probe = &CQelExplorerTree::ProbeFolder;

    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { OnItemExpanding(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) { OnItemExpanding(item, false); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
        if (current != previous && !m_selecting)
            NotifyFolderChanged();
    });
}

CQelExplorerTree::~CQelExplorerTree()
{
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
    if (topLevelItemCount() != 0)
        return;
    FillRoot();
    RestoreSelection();
}

void CQelExplorerTree::FillRoot()
{
    m_selecting = true;
    clear();
    auto *root = new CFolderTreeItem;
    root->folder.relative = AllocItemIdList(2);
    root->folder.absolute = root->folder.relative;
    root->folder.hasParentFolder = false;
    root->setText(0, KVString(IDS_LOCAL_COMPUTER));
    root->setIcon(0, IconProvider().icon(QAbstractFileIconProvider::Computer));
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
    if (folderItem->enumerated)
        return;
    folderItem->enumerated = true;
    WaitCursor wait;
    const FolderItem &folder = folderItem->folder;
    const bool filled = folder.hasParentFolder
                            ? InsertChildFolders(item, GetItemPathBytes(item), folder.absolute, true)
                            : InsertChildFolders(item, QByteArray(), folder.absolute, false);
    if (!filled || item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void CQelExplorerTree::RemoveChildren(QTreeWidgetItem *item)
{
    CFolderTreeItem *folderItem = AsFolderItem(item);
    const bool wasSelecting = m_selecting;
    // A selection inside the branch moves up to the collapsed item.
    QTreeWidgetItem *current = currentItem();
    bool inside = false;
    for (QTreeWidgetItem *at = current; at; at = at->parent())
        if (at->parent() == item)
            inside = true;
    if (inside) {
        m_selecting = true;
        setCurrentItem(item);
        m_selecting = wasSelecting;
    }
    qDeleteAll(item->takeChildren());
    folderItem->enumerated = false;
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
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
        DIR *dir = ::opendir(folderPath.constData());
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
    if (clean.contains("/./") || clean.contains("/../") || clean.endsWith("/.") || clean.endsWith("/..")
        || clean.contains("//"))
        return nullptr;

    // The place with the longest path that holds the folder.
    QByteArray best;
    for (const LocalPlace &place : LocalPlaces()) {
        const bool holds = place.path == "/" || clean == place.path || clean.startsWith(place.path + '/');
        if (holds && place.path.size() > best.size())
            best = place.path;
    }
    if (best.isEmpty() || m_probe(clean) != FolderState::Folder)
        return nullptr;

    ListPtr list(CreateItemId(best));
    const QByteArray rest = clean.mid(best.size());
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
    ListPtr reachable(AllocItemIdList(2));
    QByteArray path;
    for (const ItemIdList *id = list; reachable && ItemIdSize(id) != 0; id = NextItemId(id)) {
        const QByteArray name = ItemIdBytes(id);
        path = path.isEmpty() ? name : JoinPath(path, name);
        if (m_probe(path) != FolderState::Folder)
            break;
        ListPtr single(CreateItemId(name));
        reachable.reset(single ? ConcatItemIdLists(reachable.get(), single.get()) : nullptr);
    }
    return reachable.release();
}

QTreeWidgetItem *CQelExplorerTree::FindItemIdList(QTreeWidgetItem *start, const ItemIdList *list)
{
    QTreeWidgetItem *match = start;
    for (const ItemIdList *id = list; match && ItemIdSize(id) != 0; id = NextItemId(id)) {
        EnsureChildren(match);
        QTreeWidgetItem *found = nullptr;
        for (int i = 0; i < match->childCount() && !found; ++i)
            if (IsSameItemId(Folder(match->child(i))->relative, id))
                found = match->child(i);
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
    setUpdatesEnabled(false);
    m_selecting = true;
    root->setExpanded(true);
    QTreeWidgetItem *item = FindItemIdList(root, list);
    if (item)
        setCurrentItem(item);
    m_selecting = false;
    NotifyFolderChanged();
    setUpdatesEnabled(true);
    if (item)
        scrollToItem(item);
    return item != nullptr;
}

void CQelExplorerTree::RestoreSelection()
{
    const QString path = GetProfileString(kSectionSettings, kKeyExplorerPath);
    Trace(QStringLiteral("Path: <") + path + QStringLiteral("> loaded\n"));
    if (!path.isEmpty()) {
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
    WriteProfileBinary(kSectionSettings, kKeyExplorerPathId, ItemIdListBytes(Folder(item)->absolute));
    WriteProfileString(kSectionSettings, kKeyExplorerPath, QFile::decodeName(path));
    Trace(QStringLiteral("Path: <") + QFile::decodeName(path) + QStringLiteral("> stored\n"));
}

void CQelExplorerTree::RefreshTree(QObject *sender)
{
    if (sender == this)
        return;
    QTreeWidgetItem *selected = currentItem();
    if (!selected)
        return;
    ListPtr copy(ConcatItemIdLists(Folder(selected)->absolute, nullptr));
    if (!copy)
        return;
    setUpdatesEnabled(false);
    // The root has no parent: its own places are read again.
    QTreeWidgetItem *branch = selected->parent() ? selected->parent() : selected;
    m_selecting = true;
    branch->setExpanded(false);
    RemoveChildren(branch);
    m_selecting = false;
    SelectItemIdList(copy.get());
    setUpdatesEnabled(true);
}
