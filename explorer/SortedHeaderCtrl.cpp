/*
 * Header for sortable lists that takes over the painting of each column that has ever been set as
 * the sort column. SetSortState records the column and direction and adds the column to the
 * owner-drawn set, which never shrinks. paintSection lets the style draw only the empty button
 * face of such a section, then draws the label itself and, for the current sort column, calls
 * DrawSortArrow to place the triangle in a margin measured in spaces at the right.
 */
#include "explorer/SortedHeaderCtrl.h"

#include <QPainter>
#include <QStyleOptionHeader>

CSortedHeaderCtrl::CSortedHeaderCtrl(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
}

int CSortedHeaderCtrl::SetSortState(int column, bool ascending)
{
    const int previous = m_sortColumn;
    m_sortColumn = column;
    m_ascending = ascending;
    // -1 clears the sort column without marking any section.
    if (column >= 0)
        m_ownerDrawn.insert(column);
    viewport()->update();
    return previous;
}

void CSortedHeaderCtrl::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!m_ownerDrawn.contains(logicalIndex) || !rect.isValid()) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }

    // The platform's button face for the section, then our own label.
    QStyleOptionHeader option;
    initStyleOptionForIndex(&option, logicalIndex);
    option.rect = rect;
    // Text, icon and the style's own sort indicator are removed, so that the style paints only the
    // face.
    option.text.clear();
    option.icon = QIcon();
    option.sortIndicator = QStyleOptionHeader::None;
    painter->save();
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
    painter->restore();

    const int space = painter->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    const QString text = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString()
                                 : QString();
    const int format = model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole).toInt() : 0;

    QRect textRect = rect;
    if (option.state & QStyle::State_Sunken)  // the button is pressed
        textRect.adjust(1, 2, 1, 0);
    // Two spaces of margin on each side; the sort column gives up six more on the right for the
    // arrow, which is why HeaderTitleWidth in the list counts ten spaces in all.
    textRect.adjust(2 * space, 0, -2 * space, 0);
    const bool sortColumn = logicalIndex == m_sortColumn;
    if (sortColumn)
        textRect.adjust(0, 0, -6 * space, 0);

    Qt::Alignment alignment = Qt::AlignVCenter;
    // Centred alignment wins over right; anything else is drawn left-aligned.
    if (format & Qt::AlignHCenter)
        alignment |= Qt::AlignHCenter;
    else if (format & Qt::AlignRight)
        alignment |= Qt::AlignRight;
    else
        alignment |= Qt::AlignLeft;

    painter->save();
    painter->setClipRect(rect);
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(textRect, int(alignment) | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, qMax(0, textRect.width())));
    if (sortColumn)
        DrawSortArrow(painter, rect, space);
    painter->restore();
}

void CSortedHeaderCtrl::DrawSortArrow(QPainter *painter, const QRect &rect, int s) const
{
    // R and B are the right and bottom edges (one past the last pixel); the
    // light lines catch the light from the top left, the dark ones are the
    // shadow.
    const int R = rect.x() + rect.width();
    const int B = rect.y() + rect.height();
    const int T = rect.y();
    const QPen light(palette().color(QPalette::Light), 1);
    const QPen dark(palette().color(QPalette::Shadow), 1);
    // With a space of 4 pixels and a right edge R of 100, the triangle spans x 78 to 88 with its
    // apex at x 84. Antialiasing is off so the one-pixel edges stay sharp; paintSection's restore
    // undoes this hint and the pens set here.
    painter->setRenderHint(QPainter::Antialiasing, false);
    // On the flat, light header faces of today's styles the two edges alone
    // hardly show: the triangle gets a dark face between them.
    const QPolygon face = m_ascending
        ? QPolygon({QPoint(R - 4 * s, T + 2 * s - 1), QPoint(R - 3 * s, B - 2 * s), QPoint(R - 5 * s - 1, B - 2 * s)})
        : QPolygon({QPoint(R - 5 * s - 1, T + 2 * s - 1), QPoint(R - 3 * s, T + 2 * s - 1), QPoint(R - 4 * s - 1, B - 2 * s)});
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette().color(QPalette::Dark));
    painter->drawPolygon(face);
    painter->setBrush(Qt::NoBrush);
    // Ascending: apex at the top, with a light right edge and base and a dark left edge.
    if (m_ascending) {
        painter->setPen(light);
        painter->drawLine(QPoint(R - 4 * s, T + 2 * s - 1), QPoint(R - 3 * s, B - 2 * s));
        painter->drawLine(QPoint(R - 3 * s, B - 2 * s), QPoint(R - 5 * s - 2, B - 2 * s));
        painter->setPen(dark);
        painter->drawLine(QPoint(R - 5 * s - 1, B - 2 * s - 1), QPoint(R - 4 * s, T + 2 * s - 2));
    } else {
        // Descending: base at the top, with a light right edge and a dark left edge and top.
        painter->setPen(light);
        painter->drawLine(QPoint(R - 3 * s, T + 2 * s - 1), QPoint(R - 4 * s - 1, B - 2 * s + 1));
        painter->setPen(dark);
        painter->drawLine(QPoint(R - 4 * s - 1, B - 2 * s), QPoint(R - 5 * s - 1, T + 2 * s - 1));
        painter->drawLine(QPoint(R - 5 * s - 1, T + 2 * s - 1), QPoint(R - 3 * s, T + 2 * s - 1));
    }
}
