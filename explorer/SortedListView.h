#pragma once

#include <QPixmap>
#include <QString>
#include <QTreeWidget>

class QMenu;
class CSortedHeaderCtrl;

// The common base of the explorer's two file lists: a list in report form
// (rows and columns) whose column headers sort the rows when clicked, whose
// header marks the sort column and direction, and which keeps its column
// widths and sort order in the settings store under the section that the
// derived view names ("ColumnWidths" as "%d," per column, "SortOrder" as
// +/-(column + 1)). It also draws the drag image of a selection.
//
// The base does not know what the rows are: each row may carry a pointer to
// a record of the derived view (SetItemData), and the derived view orders
// two records in CompareItems. It opens the rows' context menu (right click
// on a row, the menu key, Shift+F10); the derived view makes the menu and
// runs the chosen command.
class CSortedListView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit CSortedListView(QWidget *parent = nullptr);
    ~CSortedListView() override;

    CSortedHeaderCtrl *Header() const { return m_header; }

    // The section of "ColumnWidths" and "SortOrder"; empty: widths are
    // neither read nor written.
    void SetSettingsSection(const QString &name) { m_settingsSection = name; }
    QString SettingsSection() const { return m_settingsSection; }

    // Orders two rows' records for the ascending direction: negative when
    // the first goes before the second, 0 when equal, positive when after.
    // The base answers 0 for every pair, so the order stays as it is.
    virtual int CompareItems(void *data1, void *data2) const;

    // Marks the sort column in the header and reorders the rows.
    void SortByColumn(int column, bool ascending);
    // Sorts again by the header's column and direction (after a refill).
    void Resort();

    void RestoreColumnWidths();
    void ApplyStoredColumnWidth(int column);
    int ReadStoredColumnWidth(int column) const;
    // A column narrower than 50 pixels is fitted to its content and header
    // text, and held between 50 and 300 pixels.
    void AutoSizeColumn(int column);
    void SaveColumnWidths();
    void RestoreSortOrder();
    void SaveSortOrder();

    // The image of all selected rows, each as the list draws it, inside a
    // raised frame on a transparent ground; null without a selection. offset
    // receives the cursor position relative to the image's top left.
    QPixmap CreateSelectionDragImage(QPoint *offset = nullptr) const;

    // The context menu of the selection with its enable states; the caller
    // owns it. The base has none.
    virtual QMenu *CreateContextMenu(QWidget *parent) const;
    // Runs a context menu item's command.
    virtual void RunContextCommand(int id);
    // Right click at pos (viewport coordinates): false when it was not on a
    // row (no menu); otherwise the menu runs and its chosen command with it.
    bool ShowContextMenu(const QPoint &pos);
    // The menu key or Shift+F10: the context menu at the current row.
    bool ShowContextMenuAtCurrentRow();

    // The width a column needs to show its header text whole beside the
    // sort mark (two spaces either side of the text, six for the mark).
    int HeaderTitleWidth(int column) const;

    static void SetItemData(QTreeWidgetItem *item, void *data);
    static void *ItemData(const QTreeWidgetItem *item);

    static constexpr int kMinimumAutoWidth = 50;
    static constexpr int kMaximumAutoWidth = 300;

protected:
    // A column header was clicked: the sort column again reverses the
    // direction, another column sorts ascending.
    virtual void OnColumnClick(int column);
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The menu key and Shift+F10 open the context menu at the current row.
    void keyPressEvent(QKeyEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect SelectionBounds() const;

    CSortedHeaderCtrl *m_header = nullptr;
    QString m_settingsSection;
    bool m_widthsChanged = false;
};
