/*
 * Draws every toolbar picture in code with QPainter on transparent ARGB canvases and wraps the
 * pictures as icons. DrawCommandImage maps a command id to one of the drawing helpers below, or to
 * the shared flag drawings, and gives a null image for any other id. CommandIcon turns that
 * drawing into a fallback icon and, for ids that ThemeName names, asks the desktop theme first.
 * The helpers' coordinates assume kToolbarImageSize (48 x 32); only the transfer bars use
 * kTransferImageSize. ProgramIcon paints the reader at five sizes into one icon.
 */
#include "explorer/ToolbarImages.h"

#include "explorer/ExplorerResources.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

// Each picture starts on a premultiplied ARGB canvas filled with ground; the default transparent
// ground lets the toolbar's own background show around the drawing.
QImage Canvas(const QSize &size, const QColor &ground = Qt::transparent)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    return image;
}

// Every helper calls this right after opening its painter, before drawing anything, so shapes and
// text get smooth edges.
void Prepare(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

const QColor kOutline(60, 60, 60);
const QColor kFolderBack(222, 170, 40);
const QColor kFolderFront(250, 205, 85);
const QColor kBlue(40, 100, 190);

// A folder with a short word on its front.
QImage Folder(const QString &word)
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(kOutline, 1));
    QPainterPath back;
    back.moveTo(6, 6);
    back.lineTo(18, 6);
    back.lineTo(21, 9);
    back.lineTo(42, 9);
    back.lineTo(42, 28);
    back.lineTo(6, 28);
    back.closeSubpath();
    p.setBrush(kFolderBack);
    p.drawPath(back);
    p.setBrush(kFolderFront);
    // The back runs from y 6 to 28 and the front from y 12 to 28, so the front hides the back's
    // lower part and leaves its top strip and the tab (x 18 to 21) in view.
    p.drawRoundedRect(QRectF(6, 12, 36, 16), 2, 2);
    QFont font;
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(90, 60, 0));
    p.drawText(QRectF(6, 12, 36, 16), Qt::AlignCenter, word);
    return image;
}

QImage RoundSign(const QString &sign, const QColor &colour)
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(colour.darker(130), 1));
    p.setBrush(colour);
    // The circle is 26 pixels across from x 11, so its centre is at x 24, the middle of the
    // 48-pixel width; darker(130) gives the outline a shade darker than the fill.
    p.drawEllipse(QRectF(11, 3, 26, 26));
    QFont font;
    font.setPixelSize(19);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(11, 3, 26, 26), Qt::AlignCenter, sign);
    return image;
}

QImage ExitImage()
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(150, 100, 60));
    // The door is 16 x 25 at (8, 4), with the knob near its right edge at (19, 15).
    p.drawRect(QRectF(8, 4, 16, 25));
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QRectF(19, 15, 3, 3));
    // The arrow out of the door.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 40, 40));
    QPolygonF arrow;
    // The shaft runs from x 26 to 34 between y 13 and 20; the head reaches x 43 with its tip at y
    // 16.5, halfway between the shaft's edges: (13 + 20) / 2.
    arrow << QPointF(26, 13) << QPointF(34, 13) << QPointF(34, 8) << QPointF(43, 16.5) << QPointF(34, 25)
          << QPointF(34, 20) << QPointF(26, 20);
    p.drawPolygon(arrow);
    return image;
}

QImage SizeImage()
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6, 4, 36, 24));
    p.setBrush(kBlue);
    // A title strip 5 pixels high across the top of the 36 x 24 window.
    p.drawRect(QRectF(6, 4, 36, 5));
    // A diagonal double arrow.
    p.setPen(QPen(QColor(30, 30, 30), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The corner polylines end on the line's two ends, (14, 25) and (34, 12), so together they
    // form the two arrowheads.
    p.drawLine(QPointF(14, 25), QPointF(34, 12));
    p.drawPolyline(QPolygonF() << QPointF(14, 19) << QPointF(14, 25) << QPointF(20, 25));
    p.drawPolyline(QPolygonF() << QPointF(28, 12) << QPointF(34, 12) << QPointF(34, 18));
    return image;
}

QImage ImageConverterImage()
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(170, 215, 245));
    // A small picture: sky, then the sun and a green hill drawn without outline; the arrow to its
    // right spans x 29 to 42.
    p.drawRect(QRectF(4, 5, 24, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 40));
    p.drawEllipse(QRectF(19, 8, 6, 6));
    p.setBrush(QColor(60, 140, 60));
    p.drawPolygon(QPolygonF() << QPointF(5, 24) << QPointF(13, 13) << QPointF(21, 24));
    // Arrow into the reader's display format.
    p.setBrush(kBlue);
    p.drawPolygon(QPolygonF() << QPointF(29, 14) << QPointF(35, 14) << QPointF(35, 10) << QPointF(42, 16.5)
                              << QPointF(35, 23) << QPointF(35, 19) << QPointF(29, 19));
    return image;
}

QImage KeyImage()
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(QColor(120, 90, 10), 1.2));
    p.setBrush(QColor(235, 190, 50));
    p.drawEllipse(QRectF(6, 8, 16, 16));
    p.drawRect(QRectF(21, 14, 20, 4));
    p.drawRect(QRectF(33, 18, 3, 5));
    p.drawRect(QRectF(38, 18, 3, 6));
    p.setBrush(Qt::white);
    // The white hole is drawn last, so it sits on top of the 16-pixel ring; the shaft and two
    // teeth of 5 and 6 pixels hang to the right.
    p.drawEllipse(QRectF(10, 13, 6, 6));
    return image;
}

QImage ManualImage(const QString &letter)
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::white);
    QPolygonF page;
    page << QPointF(12, 3) << QPointF(30, 3) << QPointF(37, 10) << QPointF(37, 29) << QPointF(12, 29);
    // The polygon cuts the page's top right corner from (30, 3) to (37, 10); the polyline that
    // follows draws the folded flap.
    p.drawPolygon(page);
    p.drawPolyline(QPolygonF() << QPointF(30, 3) << QPointF(30, 10) << QPointF(37, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawRect(QRectF(9, 17, 22, 9));
    QFont font;
    font.setPixelSize(8);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(9, 17, 22, 9), Qt::AlignCenter, QStringLiteral("PDF"));
    // The same bold font is reused with only its pixel size raised, for the letter above the red
    // band.
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(kBlue);
    p.drawText(QRectF(14, 4, 15, 12), Qt::AlignCenter, letter);
    return image;
}

QImage SearchImage()
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    // The reader fills the left 32 x 32; the handle is drawn before the lens (x 24 to 39, y 8 to
    // 23) so the lens's half-transparent white (alpha 170) lies over the handle's start at (37,
    // 21).
    DrawHandheldReader(p, QRectF(0, 0, 32, 32));
    p.setPen(QPen(QColor(40, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(37, 21), QPointF(44, 29));
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(QRectF(24, 8, 15, 15));
    return image;
}

// Cable into a plug and its socket: apart and grey while not connected,
// plugged in and green while connected.
QImage ConnectImage(bool connected)
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    // shift moves the cable end, the plug and its pins 5 pixels left when apart: the pins end at x
    // 26 when connected and at 21 otherwise, while the socket always starts at x 28.
    const qreal shift = connected ? 0 : -5;
    p.setPen(QPen(QColor(40, 40, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3, 16), QPointF(12 + shift, 16));
    p.drawLine(QPointF(36, 16), QPointF(45, 16));
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(90, 90, 100));
    p.drawRoundedRect(QRectF(12 + shift, 9, 10, 14), 2, 2);
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(QRectF(22 + shift, 11, 4, 3));
    p.drawRect(QRectF(22 + shift, 18, 4, 3));
    p.setBrush(connected ? QColor(40, 170, 60) : QColor(150, 150, 150));
    p.drawRoundedRect(QRectF(28, 8, 9, 16), 2, 2);
    return image;
}

// A tall narrow bar with arrows; pointing left copies into the local pane,
// pointing right into the device.
QImage TransferImage(bool left)
{
    QImage image = Canvas(kTransferImageSize);
    QPainter p(&image);
    Prepare(p);
    const QColor colour = left ? QColor(40, 140, 70) : kBlue;
    // One pixel margin left and right and two at top and bottom: a 14 x 206 bar on the 16 x 210
    // canvas.
    const QRectF bar(1, 2, kTransferImageSize.width() - 2, kTransferImageSize.height() - 4);
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(colour);
    p.drawRoundedRect(bar, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const qreal mid = kTransferImageSize.height() / 2.0;
    // mid is 105, so the three heads point at y 41, 105 and 169; each is 9 wide (x 3.5 to 12.5)
    // and 14 tall.
    for (qreal offset : {-64.0, 0.0, 64.0}) {
        const qreal y = mid + offset;
        QPolygonF head;
        if (left)
            head << QPointF(3.5, y) << QPointF(12.5, y - 7) << QPointF(12.5, y + 7);
        else
            head << QPointF(12.5, y) << QPointF(3.5, y - 7) << QPointF(3.5, y + 7);
        p.drawPolygon(head);
    }
    return image;
}

// The desktop theme's icon name for a command; an empty name makes CommandIcon use our drawing
// alone.
QString ThemeName(int commandId)
{
    switch (commandId) {
    case ID_APP_EXIT:
        return QStringLiteral("application-exit");
    case ID_STANDARD_SIZE:
        return QStringLiteral("zoom-fit-best");
    case ID_IMAGE_CONVERTER:
        return QStringLiteral("image-x-generic");
    case ID_TAGSMITH:
        return QStringLiteral("dialog-password");
    case ID_HELP:
        return QStringLiteral("help-browser");
    case ID_APP_ABOUT:
        return QStringLiteral("help-about");
    case ID_SELECT_DEVICE:
        return QStringLiteral("system-search");
    default:
        // Folders, flags, manuals and the transfer bars need our own
        // pictures: no theme icon tells them apart.
        return QString();
    }
}

} // namespace

// Ids with no case here get a null image, and CommandIcon turns that into a null icon.
QImage DrawCommandImage(int commandId)
{
    switch (commandId) {
    case ID_APP_EXIT:
        return ExitImage();
    case ID_STANDARD_SIZE:
        return SizeImage();
    case ID_IMAGE_CONVERTER:
        return ImageConverterImage();
    case ID_TAGSMITH:
        return KeyImage();
    case ID_BASIC_HELP:
        return ManualImage(QStringLiteral("B"));
    case ID_HELP:
        return RoundSign(QStringLiteral("?"), kBlue);
    case ID_APP_ABOUT:
        return RoundSign(QStringLiteral("i"), QColor(60, 150, 200));
    case ID_LANGUAGE_GERMAN:
        // The flags come from the shared drawings at the toolbar size.
        return DrawGermanFlag(kToolbarImageSize);
    case ID_LANGUAGE_ENGLISH:
        return DrawEnglishFlag(kToolbarImageSize);
    case ID_SELECT_DEVICE:
        return SearchImage();
    case ID_CONNECT:
        return ConnectImage(false);
    case ID_FOLDER_APPLICATION:
        return Folder(QStringLiteral("App"));
    case ID_FOLDER_LOG:
        return Folder(QStringLiteral("Log"));
    case ID_FOLDER_SYSTEM:
        return Folder(QStringLiteral("Sys"));
    case ID_FOLDER_SETUP:
        return Folder(QStringLiteral("Set"));
    case ID_COPY_FROM_DEVICE:
        return TransferImage(true);
    case ID_COPY_TO_DEVICE:
        return TransferImage(false);
    default:
        return QImage();
    }
}

QIcon CommandIcon(int commandId)
{
    // Our drawing is looked at first: an id without one gets a null icon even if ThemeName named
    // it.
    const QImage own = DrawCommandImage(commandId);
    if (own.isNull())
        return QIcon();
    // The drawing becomes the icon's Normal/Off pixmap; for ID_CONNECT the connected drawing is
    // added for the On state, so a checkable button shows it while checked.
    QIcon fallback(QPixmap::fromImage(own));
    // The connect button shows the link's state in its picture too.
    if (commandId == ID_CONNECT)
        fallback.addPixmap(QPixmap::fromImage(ConnectImage(true)), QIcon::Normal, QIcon::On);
    const QString theme = ThemeName(commandId);
    // QIcon::fromTheme gives back fallback when the theme lacks the name. ID_CONNECT has no theme
    // name, so its On pixmap is always kept.
    return theme.isEmpty() ? fallback : QIcon::fromTheme(theme, fallback);
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64, 128}) {
        QImage image = Canvas(QSize(side, side));
        QPainter p(&image);
        Prepare(p);
        DrawHandheldReader(p, QRectF(0, 0, side, side));
        // The painter must end before fromImage copies the canvas, so the picture is complete in
        // each added pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
