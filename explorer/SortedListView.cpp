/*
 * A QTreeWidget used as a flat sortable list with grid lines, the custom-drawn sort header, stored
 * column widths and sort order, drag images and context menus. Each row carries an opaque pointer
 * in column 0 under kItemDataRole, and SortByColumn orders rows by passing those pointers to
 * CompareItems. The base CompareItems, CreateContextMenu and RunContextCommand compare every pair
 * equal, build no menu and run nothing. Widths and sort order go to the section in
 * m_settingsSection; widths are also saved whenever the user finishes dragging a column divider.
 */
#include "explorer/SortedListView.h"

#include "explorer/DeviceFileEntry.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/SortedHeaderCtrl.h"
#include "ui_shared/Profile.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <qdrawutil.h>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QStyledItemDelegate>

#include <algorithm>
#include <memory>

namespace {
constexpr int kItemDataRole = Qt::UserRole + 1;
// The menu opens up and left of the cursor by this much.
constexpr QPoint kMenuOffset(8, 8);

// Rows one pixel taller than their text, so that the grid line below a row
// never covers an underscore or a descender of its text.
class CGridRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 1);
    }
};
} // namespace

CSortedListView::CSortedListView(QWidget *parent)
    : QTreeWidget(parent)
{
    m_header = new CSortedHeaderCtrl(this);
    setHeader(m_header);
    m_header->setSectionsClickable(true);
    m_header->setSectionsMovable(true);
    m_header->setStretchLastSection(false);
    m_header->setSortIndicatorShown(false);
    m_header->setHighlightSections(false);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The filter sees mouse releases on the header, so eventFilter can save widths once a divider
    // drag ends.
    m_header->viewport()->installEventFilter(this);
    connect(m_header, &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
    // Each resize step only sets the flag; saving waits for the release.
    connect(m_header, &QHeaderView::sectionResized, this, [this] { m_widthsChanged = true; });

    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setItemDelegate(new CGridRowDelegate(this));
    // The list sorts itself through OnColumnClick. setSortingEnabled(false)
    // also turns the header's clickable flag off, so it comes first.
    setSortingEnabled(false);
    m_header->setSectionsClickable(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

CSortedListView::~CSortedListView()
{
    SaveColumnWidths();
}

int CSortedListView::CompareItems(void *, void *) const
{
    // Equal for every pair, so SortByColumn finds the rows already ordered and leaves them as they
    // are.
    return 0;
}

void CSortedListView::SetItemData(QTreeWidgetItem *item, void *data)
{
    // The pointer is stored as an integer in column 0's data; a row without it reads back as a
    // null pointer.
    item->setData(0, kItemDataRole, QVariant::fromValue(quintptr(data)));
}

void *CSortedListView::ItemData(const QTreeWidgetItem *item)
{
    return reinterpret_cast<void *>(item->data(0, kItemDataRole).value<quintptr>());
}

void CSortedListView::OnColumnClick(int column)
{
    // Clicking the sort column again flips its direction, and another column starts ascending:
    // column 2 ascending, clicked, becomes descending, then ascending again.
    const bool ascending = column == m_header->GetSortColumn() ? !m_header->IsSortAscending() : true;
    SortByColumn(column, ascending);
}

void CSortedListView::SortByColumn(int column, bool ascending)
{
    // The header takes the new state even when the rows turn out to be already ordered.
    m_header->SetSortState(column, ascending);

    const auto before = [this](QTreeWidgetItem *a, QTreeWidgetItem *b) {
        return CompareItems(ItemData(a), ItemData(b)) < 0;
    };
    QList<QTreeWidgetItem *> items;
    items.reserve(topLevelItemCount());
    for (int i = 0; i < topLevelItemCount(); ++i)
        items.append(topLevelItem(i));
    // Rows that compare equal keep their order; an ordered list is left alone.
    if (std::is_sorted(items.begin(), items.end(), before))
        return;

    // takeChildren drops the rows' selection and current row, so both are saved before and put
    // back after; NoUpdate sets the current row without touching the selection.
    const QList<QTreeWidgetItem *> selected = selectedItems();
    QTreeWidgetItem *current = currentItem();
    items = invisibleRootItem()->takeChildren();
    std::stable_sort(items.begin(), items.end(), before);
    addTopLevelItems(items);
    if (current)
        setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem *item : selected)
        item->setSelected(true);
}

void CSortedListView::Resort()
{
    // Sorts again by the header's stored column and direction.
    SortByColumn(m_header->GetSortColumn(), m_header->IsSortAscending());
}

int CSortedListView::HeaderTitleWidth(int column) const
{
    const QFontMetrics metrics = header()->fontMetrics();
    // Ten spaces match paintSection's margins: two on the left, and two plus six for the arrow on
    // the right.
    const QString title = model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // One pixel more for the pressed header, whose text moves right.
    return metrics.horizontalAdvance(title) + 10 * metrics.horizontalAdvance(QLatin1Char(' ')) + 2;
}

void CSortedListView::RestoreColumnWidths()
{
    // Without a settings section the widths stay as they are.
    if (m_settingsSection.isEmpty())
        return;
    for (int i = 0; i < m_header->count(); ++i)
        ApplyStoredColumnWidth(i);
}

void CSortedListView::ApplyStoredColumnWidth(int column)
{
    const int width = ReadStoredColumnWidth(column);
    // A stored width below kMinimumAutoWidth falls back to an automatic width.
    if (width >= kMinimumAutoWidth)
        setColumnWidth(column, width);
    else
        AutoSizeColumn(column);
}

int CSortedListView::ReadStoredColumnWidth(int column) const
{
    // A text with commas that some other writer left unquoted comes back
    // as a list: join it again.
    const QVariant value = QSettings().value(m_settingsSection + QLatin1Char('/') + kKeyColumnWidths);
    const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                   : value.toString();
    // Widths are stored by logical column in one text; an index past the last field reads an empty
    // field.
    const QStringList fields = text.split(QLatin1Char(','));
    return LeadingDecimalValue(fields.value(column).toLatin1().constData());
}

void CSortedListView::AutoSizeColumn(int column)
{
    const int current = columnWidth(column);
    // Columns that already have a usable width keep it.
    if (current >= kMinimumAutoWidth)
        return;
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    const int content = sizeHintForColumn(column);
    const int withHeader = std::max(content, m_header->sectionSizeHint(column));
    // The widest of the current width, the cell contents and the header title, clamped to the
    // automatic range; repainting is off while measuring and then goes back to its previous state.
    const int widest = std::max({current, content, withHeader});
    setColumnWidth(column, std::clamp(widest, kMinimumAutoWidth, kMaximumAutoWidth));
    setUpdatesEnabled(updates);
}

void CSortedListView::SaveColumnWidths()
{
    if (m_settingsSection.isEmpty())
        return;
    QString text;
    for (int i = 0; i < m_header->count(); ++i)
        text += QString::number(columnWidth(i)) + QLatin1Char(',');
    WriteProfileString(m_settingsSection, kKeyColumnWidths, text);
}

void CSortedListView::RestoreSortOrder()
{
    // The order is stored as a signed 1-based column: 3 restores column 2 ascending, -1 column 0
    // descending, and 0 changes nothing.
    const int order = GetProfileInt(m_settingsSection, kKeySortOrder, 0);
    if (order > 0)
        SortByColumn(order - 1, true);
    else if (order < 0)
        SortByColumn(-order - 1, false);
}

void CSortedListView::SaveSortOrder()
{
    // With no sort column (-1) this stores 0, which RestoreSortOrder ignores.
    const int column = m_header->GetSortColumn() + 1;
    WriteProfileInt(m_settingsSection, kKeySortOrder, m_header->IsSortAscending() ? column : -column);
}

QRect CSortedListView::SelectionBounds() const
{
    QRect bounds;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (!topLevelItem(row)->isSelected())
            continue;
        for (int column = 0; column < columnCount(); ++column)
            if (!isColumnHidden(column))
                bounds |= visualRect(model()->index(row, column));
    }
    return bounds;
}

QPixmap CSortedListView::CreateSelectionDragImage(QPoint *offset) const
{
    const QRect bounds = SelectionBounds();
    if (bounds.isEmpty())
        return QPixmap();
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels and then given its ratio, so it paints at logical size
    // on high-density screens.
    QPixmap image(bounds.size() * ratio);
    // A pixmap that cannot be allocated also yields a null result.
    if (image.isNull())
        return QPixmap();
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    // Raised outside, sunken inside: a bump around the whole image.
    qDrawShadeRect(&painter, QRect(QPoint(0, 0), bounds.size()), palette(), false, 1, 0);
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (!topLevelItem(row)->isSelected())
            continue;
        for (int column = 0; column < columnCount(); ++column) {
            if (isColumnHidden(column))
                continue;
            const QModelIndex index = model()->index(row, column);
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            // Cells are moved from viewport coordinates to the image's origin and drawn without
            // selection, focus or hover highlight.
            option.rect = visualRect(index).translated(-bounds.topLeft());
            option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
    painter.end();

    if (offset)
        *offset = viewport()->mapFromGlobal(QCursor::pos()) - bounds.topLeft();
    return image;
}

void CSortedListView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QTreeWidget::drawRow(painter, option, index);
    // Grid lines: below the row and at the right edge of every column.
    painter->save();
    painter->setPen(palette().color(QPalette::Midlight));
    const QRect row = option.rect;
    painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    for (int visual = 0; visual < m_header->count(); ++visual) {
        const int logical = m_header->logicalIndex(visual);
        if (m_header->isSectionHidden(logical))
            continue;
        // The right edge of each visible section in visual order, so moved columns get their lines
        // in the right place and hidden ones get none.
        const int x = m_header->sectionViewportPosition(logical) + m_header->sectionSize(logical) - 1;
        painter->drawLine(x, row.top(), x, row.bottom());
    }
    painter->restore();
}

bool CSortedListView::eventFilter(QObject *watched, QEvent *event)
{
    // The user let go of a column divider: keep the widths.
    if (watched == m_header->viewport() && event->type() == QEvent::MouseButtonRelease && m_widthsChanged) {
        // The flag is cleared first, so a later click without resizing saves nothing.
        m_widthsChanged = false;
        SaveColumnWidths();
    }
    return QTreeWidget::eventFilter(watched, event);
}

QMenu *CSortedListView::CreateContextMenu(QWidget *) const
{
    return nullptr;
}

void CSortedListView::RunContextCommand(int)
{
}

bool CSortedListView::ShowContextMenu(const QPoint &pos)
{
    // With no row under the point there is no menu, and the result is false.
    if (!itemAt(pos))
        return false;
    std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    if (!menu)
        return false;
    // The chosen action's data holds the command id; dismissing the menu gives 0, and nothing
    // runs.
    QAction *chosen = menu->exec(viewport()->mapToGlobal(pos) - kMenuOffset);
    const int id = chosen ? chosen->data().toInt() : 0;
    // The menu is destroyed before the command runs.
    menu.reset();
    if (id != 0)
        RunContextCommand(id);
    // True whenever a menu was shown, whether or not anything was chosen.
    return true;
}

bool CSortedListView::ShowContextMenuAtCurrentRow()
{
    QTreeWidgetItem *row = currentItem();
    // The current row counts only when it is selected; otherwise the first selected row is used.
    if (!row || !row->isSelected()) {
        const QList<QTreeWidgetItem *> selected = selectedItems();
        row = selected.isEmpty() ? nullptr : selected.first();
    }
    if (!row)
        return false;
    scrollToItem(row);
    const QRect rect = visualItemRect(row);
    // Where a click would have opened it: inside the row, the offset the
    // menu moves by still inside the list.
    return ShowContextMenu(QPoint(rect.left() + 2 * kMenuOffset.x(), rect.center().y()));
}

void CSortedListView::contextMenuEvent(QContextMenuEvent *event)
{
    // A keyboard request opens at the current row rather than at the mouse position; the event is
    // accepted in both cases, even when no menu opened.
    if (event->reason() == QContextMenuEvent::Keyboard)
        ShowContextMenuAtCurrentRow();
    else
        ShowContextMenu(viewport()->mapFromGlobal(event->globalPos()));
    event->accept();
}

void CSortedListView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) || event->key() == Qt::Key_Menu) {
        ShowContextMenuAtCurrentRow();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
