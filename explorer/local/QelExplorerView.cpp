#include "explorer/local/QelExplorerView.h"

#include "explorer/ExplorerMessages.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/KVExplorerView.h"
#include "explorer/MainFrame.h"
#include "ui_shared/ShellOpen.h"
#include "explorer/SortedHeaderCtrl.h"
#include "explorer/local/ExtFileFind.h"
#include "explorer/transfer/CopyFilesDlg.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QItemSelection>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

constexpr QPoint kDragHotSpot(8, 8);

// A row owns its record.
class CRecordRow : public QTreeWidgetItem
{
public:
    ~CRecordRow() override { delete static_cast<CItemInfo *>(CSortedListView::ItemData(this)); }
};

QByteArray JoinPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// A file URL that keeps the name's bytes even when they are not UTF-8.
QUrl FileUrl(const QByteArray &path)
{
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"), QUrl::StrictMode);
}

// Moves the file to the desktop's trash, or deletes it where that is not
// possible (no trash on its volume, a name that Qt cannot carry). errno of
// the failure, 0 on success.
int RemoveLocalFile(const QByteArray &path)
{
    const QString name = QFile::decodeName(path);
    if (QFile::encodeName(name) == path && QFile::moveToTrash(name))
        return 0;
    if (::unlink(path.constData()) == 0)
        return 0;
    return errno;
}

} // namespace

CQelExplorerView::CQelExplorerView(QWidget *parent)
    : CSortedListView(parent)
{
    setObjectName(QStringLiteral("QelExplorerView"));
    SetSettingsSection(kSectionLocalList);
    m_watchMessage = RegisterWindowMessage(kFileWatchMessageName);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);

    MapCommand(ID_OPEN_FILE, [this] { OpenSelectedFile(); }, [this](CCmdUI &ui) { ui.Enable(SelectedCount() == 1); });
    MapCommand(ID_DELETE_FILE, [this] { DeleteSelectedFiles(); }, [this](CCmdUI &ui) { ui.Enable(SelectedCount() > 0); });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this] { OpenSelectedFile(); });
}

CQelExplorerView::~CQelExplorerView()
{
    m_watch.StopWatching();
    if (columnCount() >= 3) {
        SaveSortOrder();
        SaveColumnWidths();
    }
}

QByteArray CQelExplorerView::SelectedFolder() const
{
    return m_folderSource ? m_folderSource() : QByteArray();
}

void CQelExplorerView::OnInitialUpdate()
{
    clear();
    setColumnCount(0);
    setHeaderLabels({KVString(IDS_COLUMN_NAME), KVString(IDS_COLUMN_SIZE), KVString(IDS_COLUMN_MODIFIED)});
    headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    headerItem()->setTextAlignment(2, Qt::AlignLeft | Qt::AlignVCenter);
    // One-click activation and full-row selection, without the base's
    // column reordering.
    header()->setSectionsMovable(false);
    SetColumnWidths(85, 70, 85);
    RestoreColumnWidths();
    // A stored width never cuts a header or a size or date text.
    for (int column = 0; column < 3; ++column)
        setColumnWidth(column, FittedWidth(column, columnWidth(column)));
    RestoreSortOrder();
    FillFileList();
}

int CQelExplorerView::FittedWidth(int column, int width) const
{
    // The size and date columns have texts of a known form: a preset width
    // never cuts them or their header in a larger font.
    // Every header shows its text whole beside the sort mark.
    static const QString samples[] = {QString(), QStringLiteral("1023.9 KB"), QStringLiteral("00.00.00 00:00")};
    if (column < 0 || column > 2)
        return width;
    const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 4;
    const int text = column == 0 ? 0 : fontMetrics().horizontalAdvance(samples[column]) + padding;
    return std::max({width, text, HeaderTitleWidth(column), header()->sectionSizeHint(column)});
}

void CQelExplorerView::SetColumnWidths(int name, int size, int modified)
{
    setColumnWidth(0, FittedWidth(0, name));
    setColumnWidth(1, FittedWidth(1, size));
    setColumnWidth(2, FittedWidth(2, modified));
}

void CQelExplorerView::SetColumnWidths800()
{
    SetColumnWidths(90, 70, 90);
}

void CQelExplorerView::SetColumnWidths1024()
{
    SetColumnWidths(190, 70, 90);
}

void CQelExplorerView::ReloadUnlessSender(const QObject *sender)
{
    if (sender != this)
        FillFileList();
}

QString CQelExplorerView::SizeText(std::int64_t length)
{
    if (length < 1024)
        return QStringLiteral("%1 Byte").arg(length);
    if (length < 1048576)
        return QString::asprintf("%.1f KB", double(length) / 1024.0);
    return QString::asprintf("%.1f MB", double(length) / 1048576.0);
}

QString CQelExplorerView::TimeText(std::int64_t modified)
{
    // 1 January 1980 01:01:01 local time, summer time as the system decides.
    std::tm placeholderTime{};
    placeholderTime.tm_year = 80;
    placeholderTime.tm_mday = 1;
    placeholderTime.tm_hour = 1;
    placeholderTime.tm_min = 1;
    placeholderTime.tm_sec = 1;
    placeholderTime.tm_isdst = -1;
    const std::int64_t placeholder = std::mktime(&placeholderTime);
    if (modified == placeholder)
        return QStringLiteral("---");
    const std::time_t time = std::time_t(modified);
    std::tm local{};
    char text[64];
    if (!::localtime_r(&time, &local) || std::strftime(text, sizeof text, "%d.%m.%y %H:%M", &local) == 0)
        return QString();
    return QString::fromLatin1(text);
}

bool CQelExplorerView::IsImageFileName(const QString &name)
{
    static const char *const extensions[] = {".BMP", ".DIB", ".PCX", ".GIF", ".TIF", ".JPG", ".PNG"};
    const QString upper = name.toUpper();
    for (const char *extension : extensions)
        if (upper.indexOf(QLatin1String(extension), 1) >= 1)
            return true;
    return false;
}

QString CQelExplorerView::LoadMenuText(unsigned id)
{
    const QString text = KVString(id);
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    return newline > 0 ? text.left(newline) : text;
}

QString CQelExplorerView::FileErrorMessage(int error, const QString &path)
{
    unsigned id = IDS_FILE_ERROR_GENERIC;
    switch (error) {
    case ENOENT:
        id = IDS_FILE_ERROR_NOT_FOUND;
        break;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        id = IDS_FILE_ERROR_BAD_PATH;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        id = IDS_FILE_ERROR_ACCESS_DENIED;
        break;
    case EBUSY:
    case ETXTBSY:
        id = IDS_FILE_ERROR_SHARING;
        break;
    case EIO:
        id = IDS_FILE_ERROR_HARD_IO;
        break;
    default:
        break;
    }
    return KVString(id).arg(path);
}

void CQelExplorerView::InsertFileItem(QList<QTreeWidgetItem *> &rows, const QByteArray &rawName,
                                      std::int64_t length, std::int64_t modified)
{
    auto *record = new CQelExplorerItem;
    record->index = int(rows.size());
    record->rawName = rawName;
    record->name = QFile::decodeName(rawName);
    record->size = std::int32_t(std::uint32_t(std::uint64_t(length)));
    record->modified = modified;
    record->sizeText = SizeText(length);

    auto *row = new CRecordRow;
    row->setText(0, record->name);
    row->setText(1, record->sizeText);
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(2, TimeText(modified));
    SetItemData(row, static_cast<CItemInfo *>(record));
    rows.append(row);
}

void CQelExplorerView::FillFileList()
{
    if (columnCount() < 3)
        return;
    const QByteArray folder = SelectedFolder();
    // Reading the same folder again (the watcher, a copy, a deletion) keeps
    // the user's selection, current row and scroll position.
    QSet<QByteArray> selectedNames;
    QByteArray currentName;
    const bool sameFolder = !folder.isEmpty() && folder == m_listedFolder;
    const int scrolled = verticalScrollBar()->value();
    if (sameFolder) {
        for (const CQelExplorerItem *record : SelectedRecords())
            selectedNames.insert(record->rawName);
        if (const QTreeWidgetItem *current = currentItem())
            currentName = static_cast<const CQelExplorerItem *>(static_cast<CItemInfo *>(ItemData(current)))->rawName;
    }
    clear();
    m_listedFolder = folder;
    if (folder.isEmpty())
        return;

    QList<QTreeWidgetItem *> rows;
    CExtFileFind find(folder, m_filter);
    while (find.FindNextMatchingFile()) {
        if (find.IsHidden() || !find.IsRegularFile())
            continue;
        InsertFileItem(rows, find.GetRawFileName(), find.GetLength(), find.GetLastWriteTime());
    }
    // Rows go in already in order; Resort then finds nothing to move.
    if (Header()->GetSortColumn() != -1)
        std::stable_sort(rows.begin(), rows.end(), [this](QTreeWidgetItem *a, QTreeWidgetItem *b) {
            return CompareItems(ItemData(a), ItemData(b)) < 0;
        });
    addTopLevelItems(rows);
    if (Header()->GetSortColumn() != -1)
        Resort();
    if (sameFolder && (!selectedNames.isEmpty() || !currentName.isEmpty())) {
        QItemSelection selection;
        for (int row = 0; row < topLevelItemCount(); ++row) {
            const QByteArray &name = Record(row)->rawName;
            const QModelIndex index = indexFromItem(topLevelItem(row));
            if (name == currentName)
                selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            if (selectedNames.contains(name))
                selection.select(index, index);
        }
        selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (sameFolder)
        verticalScrollBar()->setValue(scrolled);

    m_watch.StopWatching();
    m_watch.SetNotifyTarget(this, m_watchMessage);
    m_watch.SetWatchPath(folder);
    m_watch.StartWatching();
}

const CQelExplorerItem *CQelExplorerView::Record(int row) const
{
    const QTreeWidgetItem *item = topLevelItem(row);
    return item ? static_cast<const CQelExplorerItem *>(static_cast<CItemInfo *>(ItemData(item))) : nullptr;
}

int CQelExplorerView::RowOfName(const QString &name) const
{
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (Record(row)->name == name)
            return row;
    return -1;
}

int CQelExplorerView::SelectedCount() const
{
    int count = 0;
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (topLevelItem(row)->isSelected())
            ++count;
    return count;
}

QList<const CQelExplorerItem *> CQelExplorerView::SelectedRecords() const
{
    QList<const CQelExplorerItem *> records;
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (topLevelItem(row)->isSelected())
            records.append(Record(row));
    return records;
}

void CQelExplorerView::CollectSelectedItems(QList<CQelExplorerItem *> &list) const
{
    qDeleteAll(list);
    list.clear();
    for (const CQelExplorerItem *record : SelectedRecords())
        list.append(new CQelExplorerItem(*record));
}

void CQelExplorerView::ReceiveFilesFromDevice(const QList<DeviceFileEntry *> &entries, CKVExplorerDoc *document)
{
    const QByteArray folder = SelectedFolder();
    if (!entries.isEmpty() && document && !folder.isEmpty()) {
        CCopyFilesDlg dialog(window());
        dialog.SetDeviceEntries(entries);
        dialog.SetLocalFolder(folder);
        dialog.RunJob(this, document, CCopyJob::FromDevice);
    }
    FillFileList();
}

int CQelExplorerView::CompareItems(void *data1, void *data2) const
{
    const auto *a = static_cast<const CQelExplorerItem *>(static_cast<CItemInfo *>(data1));
    const auto *b = static_cast<const CQelExplorerItem *>(static_cast<CItemInfo *>(data2));
    if (!a || !b)
        return 0;
    int order = 0;
    switch (Header()->GetSortColumn()) {
    case 0:
        order = a->name.compare(b->name, Qt::CaseInsensitive);
        break;
    case 1:
        order = a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
        break;
    case 2:
        order = a->modified < b->modified ? -1 : (a->modified > b->modified ? 1 : 0);
        break;
    default:
        return 0;
    }
    return Header()->IsSortAscending() ? order : -order;
}

void CQelExplorerView::OpenSelectedFile()
{
    const QList<const CQelExplorerItem *> records = SelectedRecords();
    if (records.size() == 1) {
        const QByteArray path = JoinPath(SelectedFolder(), records.first()->rawName);
        if (!ShellOpenUrl(FileUrl(path)))
            ShowMessageBox(this, KVString(IDS_NO_PROGRAM_FOR_FILE).arg(QFile::decodeName(path)), QMessageBox::Information);
    }
    FillFileList();
}

bool CQelExplorerView::DeleteSelectedFiles()
{
    QList<CQelExplorerItem *> records;
    CollectSelectedItems(records);
    const std::unique_ptr<QList<CQelExplorerItem *>, void (*)(QList<CQelExplorerItem *> *)> owner(
        &records, [](QList<CQelExplorerItem *> *list) { qDeleteAll(*list); });
    const QByteArray folder = SelectedFolder();
    if (folder.isEmpty())
        return false;
    for (const CQelExplorerItem *record : records) {
        const QByteArray path = JoinPath(folder, record->rawName);
        const int error = RemoveLocalFile(path);
        if (error != 0) {
            ShowMessageBox(this, FileErrorMessage(error, QFile::decodeName(path)));
            return false;
        }
    }
    FillFileList();
    return true;
}

QMenu *CQelExplorerView::CreateContextMenu(QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    // Items that cannot be chosen look like the others (not greyed).
    QPalette palette = menu->palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    palette.setColor(QPalette::Disabled, QPalette::Light, palette.color(QPalette::Active, QPalette::Window));
    menu->setPalette(palette);

    const QList<const CQelExplorerItem *> records = SelectedRecords();
    const int selected = int(records.size());
    const bool image = selected > 0 && IsImageFileName(records.first()->name);
    const struct {
        int id;
        bool offered;
        bool enabled;
    } items[] = {
        {ID_OPEN_FILE, true, selected == 1},
        {ID_CONVERT_IMAGE, image, selected == 1},
        {ID_COPY_TO_DEVICE, true, selected > 0},
        {ID_DELETE_FILE, true, selected > 0},
    };
    for (const auto &item : items) {
        if (!item.offered)
            continue;
        QAction *action = menu->addAction(LoadMenuText(unsigned(item.id)));
        action->setData(item.id);
        action->setEnabled(item.enabled);
        if (item.id == ID_DELETE_FILE)
            action->setShortcut(QKeySequence(Qt::Key_Delete));
    }
    return menu;
}

void CQelExplorerView::SendToMainWindow(int id)
{
    // Like a menu item of the main window: a disabled command does not run.
    if (auto *frame = qobject_cast<CMainFrame *>(window()))
        frame->RouteEnabledCommand(id);
    else
        OnCmdMsg(id, nullptr);
}

void CQelExplorerView::RunContextCommand(int id)
{
    switch (id) {
    case ID_DELETE_FILE:
    case ID_COPY_TO_DEVICE:
        SendToMainWindow(id);
        break;
    case ID_OPEN_FILE:
        OpenSelectedFile();
        break;
    case ID_CONVERT_IMAGE: {
        const QList<const CQelExplorerItem *> records = SelectedRecords();
        if (records.isEmpty())
            break;
        // The path is one argument of its own: no shell, no quoting.
        const QString path = QFile::decodeName(JoinPath(SelectedFolder(), records.first()->rawName));
        ShellOpenTool(this, GetProgramDirectory(), QStringLiteral(KV_IMAGECONV_PROGRAM), {path});
        break;
    }
    default:
        break;
    }
}

bool CQelExplorerView::event(QEvent *event)
{
    if (event->type() == QEvent::Type(m_watchMessage) || event->type() == QEvent::Type(WM_REFRESH_LIST)) {
        FillFileList();
        return true;
    }
    return CSortedListView::event(event);
}

void CQelExplorerView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
        if (SelectedCount() > 0)
            SendToMainWindow(ID_DELETE_FILE);
        event->accept();
        return;
    }
    CSortedListView::keyPressEvent(event);
}

void CQelExplorerView::startDrag(Qt::DropActions)
{
    const QList<const CQelExplorerItem *> records = SelectedRecords();
    if (records.isEmpty())
        return;
    if (!hasFocus())
        setFocus();
    // Without an image there is nothing to show: no drag.
    const QPixmap image = CreateSelectionDragImage();
    if (image.isNull())
        return;

    const QByteArray folder = SelectedFolder();
    QList<QUrl> urls;
    QByteArray paths;
    for (const CQelExplorerItem *record : records) {
        const QByteArray path = JoinPath(folder, record->rawName);
        urls.append(FileUrl(path));
        paths += path + '\n';
    }
    auto *data = new QMimeData;
    data->setUrls(urls);
    data->setData(QString::fromLatin1(kLocalFilesMimeType), paths);

    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(image);
    drag->setHotSpot(kDragHotSpot);
    m_dragging = true;
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    m_dragging = false;
    // The window under the cursor decides, whether or not it took the drop.
    QObject *target = QApplication::widgetAt(QCursor::pos());
    FinishDrag(target ? target : drag->target());
}

void CQelExplorerView::FinishDrag(const QObject *target)
{
    for (const QObject *object = target; object; object = object->parent()) {
        if (qobject_cast<const CKVExplorerView *>(object)) {
            SendToMainWindow(ID_COPY_TO_DEVICE);
            return;
        }
    }
}

void CQelExplorerView::DragAutoScroll(const QPoint &pos)
{
    const QModelIndex hit = indexAt(pos);
    if (!hit.isValid())
        return;
    const int row = hit.row();
    const int first = indexAt(QPoint(1, 1)).row();
    QModelIndex last = indexAt(QPoint(1, viewport()->height() - 1));
    if (last.isValid() && visualRect(last).bottom() >= viewport()->height())
        last = indexAt(QPoint(1, visualRect(last).top() - 1));
    const int lastFull = last.isValid() ? last.row() : topLevelItemCount() - 1;
    if (row == first && row > 0)
        scrollToItem(topLevelItem(row - 1));
    else if (row == lastFull && row + 1 < topLevelItemCount())
        scrollToItem(topLevelItem(row + 1));
}

void CQelExplorerView::dragEnterEvent(QDragEnterEvent *event)
{
    // Our own drag (for the scrolling) and device files dropped here (the
    // device list copies them into this folder).
    if (event->source() == this || event->mimeData()->hasFormat(QString::fromLatin1(kDeviceEntriesMimeType))) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void CQelExplorerView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() == this) {
        DragAutoScroll(event->position().toPoint());
        // Dropping on the list itself does nothing.
        event->ignore();
        return;
    }
    if (event->mimeData()->hasFormat(QString::fromLatin1(kDeviceEntriesMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CQelExplorerView::dropEvent(QDropEvent *event)
{
    if (event->source() != this && event->mimeData()->hasFormat(QString::fromLatin1(kDeviceEntriesMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}
