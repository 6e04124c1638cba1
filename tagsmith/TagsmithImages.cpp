/*
 * Draws the program icon and the info button's picture into transparent images with QPainter.
 * TagsmithIcon paints the card-and-key picture at five sizes, so each size is drawn rather than
 * scaled. InfoIcon paints one 32-pixel "i" as the fallback for the theme's about icon.
 */
#include "tagsmith/TagsmithImages.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

QImage Canvas(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // Only the painted shapes end up opaque.
    image.fill(Qt::transparent);
    return image;
}

void DrawTagAndKey(QPainter &p, qreal side)
{
    // Shapes are laid out on a 32-unit grid. With side 16, u is 0.5, so the card is 11 by 8 pixels
    // at (1, 1.5).
    const qreal u = side / 32.0;
    p.setRenderHint(QPainter::Antialiasing);
    // The transponder card with its antenna loop.
    p.setPen(QPen(QColor(40, 70, 120), qMax<qreal>(1, u)));
    p.setBrush(QColor(120, 170, 230));
    p.drawRoundedRect(QRectF(2 * u, 3 * u, 22 * u, 16 * u), 2 * u, 2 * u);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(230, 240, 255), qMax<qreal>(1, u)));
    p.drawRoundedRect(QRectF(5 * u, 6 * u, 16 * u, 10 * u), 2 * u, 2 * u);
    // The key across its corner.
    p.setPen(QPen(QColor(120, 90, 10), qMax<qreal>(1, u)));
    p.setBrush(QColor(235, 190, 50));
    // The key's bow, then the shaft and two bits; the white circle below is the hole in the bow.
    p.drawEllipse(QRectF(9 * u, 15 * u, 11 * u, 11 * u));
    p.drawRect(QRectF(19 * u, 19 * u, 12 * u, 3 * u));
    p.drawRect(QRectF(26 * u, 22 * u, 2 * u, 4 * u));
    p.drawRect(QRectF(29 * u, 22 * u, 2 * u, 5 * u));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(12 * u, 18.5 * u, 4 * u, 4 * u));
}

} // namespace

QIcon TagsmithIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64, 128}) {
        QImage image = Canvas(side);
        QPainter p(&image);
        DrawTagAndKey(p, side);
        // The painter must end before the image is turned into a pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon InfoIcon()
{
    QImage image = Canvas(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 110, 160), 1));
    p.setBrush(QColor(60, 150, 200));
    p.drawEllipse(QRectF(3, 3, 26, 26));
    QFont font;
    font.setPixelSize(19);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("i"));
    p.end();
    // The theme's icon is preferred; the drawn picture is used only when the theme has none.
    return QIcon::fromTheme(QStringLiteral("help-about"), QIcon(QPixmap::fromImage(image)));
}
