/*
 * Lists the files of the folder that SelectedFolder names as a sorted list with three columns
 * (name, size, modification time), and lets the user open, delete, drag and convert them. A
 * CFolderReader reads the folder away from the window's thread and posts CFolderReadEvent objects
 * tagged with a job number. event() drops events from any older job, and ApplyReadEvent queues the
 * rest as PendingRows, which PutPendingRows puts into the tree one time slice at a time. Each row
 * is a CRecordRow that owns its CQelExplorerItem, and m_rowOfName maps raw names to rows so that
 * changes and removals find their row without a scan. The file watch and WM_REFRESH_LIST read the
 * same folder again, with at most one further reading queued behind a running one.
 */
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
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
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
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// The offset of the cursor inside the drag image, in pixels.
constexpr QPoint kDragHotSpot(8, 8);

// A row owns its record.
class CRecordRow : public QTreeWidgetItem
{
public:
    // The record that MakeRow gave to SetItemData is deleted with the row, so clearing the list
    // only needs to delete rows.
    ~CRecordRow() override { delete static_cast<CItemInfo *>(CSortedListView::ItemData(this)); }
    // The same record as the row's item data, kept here so RecordOf needs no look-up through the
    // base class.
    CQelExplorerItem *record = nullptr;
    // The whole length (the record keeps its low 32 bits).
    std::int64_t length = 0;
};

QByteArray JoinPath(const QByteArray &folder, const QByteArray &name)
{
    // A slash is added only when the folder lacks one: "/" and "a" give "/a", "/home" and "a" give
    // "/home/a".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// A file URL that keeps the name's bytes even when they are not UTF-8.
QUrl FileUrl(const QByteArray &path)
{
    // "/" is kept as it is and every other reserved or non-ASCII byte becomes %XX. A name byte
    // 0xE9 that is not valid UTF-8 therefore reaches the URL as %E9 and is not replaced.
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"), QUrl::StrictMode);
}

// Moves the file to the desktop's trash, or deletes it where that is not
// possible (no trash on its volume, a name that Qt cannot carry). errno of
// the failure, 0 on success.
int RemoveLocalFile(const QByteArray &path)
{
    // The round trip through QString must give back the same bytes, or else moveToTrash would act
    // on a differently named file.
    const QString name = QFile::decodeName(path);
    if (QFile::encodeName(name) == path && QFile::moveToTrash(name))
        return 0;
    // Reached when the trash cannot be used or refuses the file; the errno returned then comes
    // from unlink, not from the trash attempt.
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
    // Two registered event types: one for watcher notices and one for the reader's events. event()
    // tells them apart.
    m_watchMessage = RegisterWindowMessage(kFileWatchMessageName);
    m_readEventType = RegisterWindowMessage("KVLocalFolderRead");
    // A single-shot timer with zero delay lets PutPendingRows go on after the event loop has
    // handled input, instead of holding the window for a whole folder.
    m_sliceTimer = new QTimer(this);
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, [this] { PutPendingRows(); });
    m_waitNoteTimer = new QTimer(this);
    m_waitNoteTimer->setSingleShot(true);
    m_waitNoteTimer->setInterval(kWaitingNoteMs);
    // The waiting note appears only if, when the timer fires, a reading is still running and no
    // row has arrived yet.
    connect(m_waitNoteTimer, &QTimer::timeout, this, [this] { ShowWaitNote(m_reading && topLevelItemCount() == 0); });
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);

    // Open needs exactly one selected row, and delete needs at least one; a double click opens
    // like the command does.
    MapCommand(ID_OPEN_FILE, [this] { OpenSelectedFile(); }, [this](CCmdUI &ui) { ui.Enable(SelectedCount() == 1); });
    MapCommand(ID_DELETE_FILE, [this] { DeleteSelectedFiles(); }, [this](CCmdUI &ui) { ui.Enable(SelectedCount() > 0); });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this] { OpenSelectedFile(); });
}

CQelExplorerView::~CQelExplorerView()
{
    // The reader is cancelled first so that it posts nothing more. Pending rows from index next on
    // were never added to the tree, so only those are deleted here; the tree frees the rest.
    m_reader.Cancel();
    for (PendingRows &work : m_pending)
        for (std::size_t i = work.next; i < work.rows.size(); ++i)
            delete work.rows[i];
    m_watch.StopWatching();
    // Columns exist only after OnInitialUpdate; without them there is no sort order or width to
    // store.
    if (columnCount() >= 3) {
        SaveSortOrder();
        SaveColumnWidths();
    }
}

QByteArray CQelExplorerView::SelectedFolder() const
{
    // With no source set this gives an empty folder, which FillFileList treats as nothing to list.
    return m_folderSource ? m_folderSource() : QByteArray();
}

void CQelExplorerView::OnInitialUpdate()
{
    // Old rows and columns go first so that a repeated call starts again from three fresh columns.
    clear();
    setColumnCount(0);
    setHeaderLabels({KVString(IDS_COLUMN_NAME), KVString(IDS_COLUMN_SIZE), KVString(IDS_COLUMN_MODIFIED)});
    headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    headerItem()->setTextAlignment(2, Qt::AlignLeft | Qt::AlignVCenter);
    // One-click activation and full-row selection, without the base's
    // column reordering.
    header()->setSectionsMovable(false);
    // The defaults come first, then the stored widths replace them, and then each width is raised
    // to FittedWidth.
    SetColumnWidths(85, 70, 85);
    RestoreColumnWidths();
    // A stored width never cuts a header or a size or date text.
    for (int column = 0; column < 3; ++column)
        setColumnWidth(column, FittedWidth(column, columnWidth(column)));
    // The sort order is restored before the first reading, because StartReading passes it to the
    // reader.
    RestoreSortOrder();
    FillFileList();
}

int CQelExplorerView::FittedWidth(int column, int width) const
{
    // The size and date columns have texts of a known form: a preset width
    // never cuts them or their header in a larger font.
    // Every header shows its text whole beside the sort mark.
    static const QString samples[] = {QString(), QStringLiteral("1023.9 KB"), QStringLiteral("00.00.00 00:00")};
    // Widths of unknown columns pass through unchanged.
    if (column < 0 || column > 2)
        return width;
    // Padding is twice the focus-frame margin plus one, plus 4. A margin of 2 gives 2*(2+1)+4 = 10
    // pixels.
    const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 4;
    const int text = column == 0 ? 0 : fontMetrics().horizontalAdvance(samples[column]) + padding;
    // A width is only ever raised. If a stored 40 meets a size sample 60 pixels wide with 10
    // pixels of padding, the result is 70, unless the header title or size hint needs more. The
    // name column has no sample, so only its header counts.
    return std::max({width, text, HeaderTitleWidth(column), header()->sectionSizeHint(column)});
}

void CQelExplorerView::SetColumnWidths(int name, int size, int modified)
{
    // Every preset width goes through FittedWidth, like restored ones.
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
    // A reload that this view itself caused is not repeated.
    if (sender != this)
        FillFileList();
}

QString CQelExplorerView::SizeText(std::int64_t length)
{
    // Below 1024 bytes the size is shown in bytes; below 1048576 in KB with one decimal; above
    // that in MB. 1536 gives "1.5 KB" and 3145728 gives "3.0 MB".
    if (length < 1024)
        return QStringLiteral("%1 Byte").arg(length);
    if (length < 1048576)
        return QString::asprintf("%.1f KB", double(length) / 1024.0);
    return QString::asprintf("%.1f MB", double(length) / 1048576.0);
}

QString CQelExplorerView::TimeText(std::int64_t modified)
{
    // 1 January 1980 01:01:01 local time, summer time as the system decides;
    // worked out once, as the rows of a big folder would repeat it.
    static const std::int64_t placeholder = [] {
        std::tm placeholderTime{};
        placeholderTime.tm_year = 80;
        placeholderTime.tm_mday = 1;
        placeholderTime.tm_hour = 1;
        placeholderTime.tm_min = 1;
        placeholderTime.tm_sec = 1;
        placeholderTime.tm_isdst = -1;
        return std::int64_t(std::mktime(&placeholderTime));
    }();
    // A file stamped with exactly this moment shows "---" instead of a date.
    if (modified == placeholder)
        return QStringLiteral("---");
    const std::time_t time = std::time_t(modified);
    std::tm local{};
    char text[64];
    // When the conversion fails the text is empty; otherwise it has the form day.month.year
    // hours:minutes in local time.
    if (!::localtime_r(&time, &local) || std::strftime(text, sizeof text, "%d.%m.%y %H:%M", &local) == 0)
        return QString();
    return QString::fromLatin1(text);
}

bool CQelExplorerView::IsImageFileName(const QString &name)
{
    static const char *const extensions[] = {".BMP", ".DIB", ".PCX", ".GIF", ".TIF", ".JPG", ".PNG"};
    // Upper-casing makes the match case-insensitive.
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
    // Only the text before the first newline is kept. A string with no newline, or with one at
    // index 0, is returned whole.
    return newline > 0 ? text.left(newline) : text;
}

QString CQelExplorerView::FileErrorMessage(int error, const QString &path)
{
    // Any errno not listed below, 0 included, gets the generic message; the path fills the
    // message's first argument.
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

void CQelExplorerView::SetRowTexts(QTreeWidgetItem *row, CQelExplorerItem *record, const FoundFile &file)
{
    // The record keeps only the low 32 bits, read as signed: 3221225472 bytes give -1073741824 and
    // 5368709120 give 1073741824. The size text and the row's length use the full value.
    record->size = std::int32_t(std::uint32_t(std::uint64_t(file.length)));
    record->modified = file.modified;
    record->sizeText = SizeText(file.length);
    row->setText(1, record->sizeText);
    row->setText(2, TimeText(file.modified));
    static_cast<CRecordRow *>(row)->length = file.length;
}

QTreeWidgetItem *CQelExplorerView::MakeRow(const FoundFile &file)
{
    // The raw bytes are kept for building paths and the decoded name for display and sorting, so
    // names that do not decode still reach the right file.
    auto *record = new CQelExplorerItem;
    record->rawName = file.rawName;
    record->name = QFile::decodeName(file.rawName);
    auto *row = new CRecordRow;
    row->setText(0, record->name);
    // Only the size column is right-aligned, matching its header.
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    SetRowTexts(row, record, file);
    SetItemData(row, static_cast<CItemInfo *>(record));
    row->record = record;
    return row;
}

namespace {

// Every row of this list is a CRecordRow: its record without a look-up.
CQelExplorerItem *RecordOf(const QTreeWidgetItem *row)
{
    return static_cast<const CRecordRow *>(row)->record;
}

} // namespace

void CQelExplorerView::FillFileList()
{
    // Before OnInitialUpdate the list has no columns to fill.
    if (columnCount() < 3)
        return;
    const QByteArray folder = SelectedFolder();
    if (folder.isEmpty() || folder != m_listedFolder) {
        // Another folder: its rows start from nothing, without a selection.
        m_reader.Cancel();
        m_readAgain = false;
        ClearRows();
        m_listedFolder = folder;
        if (folder.isEmpty()) {
            // An empty folder ends any running state; readingFinished is emitted only if a reading
            // was actually running.
            EndReading();
            return;
        }
        // Changes of the old folder no longer matter; the new watch comes
        // from the reading thread.
        m_watch.StopWatching();
        StartReading();
        return;
    }
    // The same folder again (the watcher, a copy, a deletion): one reading
    // at a time, and at most one more after it.
    if (m_reading) {
        // Repeated requests during a reading fold into a single follow-up, which Done starts.
        m_readAgain = true;
        return;
    }
    StartReading();
}

void CQelExplorerView::StartReading()
{
    // The reader gets the table of what is listed so far; its Done event brings back the new
    // table, which replaces m_listed.
    CFolderReader::Request request;
    request.folder = m_listedFolder;
    request.filter = m_filter;
    request.watchFilter = m_watch.NotifyFilter();
    request.listed = m_listed;
    request.makeRow = &CQelExplorerView::MakeRow;
    const int column = Header()->GetSortColumn();
    // The sort in force at the start is recorded so that PutPendingRows can tell when the user
    // changed it during the reading.
    m_readSortColumn = column;
    m_readSortAscending = Header()->IsSortAscending();
    if (column != -1) {
        const bool ascending = Header()->IsSortAscending();
        // The reader is given an ordering only when the list is sorted; with column -1 the rows
        // arrive unordered.
        request.before = [column, ascending](const QTreeWidgetItem *a, const QTreeWidgetItem *b) {
            return CompareRecords(RecordOf(a), RecordOf(b), column, ascending) < 0;
        };
    }
    m_readAgain = false;
    // Each reading gets a new job number; event() drops events carrying any other number.
    ++m_job;
    m_reading = m_reader.Start(std::move(request), this, m_readEventType, m_job);
    // If the reader does not start, m_reading is already false, so EndReading emits no
    // readingFinished.
    if (!m_reading) {
        EndReading();
        return;
    }
    viewport()->setCursor(Qt::BusyCursor);
    // The waiting note is armed only for an empty list; a reload of a shown folder keeps its rows
    // visible meanwhile.
    if (topLevelItemCount() == 0)
        m_waitNoteTimer->start();
}

void CQelExplorerView::EndReading()
{
    const bool wasReading = m_reading;
    m_reading = false;
    m_waitNoteTimer->stop();
    ShowWaitNote(false);
    viewport()->unsetCursor();
    // readingFinished is emitted only when a running reading ends, not on repeated calls.
    if (wasReading)
        emit readingFinished();
}

void CQelExplorerView::ShowWaitNote(bool shown)
{
    // A repaint happens only when the state changes; paintEvent draws the note.
    if (m_waitNoteShown == shown)
        return;
    m_waitNoteShown = shown;
    viewport()->update();
}

void CQelExplorerView::ApplyReadEvent(CFolderReadEvent *event)
{
    if (event->kind == CFolderReadEvent::Watch) {
        // Any earlier watch stops before the new one starts on the descriptor that the reading
        // thread opened.
        m_watch.StopWatching();
        m_watch.SetNotifyTarget(this, m_watchMessage);
        m_watch.SetWatchPath(m_listedFolder);
        // Hidden files are not listed, and the copy jobs write into hidden
        // temporary files: their changes need no reading.
        m_watch.SetIgnoreHiddenNames(true);
        m_watch.StartWatching(event->watchFd);
        // The watch now holds the descriptor, and -1 keeps the event from referring to it again.
        event->watchFd = -1;
        return;
    }
    // Rows go in a slice at a time (PutPendingRows), in the order they came.
    PendingRows pending;
    pending.kind = event->kind;
    pending.rows = std::move(event->added);
    // The row pointers now belong to the queue alone; the event keeps none.
    event->added.clear();
    pending.changed = std::move(event->changed);
    pending.removed = std::move(event->removed);
    pending.listed = std::move(event->listed);
    pending.rowOfName = std::move(event->rowOfName);
    pending.failed = event->failed;
    m_pending.push_back(std::move(pending));
    // The first slice is put in at once; what is left continues through m_sliceTimer.
    PutPendingRows();
}

void CQelExplorerView::PutPendingRows()
{
    QElapsedTimer slice;
    slice.start();
    // Work stops after kSliceMs and resumes on the next timer turn, so input and painting go on
    // between slices.
    while (!m_pending.empty() && slice.elapsed() < kSliceMs) {
        PendingRows &work = m_pending.front();
        switch (work.kind) {
        case CFolderReadEvent::Preview:
            // Preview rows show at once, unsorted, and are remembered so the sorted Rows batch can
            // delete them.
            m_preview.insert(m_preview.end(), work.rows.begin(), work.rows.end());
            addTopLevelItems(QList<QTreeWidgetItem *>(work.rows.begin(), work.rows.end()));
            work.rows.clear();
            m_pending.pop_front();
            break;
        case CFolderReadEvent::Rows: {
            // This setup runs once per batch, on its first slice only, because later slices resume
            // with work.started set.
            if (work.next == 0 && !work.started) {
                work.started = true;
                for (const FoundFile &file : work.changed)
                    UpdateRow(file);
                // The sorted rows take the preview's place.
                for (QTreeWidgetItem *row : m_preview)
                    delete row;
                m_preview.clear();
                // Into a folder not shown yet (or not sorted) the rows are
                // appended, many at a time; into a shown one each goes to
                // its place.
                const int column = Header()->GetSortColumn();
                // Rows are appended in chunks when the list held no rows before or is not sorted.
                // Otherwise each row goes to its sorted place through InsertRow.
                work.append = m_rowOfName.isEmpty() || column == -1;
                if (m_rowOfName.isEmpty() && !work.rowOfName.isEmpty()) {
                    // On an empty list, the reader's name table is taken whole instead of being
                    // rebuilt row by row; namesTaken stops the chunks from inserting the names
                    // again.
                    m_rowOfName = std::exchange(work.rowOfName, {});
                    work.namesTaken = true;
                }
                else if (work.append)
                    m_rowOfName.reserve(m_rowOfName.size() + qsizetype(work.rows.size()));
                const bool ascending = Header()->IsSortAscending();
                if (column != -1 && (column != m_readSortColumn || ascending != m_readSortAscending)) {
                    // The sort order changed while the folder was read.
                    std::stable_sort(work.rows.begin(), work.rows.end(),
                                     [column, ascending](const QTreeWidgetItem *a, const QTreeWidgetItem *b) {
                                         return CompareRecords(RecordOf(a), RecordOf(b), column, ascending) < 0;
                                     });
                }
            }
            constexpr std::size_t kAppendRows = 512;
            while (work.next < work.rows.size() && slice.elapsed() < kSliceMs) {
                if (work.append) {
                    const std::size_t end = std::min(work.rows.size(), work.next + kAppendRows);
                    // Up to 512 rows go in with one addTopLevelItems call, far fewer calls than
                    // one per row.
                    QList<QTreeWidgetItem *> chunk(work.rows.begin() + qsizetype(work.next),
                                                   work.rows.begin() + qsizetype(end));
                    if (!work.namesTaken)
                        for (QTreeWidgetItem *row : chunk)
                            m_rowOfName.insert(RecordOf(row)->rawName, row);
                    addTopLevelItems(chunk);
                    work.next = end;
                } else {
                    InsertRow(work.rows[work.next++]);
                }
            }
            // The slice ran out: the batch stays at the front with next marking where to resume.
            if (work.next < work.rows.size())
                break;
            work.rows.clear();
            m_pending.pop_front();
            break;
        }
        case CFolderReadEvent::Done: {
            if (work.failed) {
                m_pending.pop_front();
                // A failed reading leaves the list empty, with no rows and no name table.
                ClearRows();
            } else {
                // Each removal looks for its row: a few at a time.
                while (work.nextRemoved < work.removed.size() && slice.elapsed() < kSliceMs)
                    delete m_rowOfName.take(work.removed[work.nextRemoved++]);
                if (work.nextRemoved < work.removed.size())
                    break;
                // The table it replaces may be the last copy of a big one:
                // it goes on a thread of its own, like cleared rows.
                ListedFiles old = std::exchange(m_listed, std::move(work.listed));
                m_pending.pop_front();
                // A table of 1000 or more entries is freed on a detached thread; if no thread can
                // be started, it is freed here when old leaves scope.
                if (old.size() >= 1000) {
                    try {
                        std::thread([old = std::move(old)] {}).detach();
                    } catch (const std::system_error &) {
                    }
                }
            }
            EndReading();
            // A reload requested during this reading starts now, with the new m_listed as its
            // base.
            if (m_readAgain)
                StartReading();
            break;
        }
        case CFolderReadEvent::Watch:
            m_pending.pop_front();
            break;
        }
        // Once any row shows, the waiting note is no longer needed.
        if (topLevelItemCount() > 0) {
            m_waitNoteTimer->stop();
            ShowWaitNote(false);
        }
    }
    // Leftover work continues on the next turn of the event loop.
    if (!m_pending.empty())
        m_sliceTimer->start();
}

void CQelExplorerView::ClearRows()
{
    // A big folder's rows go away on a thread of their own: deleting them
    // here would hold the window.
    std::vector<QTreeWidgetItem *> rows;
    // Only rows from next on are still outside the tree; earlier ones come back through
    // takeChildren below.
    for (PendingRows &work : m_pending)
        rows.insert(rows.end(), work.rows.begin() + qsizetype(work.next), work.rows.end());
    m_pending.clear();
    // Preview rows are in the tree and are taken with the others, so the list is only forgotten
    // here.
    m_preview.clear();
    const QList<QTreeWidgetItem *> shown = invisibleRootItem()->takeChildren();
    rows.insert(rows.end(), shown.begin(), shown.end());
    // The name table and listing move out too, so that their memory is freed together with the
    // rows.
    auto rowOfName = std::exchange(m_rowOfName, {});
    auto listed = std::exchange(m_listed, {});
    // Fewer than 1000 rows are deleted at once on this thread, and the tables are freed on return.
    if (rows.size() < 1000) {
        for (QTreeWidgetItem *row : rows)
            delete row;
        return;
    }
    try {
        std::thread([rows = std::move(rows), rowOfName = std::move(rowOfName), listed = std::move(listed)] {
            for (QTreeWidgetItem *row : rows)
                delete row;
        }).detach();
    } catch (const std::system_error &) {
    }
}

void CQelExplorerView::InsertRow(QTreeWidgetItem *row)
{
    CQelExplorerItem *record = RecordOf(row);
    m_rowOfName.insert(record->rawName, row);
    const int column = Header()->GetSortColumn();
    const bool ascending = Header()->IsSortAscending();
    int low = 0;
    // Binary search for the first row that sorts after the new one, so a row that compares equal
    // goes after existing ones. Sizes 10, 20, 20, 30 ascending with a new 20 give index 3.
    // Unsorted (column -1) compares equal to everything and lands at the end.
    int high = topLevelItemCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (CompareRecords(record, RecordOf(topLevelItem(middle)), column, ascending) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    insertTopLevelItem(low, row);
}

void CQelExplorerView::UpdateRow(const FoundFile &file)
{
    QTreeWidgetItem *row = m_rowOfName.value(file.rawName);
    // A changed file with no row is ignored.
    if (!row)
        return;
    SetRowTexts(row, RecordOf(row), file);
    // A new size or time may move the row when the list is sorted by it.
    const int column = Header()->GetSortColumn();
    // The name is the same, so only a size or time sort can move the row.
    if (column != 1 && column != 2)
        return;
    const bool ascending = Header()->IsSortAscending();
    const CQelExplorerItem *record = RecordOf(row);
    const int at = indexOfTopLevelItem(row);
    const bool afterPrevious =
        at == 0 || CompareRecords(RecordOf(topLevelItem(at - 1)), record, column, ascending) <= 0;
    const bool beforeNext = at + 1 >= topLevelItemCount()
                            || CompareRecords(record, RecordOf(topLevelItem(at + 1)), column, ascending) <= 0;
    // The row still sits between its neighbours, so the order holds and nothing moves.
    if (afterPrevious && beforeNext)
        return;
    // Selection, current item and scroll position are saved because taking the row out of the tree
    // loses them.
    const bool selected = row->isSelected();
    const bool isCurrent = currentItem() == row;
    const int scrolled = verticalScrollBar()->value();
    takeTopLevelItem(at);
    // InsertRow adds the name again for the same row.
    m_rowOfName.remove(file.rawName);
    InsertRow(row);
    if (isCurrent)
        setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    row->setSelected(selected);
    verticalScrollBar()->setValue(scrolled);
}

const CQelExplorerItem *CQelExplorerView::Record(int row) const
{
    const QTreeWidgetItem *item = topLevelItem(row);
    // Null for a row outside the list.
    return item ? static_cast<const CQelExplorerItem *>(static_cast<CItemInfo *>(ItemData(item))) : nullptr;
}

int CQelExplorerView::RowOfName(const QString &name) const
{
    // Linear scan over decoded names with exact case; -1 when no row matches.
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (Record(row)->name == name)
            return row;
    return -1;
}

int CQelExplorerView::SelectedCount() const
{
    int count = 0;
    // The count comes from each row's own selection flag, so it is correct whatever the selection
    // model holds.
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
    // Whatever the list held is deleted first; the new entries are copies that the caller owns and
    // frees.
    qDeleteAll(list);
    list.clear();
    for (const CQelExplorerItem *record : SelectedRecords())
        list.append(new CQelExplorerItem(*record));
}

void CQelExplorerView::ReceiveFilesFromDevice(const QList<DeviceFileEntry *> &entries, CKVExplorerDoc *document)
{
    const QByteArray folder = SelectedFolder();
    // The copy dialog runs only with entries, a document and a folder; the list is read again in
    // every case.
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
    // The pointers are the CItemInfo pointers stored through SetItemData.
    return CompareRecords(static_cast<const CQelExplorerItem *>(static_cast<CItemInfo *>(data1)),
                          static_cast<const CQelExplorerItem *>(static_cast<CItemInfo *>(data2)),
                          Header()->GetSortColumn(), Header()->IsSortAscending());
}

int CQelExplorerView::CompareRecords(const CQelExplorerItem *a, const CQelExplorerItem *b, int column,
                                     bool ascending)
{
    // A null record compares equal to anything.
    if (!a || !b)
        return 0;
    int order = 0;
    switch (column) {
    case 0:
        // Case-insensitive, so "a" and "B" order as a then B.
        order = a->name.compare(b->name, Qt::CaseInsensitive);
        break;
    case 1:
        order = a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
        break;
    case 2:
        order = a->modified < b->modified ? -1 : (a->modified > b->modified ? 1 : 0);
        break;
    default:
        // An unknown column, -1 included, compares equal whichever the direction.
        return 0;
    }
    // Descending negates the result, so equal records stay equal.
    return ascending ? order : -order;
}

void CQelExplorerView::OpenSelectedFile()
{
    const QList<const CQelExplorerItem *> records = SelectedRecords();
    if (records.size() == 1) {
        const QByteArray path = JoinPath(SelectedFolder(), records.first()->rawName);
        // The file is opened through its file URL; when no program takes it, the user is told.
        if (!ShellOpenUrl(FileUrl(path)))
            ShowMessageBox(this, KVString(IDS_NO_PROGRAM_FOR_FILE).arg(QFile::decodeName(path)), QMessageBox::Information);
    }
    // The folder is read again even when nothing was opened.
    FillFileList();
}

bool CQelExplorerView::DeleteSelectedFiles()
{
    QList<CQelExplorerItem *> records;
    CollectSelectedItems(records);
    // The copied records are freed on every return path.
    const std::unique_ptr<QList<CQelExplorerItem *>, void (*)(QList<CQelExplorerItem *> *)> owner(
        &records, [](QList<CQelExplorerItem *> *list) { qDeleteAll(*list); });
    const QByteArray folder = SelectedFolder();
    // Without a folder nothing is deleted and false is returned.
    if (folder.isEmpty())
        return false;
    for (const CQelExplorerItem *record : records) {
        const QByteArray path = JoinPath(folder, record->rawName);
        const int error = RemoveLocalFile(path);
        // Deletion stops at the first failure and shows its message; files deleted before it stay
        // deleted and the list is not read again.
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
    // The menu belongs to parent; the caller shows it and decides its lifetime.
    auto *menu = new QMenu(parent);
    // Items that cannot be chosen look like the others (not greyed).
    QPalette palette = menu->palette();
    // Disabled items take the active colours, so they are not greyed.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    palette.setColor(QPalette::Disabled, QPalette::Light, palette.color(QPalette::Active, QPalette::Window));
    menu->setPalette(palette);

    const QList<const CQelExplorerItem *> records = SelectedRecords();
    const int selected = int(records.size());
    // Convert is offered only when the first selected file has an image name.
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
        // The command id goes into the action's data, so the chosen action can be mapped back to
        // its command.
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
    // Delete and copy go through the main window, so its enabled check applies just as it does for
    // a menu item.
    case ID_DELETE_FILE:
    case ID_COPY_TO_DEVICE:
        SendToMainWindow(id);
        break;
    case ID_OPEN_FILE:
        OpenSelectedFile();
        break;
    case ID_CONVERT_IMAGE: {
        const QList<const CQelExplorerItem *> records = SelectedRecords();
        // Only the first selected file is converted.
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
        // Changes from here on are posted again.
        if (auto *change = dynamic_cast<CFileWatchEvent *>(event))
            change->Taken();
        FillFileList();
        return true;
    }
    if (event->type() == QEvent::Type(m_readEventType)) {
        auto *read = static_cast<CFolderReadEvent *>(event);
        // Events of a reading that was cancelled or replaced are consumed and dropped, never
        // applied.
        if (m_reading && read->job == m_job)
            ApplyReadEvent(read);
        return true;
    }
    return CSortedListView::event(event);
}

void CQelExplorerView::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is ignored, so the Delete key on the keypad counts as unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
        // The key is accepted even with nothing selected, so the base class does not act on it.
        if (SelectedCount() > 0)
            SendToMainWindow(ID_DELETE_FILE);
        event->accept();
        return;
    }
    CSortedListView::keyPressEvent(event);
}

void CQelExplorerView::paintEvent(QPaintEvent *event)
{
    CSortedListView::paintEvent(event);
    // The note is drawn only over an empty list, 8 pixels in from the viewport's edges.
    if (!m_waitNoteShown || topLevelItemCount() != 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QRect area = viewport()->rect().adjusted(8, 8, -8, -8);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, KVString(IDS_LOCAL_LIST_WAITING));
}

void CQelExplorerView::startDrag(Qt::DropActions)
{
    const QList<const CQelExplorerItem *> records = SelectedRecords();
    if (records.isEmpty())
        return;
    // The view takes focus first, so the drag image shows the focused selection.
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
        // Besides the URLs for other programs, the raw paths go in the list's own format as
        // newline-separated bytes, keeping names that are not UTF-8.
        paths += path + '\n';
    }
    auto *data = new QMimeData;
    data->setUrls(urls);
    data->setData(QString::fromLatin1(kLocalFilesMimeType), paths);

    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(image);
    drag->setHotSpot(kDragHotSpot);
    // exec blocks until the drag ends, so m_dragging is true exactly while it runs.
    m_dragging = true;
    // Only copying is offered, whatever actions the caller passed.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    m_dragging = false;
    // The window under the cursor decides, whether or not it took the drop.
    QObject *target = QApplication::widgetAt(QCursor::pos());
    FinishDrag(target ? target : drag->target());
}

void CQelExplorerView::FinishDrag(const QObject *target)
{
    // The target itself or any parent of it being the device list counts as a drop on it; drops
    // anywhere else do nothing more here.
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
    // The first visible row, and the last row whose bottom lies fully inside the viewport; a row
    // cut at the bottom gives way to the row above its top.
    const int first = indexAt(QPoint(1, 1)).row();
    QModelIndex last = indexAt(QPoint(1, viewport()->height() - 1));
    if (last.isValid() && visualRect(last).bottom() >= viewport()->height())
        last = indexAt(QPoint(1, visualRect(last).top() - 1));
    // When no row is at the bottom point, the list is shorter than the view and its last row
    // counts as the last one shown.
    const int lastFull = last.isValid() ? last.row() : topLevelItemCount() - 1;
    // Hovering over the first or last shown row scrolls the list by one row, as long as there is a
    // row beyond it.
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
    // Device entries may be dropped anywhere on the list; every other format is refused.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kDeviceEntriesMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CQelExplorerView::dropEvent(QDropEvent *event)
{
    // Accepting tells the device list that the copy was taken; this view does not read the dropped
    // data itself.
    if (event->source() != this && event->mimeData()->hasFormat(QString::fromLatin1(kDeviceEntriesMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}
