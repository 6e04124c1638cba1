#pragma once

#include "explorer/CmdTarget.h"
#include "explorer/SortedListView.h"
#include "explorer/local/FileWatch.h"
#include "explorer/local/FolderReader.h"
#include "explorer/local/ItemInfo.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class CKVExplorerDoc;
class QMenu;
class QTimer;
struct DeviceFileEntry;

// The mime type of local files dragged out of the local file list (their
// paths as raw bytes, one per line); file URLs travel beside it.
inline constexpr char kLocalFilesMimeType[] = "application/x-kv-local-files";

// The local file list: the files of the folder selected in the folder tree
// with name, size and modification time, sortable by each column. Hidden
// files and everything that is not a regular file (links to files count)
// are left out. A watcher reloads the list when the folder changes. The
// folder is read on a thread of its own (CFolderReader): rows appear in
// batches as they are read, a reload only adds, updates and removes the rows
// that changed, and a folder that does not answer leaves the list usable
// with a note that it waits. Files
// open with the desktop's program on a double click; the context menu edits,
// converts (images), copies into the device and deletes them; a drag onto
// the device list copies them into the device.
class CQelExplorerView : public CSortedListView, public CCmdTarget
{
    Q_OBJECT
public:
    explicit CQelExplorerView(QWidget *parent = nullptr);
    ~CQelExplorerView() override;

    // Where the listed folder comes from (the tree's selection); raw bytes.
    void SetFolderSource(std::function<QByteArray()> source) { m_folderSource = std::move(source); }
    QByteArray SelectedFolder() const;

    // Columns, stored widths and sort order, then the files.
    void OnInitialUpdate();
    // Lists the selected folder again; when it is the folder already shown,
    // the selected rows, the current row and the scroll position stay. The
    // rows come after the call returns; while the folder is read, a further
    // call for the same folder reads it once more afterwards.
    void FillFileList();
    // True from the start of a reading until its last rows are in.
    bool IsReading() const { return m_reading; }
    // True while the list shows that it waits for a folder that is slow to
    // answer (kWaitingNoteMs after a reading began without rows).
    bool IsShowingWaitNote() const { return m_waitNoteShown; }
    static constexpr int kWaitingNoteMs = 250;
    static constexpr int kSliceMs = 12;
    void ReloadUnlessSender(const QObject *sender);

    // Replaces the records in list (deleting them) by copies of the selected
    // rows' records in row order. The caller owns the copies.
    void CollectSelectedItems(QList<CQelExplorerItem *> &list) const;
    int SelectedCount() const;
    // Copies the device entries into the folder shown (the copy dialog in
    // its mode 1, this list told after every file), then lists it again.
    void ReceiveFilesFromDevice(const QList<DeviceFileEntry *> &entries, CKVExplorerDoc *document);
    // The record of a row, owned by the row.
    const CQelExplorerItem *Record(int row) const;
    int RowOfName(const QString &name) const;

    // Name, size and date columns 90, 70, 90 / 190, 70, 90; the size and
    // date columns are widened where the font needs more for their texts.
    void SetColumnWidths800();
    void SetColumnWidths1024();
    int FittedWidth(int column, int width) const;

    int CompareItems(void *data1, void *data2) const override;
    // The order of CompareItems for a given column and direction.
    static int CompareRecords(const CQelExplorerItem *a, const CQelExplorerItem *b, int column, bool ascending);

    // 32794 (also a double click): opens the one selected file with the
    // desktop's program; then reloads.
    void OpenSelectedFile();
    // 32776: moves the selected files to the trash (deletes them where the
    // volume has no trash), without asking; stops at the first failure with
    // the file error message and without reloading. False on a failure.
    bool DeleteSelectedFiles();

    // The context menu of the selection with its enable states; the caller
    // owns it. Items that cannot be chosen are not greyed.
    QMenu *CreateContextMenu(QWidget *parent) const override;
    void RunContextCommand(int id) override;

    // A drag of local files ended over target: over the device list the
    // selected files are copied into the device (command 32786).
    void FinishDrag(const QObject *target);
    // While a drag is over this list at pos (viewport coordinates): at the
    // first visible row the list scrolls up a row, at the last fully
    // visible row it scrolls down one.
    void DragAutoScroll(const QPoint &pos);
    bool IsDragging() const { return m_dragging; }

    CFileWatch &Watcher() { return m_watch; }
    int WatchMessage() const { return m_watchMessage; }

    // "%d Byte" below 1024, "%.1f KB" below 1048576, "%.1f MB" above.
    static QString SizeText(std::int64_t length);
    // "---" for 1 January 1980 01:01:01 local time, otherwise "dd.MM.yy HH:mm".
    static QString TimeText(std::int64_t modified);
    // True when the upper-cased name holds an image extension (".BMP",
    // ".DIB", ".PCX", ".GIF", ".TIF", ".JPG", ".PNG") after its first character.
    static bool IsImageFileName(const QString &name);
    // A string's text up to its first line feed (the whole text when it has
    // none or starts with one).
    static QString LoadMenuText(unsigned id);
    // The file error message for errno error on path.
    static QString FileErrorMessage(int error, const QString &path);

signals:
    // The rows of a reading are all in (also when the folder was unreadable).
    void readingFinished();

protected:
    bool event(QEvent *event) override;
    // Del moves the selected files to the trash, as the menu's delete does.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // A row for a file; safe on the reading thread.
    static QTreeWidgetItem *MakeRow(const FoundFile &file);
    static void SetRowTexts(QTreeWidgetItem *row, CQelExplorerItem *record, const FoundFile &file);
    void StartReading();
    void ApplyReadEvent(CFolderReadEvent *event);
    // Puts in what the reading sent, for at most kSliceMs at a time, so the
    // window answers between the slices of a big folder.
    void PutPendingRows();
    void InsertRow(QTreeWidgetItem *row);
    void UpdateRow(const FoundFile &file);
    void ClearRows();
    void EndReading();
    void ShowWaitNote(bool shown);
    QList<const CQelExplorerItem *> SelectedRecords() const;
    void SendToMainWindow(int id);
    void SetColumnWidths(int name, int size, int modified);

    QString m_filter = QStringLiteral("*.*");
    bool m_dragging = false;
    CFileWatch m_watch;
    int m_watchMessage = 0;
    std::function<QByteArray()> m_folderSource;
    // The folder of the rows shown.
    QByteArray m_listedFolder;
    // The rows by raw name, and what the last reading found of each file.
    QHash<QByteArray, QTreeWidgetItem *> m_rowOfName;
    ListedFiles m_listed;
    CFolderReader m_reader;
    // What the reading sent and is not in the list yet, in order.
    struct PendingRows {
        int kind = 0;
        std::vector<QTreeWidgetItem *> rows;
        std::size_t next = 0;
        bool started = false;
        bool append = false;
        bool namesTaken = false;
        QHash<QByteArray, QTreeWidgetItem *> rowOfName;
        qsizetype nextRemoved = 0;
        std::vector<FoundFile> changed;
        QList<QByteArray> removed;
        ListedFiles listed;
        bool failed = false;
    };
    std::deque<PendingRows> m_pending;
    // The rows of a preview, shown until the sorted rows come.
    std::vector<QTreeWidgetItem *> m_preview;
    QTimer *m_sliceTimer = nullptr;
    // The sort order the reading sorts its rows by.
    int m_readSortColumn = -1;
    bool m_readSortAscending = true;
    int m_readEventType = 0;
    quint64 m_job = 0;
    bool m_reading = false;
    // A change came while the folder was being read: read it once more.
    bool m_readAgain = false;
    bool m_waitNoteShown = false;
    QTimer *m_waitNoteTimer = nullptr;
};
