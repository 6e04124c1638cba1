#pragma once

#include "explorer/CmdTarget.h"
#include "explorer/SortedListView.h"

#include <QList>
#include <QPointer>

#include <functional>

class CDocument;
class CKVExplorerDoc;
class QMenu;
struct DeviceFileEntry;

// The mime type of device entries dragged out of the device list.
inline constexpr char kDeviceEntriesMimeType[] = "application/x-kv-device-entries";


// The device file list: one row per entry of the document's current device
// folder, in the device's order until the user sorts it by a column (name,
// size, modification date). Delete,
// rename, copy and the firmware update through its context menu and
// commands; device files can be dragged onto the local file list, and into
// other programs, which get local copies fetched on demand. It carries
// the document's idle timer. It never talks to the device itself.
class CKVExplorerView : public CSortedListView, public CCmdTarget
{
    Q_OBJECT
public:
    // The copy commands' handlers, set by the transfer side: without them the
    // two copy commands stay disabled.
    struct CopyHandlers {
        // 32790: the selected device entries into the local folder shown.
        std::function<void(const QList<DeviceFileEntry *> &entries)> copyFromDevice;
        // 32786: whether the local file list has a selected file, and the
        // copy of those files into the device.
        std::function<bool()> localSelectionExists;
        std::function<void()> copyToDevice;
        // Local files dropped from another program (their paths).
        std::function<void(const QList<QByteArray> &paths)> copyPathsToDevice;
        // Device files dragged to another program: local copies of them,
        // made when that program asks for the files; ready gets their
        // paths (none when the copy failed or was cancelled).
        std::function<void(const QList<DeviceFileEntry> &entries,
                           const std::function<void(const QList<QByteArray> &paths)> &ready)>
            fetchForDrag;
    };

    explicit CKVExplorerView(CDocument *document, QWidget *parent = nullptr);
    ~CKVExplorerView() override;

    // The document when it is the explorer's device session, else none.
    CKVExplorerDoc *GetDocument() const;

    void SetCopyHandlers(CopyHandlers handlers) { m_copy = std::move(handlers); }

    // "%d Byte" below 1024, "%.1f KB" up to 1048575, "%.1f MB" from 1048576.
    static QString SizeText(int size);

    // Columns 170, 70, 100 / 220, 70, 100; the size and date columns are
    // widened where the font needs more room for their texts (FittedWidth),
    // and the name column gives that room up, down to kMinimumNameWidth.
    void SetColumnWidths800();
    void SetColumnWidths1024();

    // Rebuilds the columns: name, size, modified; then the stored widths.
    void OnInitialUpdate();
    // WM_REFRESH_LIST: the rows again from the document's entries.
    void FillList();

    // The entries of the selected rows, in row order.
    QList<DeviceFileEntry *> SelectedEntries() const;
    // The entry a row shows (its item data).
    DeviceFileEntry *RowEntry(int row) const;

    // The name of the selected entry when exactly one row is selected.
    QString SingleSelectedName() const;
    // Selected row numbers, ascending.
    QList<int> SelectedRows() const;

    void OnDeleteEntries();
    void OnRenameEntry();
    void OnCopyFromDevice();
    void OnCopyToDevice();

    // The context menu of the selection: its items with their enable state.
    // The caller owns the menu.
    QMenu *CreateContextMenu(QWidget *parent) const override;
    void RunContextCommand(int id) override;

    // A drag of the selection ended over target: over the local file list
    // the selected device files are copied there (command 32790).
    void FinishDrag(const QObject *target);
    // True for the main window's local file list or a part of it: the one
    // place where a drag of device files copies them.
    bool IsLocalFileList(const QObject *target) const;

    static constexpr int kMinimumNameWidth = 100;

    static bool IsFirmwareFileName(const QString &name);
    // width, or more for column 1 or 2 when its texts or header need it.
    int FittedWidth(int column, int width) const;

protected:
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    // Delete deletes the selection, F2 renames; Enter does nothing on a
    // device file.
    void keyPressEvent(QKeyEvent *event) override;
    void OnColumnClick(int column) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void MapCommands();
    // Asks before count device files (name: the one) are deleted, unless
    // the user switched the question off; true to go ahead.
    bool ConfirmDelete(const QString &name, int count);
    void PostRefresh();
    void SendToMainWindow(int id);
    void SetColumnWidths(int name, int size, int modified);
    // What a drag over the list brings: local files of the local list (the
    // list there starts the copy when the drag ends), or local files of
    // another program, which this list copies into the device.
    bool AcceptsDrag(const QDropEvent *event) const;
    QList<QByteArray> ForeignLocalFiles(const QDropEvent *event) const;

    QPointer<CDocument> m_document;
    CopyHandlers m_copy;
    // The drag in progress.
    bool m_dragging = false;
    int m_dragItem = -1;
    int m_dropRow = -1;
};
