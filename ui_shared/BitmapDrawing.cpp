#include "ui_shared/BitmapDrawing.h"

#include <QPainter>

QImage WhiteAsTransparent(const QImage &bitmap)
{
    // The mask: 1 where the pixel is pure white, 0 elsewhere; the image keeps
    // its own colour where the mask is 0. Alpha of the source plays no part,
    // as a bitmap has none.
    QImage result = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < result.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(row));
        for (int column = 0; column < result.width(); ++column) {
            const QRgb pixel = line[column];
            line[column] = (qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255)
                               ? qRgba(0, 0, 0, 0)
                               : (pixel | 0xFF000000u);
        }
    }
    return result;
}

void DrawBitmapTransparent(QPainter &painter, int x, int y, const QImage &bitmap)
{
    if (bitmap.isNull())
        return;
    painter.drawImage(x, y, WhiteAsTransparent(bitmap));
}
