/*
 * Converts dialog units to pixels from one font's letter width and line height, the base that
 * PlaceTemplate and message windows size by.
 */
#include "ui_shared/DialogUnits.h"

#include <QFontMetrics>

QSize DialogUnitsToPixels(const QSize &units, const QFont &dialogFont)
{
    const QFontMetrics metrics(dialogFont);
    // The average width of the 52 Latin letters, rounded.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters/26 is twice the average width; adding one and halving rounds it, so 364 px gives 14,
    // then 7.
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = metrics.height();
    return QSize(units.width() * baseX / 4, units.height() * baseY / 8);
}
