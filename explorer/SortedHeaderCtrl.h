#pragma once

#include <QHeaderView>
#include <QSet>

// The header of a sortable list: it remembers the sort column and direction
// and draws the sort column's label with an embossed triangle at its right
// end (pointing up for ascending, down for descending). A column that has
// been the sort column keeps being drawn by the same routine, without the
// triangle once another column is sorted.
class CSortedHeaderCtrl : public QHeaderView
{
    Q_OBJECT
public:
    explicit CSortedHeaderCtrl(QWidget *parent = nullptr);

    // Stores both values and redraws the header; answers the previous sort
    // column. -1 = no sort column.
    int SetSortState(int column, bool ascending);
    int GetSortColumn() const { return m_sortColumn; }
    bool IsSortAscending() const { return m_ascending; }
    // True for the columns that this header draws itself.
    bool IsOwnerDrawn(int column) const { return m_ownerDrawn.contains(column); }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    void DrawSortArrow(QPainter *painter, const QRect &rect, int space) const;

    int m_sortColumn = -1;
    bool m_ascending = true;
    QSet<int> m_ownerDrawn;
};
