/*
 * Draws the product pictures in code with QPainter instead of loading image files.
 * DrawHandheldReader places every shape as a fraction of the target rectangle, so one drawing
 * works at any size. The two flag functions paint onto a transparent canvas from Canvas, so the
 * area around the flag rectangle stays see-through. AboutBitmap draws the reader onto an opaque
 * white 128 x 128 image instead.
 */
#include "ui_shared/ProductImages.h"

#include <QColor>
#include <QPainter>
#include <QPen>

namespace {

// Premultiplied ARGB is the format QPainter draws into fastest. The fill is required because a new
// QImage's pixels are uninitialised, and unfilled corners would show noise.
QImage Canvas(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

// The handheld reader, drawn into rect.
void DrawHandheldReader(QPainter &p, const QRectF &rect)
{
    const qreal w = rect.width(), h = rect.height();
    // The body spans 22% to 68% of the width, which leaves the right third for the radio waves.
    // For the about box's rect (4, 4, 120, 120) the body is (30.4, 18.4, 55.2, 98.4).
    const QRectF body(rect.left() + w * 0.22, rect.top() + h * 0.12, w * 0.46, h * 0.82);
    // The outline scales with the width but is never thinner than 1 pixel. At width 120 it is 2.5.
    p.setPen(QPen(QColor(30, 30, 30), qMax<qreal>(1, w / 48)));
    p.setBrush(QColor(70, 80, 95));
    p.drawRoundedRect(body, w * 0.06, w * 0.06);
    const QRectF screen(body.left() + body.width() * 0.14, body.top() + body.height() * 0.1,
                        body.width() * 0.72, body.height() * 0.36);
    p.setBrush(QColor(150, 215, 140));
    p.drawRect(screen);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 215, 225));
    // The keypad is 3 x 3 circles, each 16% of the body width across. Columns start at 17%, 42%
    // and 67% of the body width, so the last one ends at 83%. Rows start at 56%, 69% and 82% of
    // the body height, below the screen, which ends at 46%.
    const qreal key = body.width() * 0.16;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            p.drawEllipse(QRectF(body.left() + body.width() * (0.17 + column * 0.25),
                                 body.top() + body.height() * (0.56 + row * 0.13), key, key));
    // Radio waves to the right of the reader.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(200, 60, 40), qMax<qreal>(1.2, w / 40), Qt::SolidLine, Qt::RoundCap));
    // The wave centre sits just right of the body, a quarter of the way down it, level with the
    // screen.
    const QPointF centre(body.right() + w * 0.02, body.top() + body.height() * 0.25);
    for (int i = 1; i <= 3; ++i) {
        // The radii are 7%, 14% and 21% of the width. Qt measures angles in sixteenths of a
        // degree, counter-clockwise from three o'clock, so each arc is a quarter circle from 45
        // degrees below to 45 degrees above the horizontal, opening to the right. At width 120 the
        // centre is at x 88 and the largest arc reaches x 113.2.
        const qreal r = w * 0.07 * i;
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
}

QImage DrawGermanFlag(const QSize &size)
{
    QImage image = Canvas(size);
    QPainter p(&image);
    // The flag fills the middle 80% of the width and 70% of the height. A 32 x 24 image gets the
    // flag rectangle (3.2, 3.6, 25.6, 16.8).
    const QRectF flag(size.width() * 0.1, size.height() * 0.15, size.width() * 0.8, size.height() * 0.7);
    const qreal stripe = flag.height() / 3;
    p.fillRect(QRectF(flag.left(), flag.top(), flag.width(), stripe), QColor(0, 0, 0));
    p.fillRect(QRectF(flag.left(), flag.top() + stripe, flag.width(), stripe), QColor(221, 0, 0));
    // The last stripe takes whatever height remains, so the three stripes always add up to exactly
    // the flag height.
    p.fillRect(QRectF(flag.left(), flag.top() + 2 * stripe, flag.width(), flag.height() - 2 * stripe),
               QColor(255, 206, 0));
    p.setPen(QPen(QColor(90, 90, 90), 1));
    // Shrinking by one pixel keeps the 1-pixel outline's right and bottom edges inside the flag
    // rectangle.
    p.drawRect(flag.adjusted(0, 0, -1, -1));
    return image;
}

QImage DrawEnglishFlag(const QSize &size)
{
    QImage image = Canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF flag(size.width() * 0.1, size.height() * 0.15, size.width() * 0.8, size.height() * 0.7);
    const QColor blue(1, 33, 105), red(200, 16, 46);
    // The clip keeps the thick diagonal lines and their pen caps from spilling outside the flag.
    // restore() lifts the clip before the border is drawn.
    p.save();
    p.setClipRect(flag);
    p.fillRect(flag, blue);
    // For a 32 x 24 image the flag is 16.8 high, so one unit is 0.56.
    const qreal unit = flag.height() / 30.0; // the flag is 60 x 30 units
    // White saltire, then the red one narrowed inside it.
    p.setPen(QPen(Qt::white, 6 * unit));
    p.drawLine(flag.topLeft(), flag.bottomRight());
    p.drawLine(flag.bottomLeft(), flag.topRight());
    p.setPen(QPen(red, 2 * unit));
    p.drawLine(flag.topLeft(), flag.bottomRight());
    p.drawLine(flag.bottomLeft(), flag.topRight());
    // White cross with the red cross on it.
    const QPointF c = flag.center();
    // The crosses are drawn after the saltires so they cover them at the centre. The red cross is
    // 6 units wide on a white one 10 units wide, which leaves a 2-unit white edge on each side.
    p.fillRect(QRectF(flag.left(), c.y() - 5 * unit, flag.width(), 10 * unit), Qt::white);
    p.fillRect(QRectF(c.x() - 5 * unit, flag.top(), 10 * unit, flag.height()), Qt::white);
    p.fillRect(QRectF(flag.left(), c.y() - 3 * unit, flag.width(), 6 * unit), red);
    p.fillRect(QRectF(c.x() - 3 * unit, flag.top(), 6 * unit, flag.height()), red);
    p.restore();
    // Antialiasing is switched off again so the 1-pixel border stays sharp, as on the German flag.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(flag.adjusted(0, 0, -1, -1));
    return image;
}

QImage AboutBitmap()
{
    // RGB32 has no alpha channel, so the picture is fully opaque. The reader is drawn 4 pixels in
    // from every edge.
    QImage image(128, 128, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // No antialiasing: blended edge pixels would be near-white, and only pure
    // white is transparent, so they would show as a light seam.
    DrawHandheldReader(p, QRectF(4, 4, 120, 120));
    // Painting is ended explicitly so the painter is no longer active on image when it is
    // returned.
    p.end();
    return image;
}
