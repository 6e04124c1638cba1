/*
 * Shows the device document's listing as rows of name, size and date, in the device's order. Each
 * row stores a pointer to a document-owned entry, and RowEntry checks that pointer against the
 * listing before any command uses it. Refills are posted as a WM_REFRESH_LIST event and handled in
 * event(). Delete, rename and firmware update run against the document here, while copying in both
 * directions and fetching for a drag are delegated to the m_copy callbacks. The document's idle
 * poll ticks on this view's timer. Drags out carry entry copies, and drops are taken from the
 * local list or as regular files from other programs.
 */
#include "explorer/KVExplorerView.h"

#include "explorer/DeviceFilesMimeData.h"
#include "explorer/ExplorerMessages.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/MainFrame.h"
#include "explorer/QelExplorerFrame.h"
#include "explorer/SortedHeaderCtrl.h"
#include "explorer/local/QelExplorerView.h"
#include "ui_shared/DeviceFailure.h"
#include "ui_shared/Profile.h"
#include "ui_shared/RenameDlg.h"
#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {
// The cursor's point within the drag image, 8 pixels in from its top-left corner.
constexpr QPoint kDragHotSpot(8, 8);
} // namespace

CKVExplorerView::CKVExplorerView(CDocument *document, QWidget *parent)
    : CSortedListView(parent)
    , m_document(document)
{
    setObjectName(QStringLiteral("KVExplorerView"));
    SetSettingsSection(kSectionDeviceList);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    // Local files may be dropped here (the drop handlers decide what is taken).
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDefaultDropAction(Qt::CopyAction);
    MapCommands();
    // Without a document the view registers nowhere and FillList returns early, so the list stays
    // empty.
    if (m_document) {
        m_document->AddView(this);
        // With each row's pointer cleared, RowEntry answers null for every row until the posted
        // refill rebuilds them.
        connect(m_document, &CDocument::ViewsUpdateRequested, this, [this] {
            // The entries the rows point to may be gone already.
            for (int row = 0; row < topLevelItemCount(); ++row)
                SetItemData(topLevelItem(row), nullptr);
            PostRefresh();
        });
        connect(m_document, &CDocument::InitialUpdateRequested, this, [this] { OnInitialUpdate(); });
    }
    // Runs once here, even without a document, so the header and widths exist; later runs come
    // from InitialUpdateRequested.
    OnInitialUpdate();
}

CKVExplorerView::~CKVExplorerView()
{
    SaveColumnWidths();
    if (m_document)
        m_document->RemoveView(this);
}

CKVExplorerDoc *CKVExplorerView::GetDocument() const
{
    // Null when there is no document or it is not the device document; every caller checks for
    // this.
    return qobject_cast<CKVExplorerDoc *>(m_document.data());
}

void CKVExplorerView::MapCommands()
{
    // These tests count rows, not listed entries: a row whose entry is gone still enables the
    // command, and the handler then finds nothing to do and returns.
    MapCommand(ID_DELETE_ENTRY, [this] { OnDeleteEntries(); },
               [this](CCmdUI &ui) { ui.Enable(!SelectedRows().isEmpty()); });
    MapCommand(ID_RENAME_ENTRY, [this] { OnRenameEntry(); },
               [this](CCmdUI &ui) { ui.Enable(SelectedRows().size() == 1); });
    // Enabled only for exactly one selected row whose entry is still listed and whose name ends in
    // .CRY.
    MapCommand(ID_FIRMWARE_UPDATE, [this] { RunContextCommand(ID_FIRMWARE_UPDATE); },
               [this](CCmdUI &ui) { ui.Enable(IsFirmwareFileName(SingleSelectedName())); });
    // Needs the copy callback, a link and at least one selected row.
    MapCommand(ID_COPY_FROM_DEVICE, [this] { OnCopyFromDevice(); }, [this](CCmdUI &ui) {
        const CKVExplorerDoc *document = GetDocument();
        ui.Enable(m_copy.copyFromDevice && document && document->IsConnected() && !SelectedRows().isEmpty());
    });
    MapCommand(ID_COPY_TO_DEVICE, [this] { OnCopyToDevice(); }, [this](CCmdUI &ui) {
        const CKVExplorerDoc *document = GetDocument();
        // localSelectionExists is tested for being set before it is called.
        ui.Enable(m_copy.copyToDevice && m_copy.localSelectionExists && document && document->IsConnected()
                  && m_copy.localSelectionExists());
    });
}

QString CKVExplorerView::SizeText(int size)
{
    if (size < 1024)
        return QStringLiteral("%1 Byte").arg(size);
    if (size <= 1048575)
        return QString::asprintf("%.1f KB", double(size) / 1024.0);
    return QString::asprintf("%.1f MB", double(size) / 1048576.0);
}

int CKVExplorerView::FittedWidth(int column, int width) const
{
    // The size and date columns have texts of a known form: a standard
    // width never cuts them or their header in a larger font.
    static const QString samples[] = {QString(), QStringLiteral("1023.9 KB"), QStringLiteral("00.00.0000 00:00")};
    // Only the size (1) and date (2) columns are fitted; the name column and any other index keep
    // the given width.
    if (column < 1 || column > 2)
        return width;
    // Focus-frame margin on both sides plus 4; for example a margin of 2 gives 2 * 3 + 4 = 10
    // pixels.
    const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 4;
    const int text = fontMetrics().horizontalAdvance(samples[column]) + padding;
    // The widest of the requested width, the sample text with padding, the header title and the
    // header's own hint.
    return std::max({width, text, HeaderTitleWidth(column), header()->sectionSizeHint(column)});
}

void CKVExplorerView::SetColumnWidths(int name, int size, int modified)
{
    // What the size and date columns need beyond their standard widths is
    // taken from the name column: the three together keep their standard
    // total, which the pane shows without a horizontal scroll bar.
    const int fittedSize = FittedWidth(1, size);
    const int fittedModified = FittedWidth(2, modified);
    // For example, if size fits at 82 instead of 70 and the date at 112 instead of 100, extra is
    // 24 and a requested name width of 170 becomes 146.
    const int extra = (fittedSize - size) + (fittedModified - modified);
    // The name column never drops below kMinimumNameWidth or its title, so in that case the total
    // exceeds the standard one.
    setColumnWidth(0, std::max({kMinimumNameWidth, HeaderTitleWidth(0), name - extra}));
    setColumnWidth(1, fittedSize);
    setColumnWidth(2, fittedModified);
}

void CKVExplorerView::SetColumnWidths800()
{
    SetColumnWidths(170, 70, 100);
}

void CKVExplorerView::SetColumnWidths1024()
{
    SetColumnWidths(220, 70, 100);
}

void CKVExplorerView::OnInitialUpdate()
{
    // Run again after every device choice: the columns keep the widths they
    // have (a standard size's or the user's); only the first run starts from
    // the stored ones.
    QList<int> widths;
    // The widths are collected before the columns are rebuilt, since rebuilding loses them.
    for (int column = 0; column < columnCount(); ++column)
        widths.append(columnWidth(column));
    clear();
    // Dropping all columns before setting the labels rebuilds the header with exactly three
    // columns.
    setColumnCount(0);
    setHeaderLabels({KVString(IDS_COLUMN_NAME), KVString(IDS_COLUMN_SIZE), KVString(IDS_COLUMN_MODIFIED)});
    headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    headerItem()->setTextAlignment(2, Qt::AlignLeft | Qt::AlignVCenter);
    // Columns keep their places here: one-click activation, full-row
    // selection and grid lines, without the base's header drag and drop.
    header()->setSectionsMovable(false);
    // A fitted baseline, then overwritten below by the kept widths or by whatever
    // RestoreColumnWidths sets.
    SetColumnWidths(105, 70, 85);
    // Three collected widths means an earlier run built the columns. On the first run a fresh
    // QTreeWidget has one column, so the stored widths are restored instead.
    if (widths.size() == 3) {
        for (int column = 0; column < 3; ++column)
            setColumnWidth(column, widths[column]);
    } else {
        RestoreColumnWidths();
        // A stored width never cuts a header or a size or date text.
        setColumnWidth(0, std::max(columnWidth(0), HeaderTitleWidth(0)));
        for (int column = 1; column < 3; ++column)
            setColumnWidth(column, FittedWidth(column, columnWidth(column)));
    }
    FillList();
}

// Posted rather than done at once, so the refill runs after the current handler returns; each post
// causes one refill.
void CKVExplorerView::PostRefresh()
{
    QCoreApplication::postEvent(this, new CExplorerMessage(WM_REFRESH_LIST));
}

void CKVExplorerView::FillList()
{
    clear();
    const CKVExplorerDoc *document = GetDocument();
    if (!document)
        return;
    QList<QTreeWidgetItem *> rows;
    for (const DeviceFileEntry *entry : document->Entries()) {
        auto *row = new QTreeWidgetItem;
        row->setText(0, entry->name);
        row->setText(1, SizeText(entry->size));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(2, entry->modified);
        // The row points into the document's entries, which the document owns and may free;
        // RowEntry validates the pointer before use.
        SetItemData(row, const_cast<DeviceFileEntry *>(entry));
        rows.append(row);
    }
    // Added in one call, in the order Entries returns them.
    addTopLevelItems(rows);
}

DeviceFileEntry *CKVExplorerView::RowEntry(int row) const
{
    // Until the refill after a delete or a new listing, a row may show an
    // entry that the document has freed: only a listed entry is answered.
    const QTreeWidgetItem *item = topLevelItem(row);
    const CKVExplorerDoc *document = GetDocument();
    auto *entry = item ? static_cast<DeviceFileEntry *>(ItemData(item)) : nullptr;
    return entry && document && document->IndexOfEntry(entry) >= 0 ? entry : nullptr;
}

void CKVExplorerView::OnColumnClick(int)
{
    // The device list shows the files in the device's own order; a sort
    // mark that moved while the rows stayed would only mislead.
}

// Ascending row numbers from a scan of every top-level row.
QList<int> CKVExplorerView::SelectedRows() const
{
    QList<int> rows;
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (topLevelItem(row)->isSelected())
            rows.append(row);
    return rows;
}

QList<DeviceFileEntry *> CKVExplorerView::SelectedEntries() const
{
    QList<DeviceFileEntry *> entries;
    for (int row : SelectedRows())
        if (DeviceFileEntry *entry = RowEntry(row))
            entries.append(entry);
    return entries;
}

// Empty when zero or several rows are selected, or when the one row's entry is no longer listed;
// IsFirmwareFileName then answers false.
QString CKVExplorerView::SingleSelectedName() const
{
    const QList<int> rows = SelectedRows();
    if (rows.size() != 1)
        return QString();
    const DeviceFileEntry *entry = RowEntry(rows.first());
    return entry ? entry->name : QString();
}

bool CKVExplorerView::IsFirmwareFileName(const QString &name)
{
    // dot > 0 rejects a name that is only an extension such as ".CRY"; "UPDATE.cry" passes, since
    // case is ignored.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && name.mid(dot + 1).compare(QLatin1String("CRY"), Qt::CaseInsensitive) == 0;
}

void CKVExplorerView::OnDeleteEntries()
{
    CKVExplorerDoc *document = GetDocument();
    if (!document)
        return;
    // Maps the selected rows to the document's current indexes, skipping rows whose entries are
    // gone; it is run again after the question.
    const auto selectedIndexes = [this, document] {
        QList<int> indexes;
        for (const DeviceFileEntry *entry : SelectedEntries())
            if (const int index = document->IndexOfEntry(entry); index >= 0)
                indexes.append(index);
        return indexes;
    };
    QList<int> indexes = selectedIndexes();
    if (indexes.isEmpty())
        return;
    // A single entry is named in the question; several are only counted.
    if (!ConfirmDelete(indexes.size() == 1 ? document->GetEntry(indexes.first())->name : QString(),
                       int(indexes.size())))
        return;
    // The listing may have changed while the question was open.
    indexes = selectedIndexes();
    // From the highest entry down, so that the lower ones keep their numbers.
    std::sort(indexes.begin(), indexes.end());
    QStringList failed;
    // Descending order: with indexes 2 and 5, entry 5 goes first, so index 2 still names the same
    // entry.
    for (auto index = indexes.crbegin(); index != indexes.crend(); ++index) {
        const DeviceFileEntry *entry = document->GetEntry(*index);
        if (!entry)
            continue;
        // The name is copied first because a successful delete drops the entry from the list.
        const QString name = entry->name;
        if (!document->DeleteEntry(*index))
            failed.prepend(name + QStringLiteral(": ") + DeviceFailureText(document->LastDeviceError()));
    }
    if (!failed.isEmpty()) {
        ShowMessageBox(this, KVString(IDS_DELETE_FAILED).arg(failed.join(QLatin1Char('\n'))), QMessageBox::Warning);
        // The device's own list, whatever it did.
        document->Refresh();
    }
    // Posted in every case, so no row is left pointing at a deleted entry.
    PostRefresh();
}

bool CKVExplorerView::ConfirmDelete(const QString &name, int count)
{
    // A stored 0 skips the question entirely.
    if (GetProfileInt(kSectionSettings, kKeyConfirmDeviceDelete, kDefaultConfirmDeviceDelete) == 0)
        return true;
    QMessageBox box(QMessageBox::Question, KVString(IDS_CONFIRM_DELETE_CAPTION),
                    count == 1 ? KVString(IDS_CONFIRM_DELETE_ONE).arg(name)
                               : KVString(IDS_CONFIRM_DELETE_MANY).arg(count),
                    QMessageBox::NoButton, window());
    box.setObjectName(QStringLiteral("ConfirmDeleteBox"));
    QPushButton *remove = box.addButton(KVString(IDS_DELETE_BUTTON), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("deleteButton"));
    QPushButton *cancel = box.addButton(KVString(IDS_BUTTON_CANCEL), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box.setDefaultButton(remove);
    box.setEscapeButton(cancel);
    auto *stopAsking = new QCheckBox(KVString(IDS_DONT_ASK_AGAIN), &box);
    stopAsking->setObjectName(QStringLiteral("dontAskAgain"));
    box.setCheckBox(stopAsking);
    box.exec();
    // Anything other than the Delete button, including Cancel or Escape, means no.
    if (box.clickedButton() != remove)
        return false;
    // The setting is written only when Delete was chosen, so ticking the box and then cancelling
    // keeps the question.
    if (stopAsking->isChecked())
        WriteProfileInt(kSectionSettings, kKeyConfirmDeviceDelete, 0);
    return true;
}

void CKVExplorerView::OnRenameEntry()
{
    CKVExplorerDoc *document = GetDocument();
    // Taken before the checks; a name left empty by a freed entry is caught when RowEntry returns
    // null below.
    const QString name = SingleSelectedName();
    if (!document || SelectedRows().size() != 1)
        return;
    // A copy: the listing may change while the dialog is open.
    const DeviceFileEntry *selected = RowEntry(SelectedRows().first());
    if (!selected)
        return;
    const DeviceFileEntry entry = *selected;
    CRenameDlg dialog(this);
    dialog.SetOldName(name);
    dialog.SetNewName(name);
    // A cancelled dialog shows no message; only an accepted name that the document could not apply
    // does.
    if (dialog.exec() == QDialog::Accepted && !document->RenameEntry(entry, dialog.NewName()))
        ShowMessageBox(this, KVString(IDS_RENAME_FAILED).arg(entry.name), QMessageBox::Warning);
    // Read again whatever happened, so the list shows what the device has.
    document->Refresh();
}

void CKVExplorerView::OnCopyFromDevice()
{
    const QList<DeviceFileEntry *> entries = SelectedEntries();
    const CKVExplorerDoc *document = GetDocument();
    // Repeats the enable conditions, so a call that skipped the update handler does nothing
    // without a selection, callback or link.
    if (entries.isEmpty() || !m_copy.copyFromDevice || !document || !document->IsConnected())
        return;
    m_copy.copyFromDevice(entries);
}

void CKVExplorerView::OnCopyToDevice()
{
    const CKVExplorerDoc *document = GetDocument();
    // Does nothing without the callback or a link; the callback itself decides which local files
    // are copied.
    if (m_copy.copyToDevice && document && document->IsConnected())
        m_copy.copyToDevice();
}

QMenu *CKVExplorerView::CreateContextMenu(QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    const int selected = int(SelectedRows().size());
    // Extract, Delete and Rename are always listed, enabled by how many rows are selected; each
    // action carries its id in its data.
    const struct {
        int id;
        bool enabled;
    } items[] = {
        {IDS_EXTRACT, selected > 0},
        {ID_DELETE_ENTRY, selected > 0},
        {ID_RENAME_ENTRY, selected == 1},
    };
    for (const auto &item : items) {
        // The item's text is the command's status text.
        QAction *action = menu->addAction(KVStatusText(unsigned(item.id)));
        action->setData(item.id);
        action->setEnabled(item.enabled);
        // The keys of the list, shown beside the items.
        if (item.id == ID_DELETE_ENTRY)
            action->setShortcut(QKeySequence(Qt::Key_Delete));
        else if (item.id == ID_RENAME_ENTRY)
            action->setShortcut(QKeySequence(Qt::Key_F2));
    }
    // Firmware update is added, enabled, only for a single listed .CRY file.
    if (IsFirmwareFileName(SingleSelectedName())) {
        QAction *action = menu->addAction(KVStatusText(ID_FIRMWARE_UPDATE));
        action->setData(int(ID_FIRMWARE_UPDATE));
    }
    return menu;
}

void CKVExplorerView::RunContextCommand(int id)
{
    switch (id) {
    case IDS_EXTRACT:
        // Through the main window, so extraction runs only when its copy command is enabled there.
        SendToMainWindow(ID_COPY_FROM_DEVICE);
        break;
    case ID_DELETE_ENTRY:
        OnDeleteEntries();
        break;
    case ID_RENAME_ENTRY:
        OnRenameEntry();
        break;
    case ID_FIRMWARE_UPDATE:
        if (CKVExplorerDoc *document = GetDocument()) {
            const QList<int> rows = SelectedRows();
            const DeviceFileEntry *entry = rows.size() == 1 ? RowEntry(rows.first()) : nullptr;
            // A copy of the entry is passed; on true (sent, or no link) the list is refilled,
            // because a sent update ends the connection.
            if (entry && document->StartFirmwareUpdate(DeviceFileEntry(*entry)))
                PostRefresh();
        }
        break;
    default:
        break;
    }
}

void CKVExplorerView::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is ignored so that keypad Delete and Enter act like the main keys.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Delete:
        if (modifiers == Qt::NoModifier) {
            OnDeleteEntries();
            event->accept();
            return;
        }
        break;
    case Qt::Key_F2:
        if (modifiers == Qt::NoModifier) {
            OnRenameEntry();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    // Return and Enter are consumed and do nothing, so the base view never acts on them.
    case Qt::Key_Enter:
        // A device file is not opened where it lies.
        event->accept();
        return;
    default:
        break;
    }
    CSortedListView::keyPressEvent(event);
}

void CKVExplorerView::SendToMainWindow(int id)
{
    // Like a menu item of the main window: a disabled command does not run.
    if (auto *frame = qobject_cast<CMainFrame *>(window()))
        frame->RouteEnabledCommand(id);
}

bool CKVExplorerView::event(QEvent *event)
{
    // The refill posted by PostRefresh arrives here; other events go to the base.
    if (event->type() == QEvent::Type(WM_REFRESH_LIST)) {
        FillList();
        return true;
    }
    return CSortedListView::event(event);
}

void CKVExplorerView::timerEvent(QTimerEvent *event)
{
    CKVExplorerDoc *document = GetDocument();
    // The document's idle poll uses this view's timer; ticks it does not claim go to the base.
    if (document && document->OnIdleTimer(event->timerId()))
        return;
    CSortedListView::timerEvent(event);
}

void CKVExplorerView::startDrag(Qt::DropActions)
{
    const QList<DeviceFileEntry *> entries = SelectedEntries();
    // No drag starts when no selected row still has a listed entry.
    if (entries.isEmpty())
        return;
    m_dragItem = currentIndex().row();
    if (!hasFocus())
        setFocus();
    const QPixmap image = CreateSelectionDragImage();
    // No drag starts without an image.
    if (image.isNull())
        return;

    QStringList names;
    QList<DeviceFileEntry> copies;
    for (const DeviceFileEntry *entry : entries) {
        names.append(entry->name);
        // Copies, not pointers: the fetch may run after a new listing has freed the entries.
        copies.append(*entry);
    }
    // Another program gets the files themselves, copied from the device
    // when it asks for them (the entries may be listed anew by then).
    CDeviceFilesMimeData::Fetch fetch;
    if (m_copy.fetchForDrag)
        fetch = [handler = m_copy.fetchForDrag, copies](const CDeviceFilesMimeData::Ready &ready) {
            handler(copies, ready);
        };
    auto *data = new CDeviceFilesMimeData(std::move(fetch));
    // The names, one per line as UTF-8, under the device entries format.
    data->setData(QString::fromLatin1(kDeviceEntriesMimeType), names.join(QLatin1Char('\n')).toUtf8());

    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(image);
    drag->setHotSpot(kDragHotSpot);
    m_dragging = true;
    m_dropRow = -1;
    // exec blocks until the drop ends, and m_dragging stays true the whole time.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    m_dragging = false;
    // A drop on the local list, or on any child of it, becomes the copy-from-device command.
    FinishDrag(drag->target());
}

bool CKVExplorerView::IsLocalFileList(const QObject *target) const
{
    const auto *frame = qobject_cast<const CMainFrame *>(window());
    const QWidget *local = frame && frame->GetLocalFrame() ? frame->GetLocalFrame()->GetFileListView() : nullptr;
    if (!local)
        return false;
    // Walks up the parent chain, so a drop on the list's viewport counts as well.
    for (const QObject *object = target; object; object = object->parent())
        if (object == local)
            return true;
    return false;
}

void CKVExplorerView::FinishDrag(const QObject *target)
{
    if (IsLocalFileList(target))
        SendToMainWindow(ID_COPY_FROM_DEVICE);
}

bool CKVExplorerView::AcceptsDrag(const QDropEvent *event) const
{
    const CKVExplorerDoc *document = GetDocument();
    // Nothing is taken without a link.
    if (!document || !document->IsConnected())
        return false;
    // From the local list view, only its local-files format is accepted.
    if (qobject_cast<const CQelExplorerView *>(event->source()))
        return event->mimeData()->hasFormat(QString::fromLatin1(kLocalFilesMimeType));
    // From another program (no source), only when the paths callback is set and at least one
    // regular file is named. Drags from any other widget here, including this list itself, are
    // refused.
    return !event->source() && m_copy.copyPathsToDevice && !ForeignLocalFiles(event).isEmpty();
}

QList<QByteArray> CKVExplorerView::ForeignLocalFiles(const QDropEvent *event) const
{
    QList<QByteArray> paths;
    if (event->source() || !event->mimeData()->hasUrls())
        return paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        // Skips non-file URLs and those that name a host other than localhost.
        if (!url.isLocalFile() || (!url.host().isEmpty() && url.host() != QLatin1String("localhost")))
            continue;
        // The path's bytes as the URL carries them: percent-encoded bytes
        // that are no UTF-8 still name the file.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        struct stat st {};
        // Only paths that exist now and are regular files; folders and missing paths are left out.
        if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            paths.append(path);
    }
    return paths;
}

void CKVExplorerView::dragEnterEvent(QDragEnterEvent *event)
{
    if (AcceptsDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CKVExplorerView::dragMoveEvent(QDragMoveEvent *event)
{
    if (AcceptsDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CKVExplorerView::dropEvent(QDropEvent *event)
{
    if (!AcceptsDrag(event)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Files of the local list: its drag ends with the copy command.
    if (event->source())
        return;
    // Another program waits for the drop to finish: the job runs afterwards.
    const QList<QByteArray> paths = ForeignLocalFiles(event);
    // The paths are captured by value, and the callback is checked again when the job runs.
    QTimer::singleShot(0, this, [this, paths] {
        if (m_copy.copyPathsToDevice)
            m_copy.copyPathsToDevice(paths);
    });
}
