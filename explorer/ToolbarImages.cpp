#include "explorer/ToolbarImages.h"

#include "explorer/ExplorerResources.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

QImage Canvas(const QSize &size, const QColor &ground = Qt::transparent)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    return image;
}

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
    p.drawRoundedRect(QRectF(6, 12, 36, 16), 2, 2);
    QFont font;
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(90, 60, 0));
    p.drawText(QRectF(6, 12, 36, 16), Qt::AlignCenter, word);
    return image;
}

// The handheld reader, drawn into rect.
void Reader(QPainter &p, const QRectF &rect)
{
    const qreal w = rect.width(), h = rect.height();
    const QRectF body(rect.left() + w * 0.22, rect.top() + h * 0.12, w * 0.46, h * 0.82);
    p.setPen(QPen(QColor(30, 30, 30), qMax<qreal>(1, w / 48)));
    p.setBrush(QColor(70, 80, 95));
    p.drawRoundedRect(body, w * 0.06, w * 0.06);
    const QRectF screen(body.left() + body.width() * 0.14, body.top() + body.height() * 0.1,
                        body.width() * 0.72, body.height() * 0.36);
    p.setBrush(QColor(150, 215, 140));
    p.drawRect(screen);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 215, 225));
    const qreal key = body.width() * 0.16;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            p.drawEllipse(QRectF(body.left() + body.width() * (0.17 + column * 0.25),
                                 body.top() + body.height() * (0.56 + row * 0.13), key, key));
    // Radio waves to the right of the reader.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(200, 60, 40), qMax<qreal>(1.2, w / 40), Qt::SolidLine, Qt::RoundCap));
    const QPointF centre(body.right() + w * 0.02, body.top() + body.height() * 0.25);
    for (int i = 1; i <= 3; ++i) {
        const qreal r = w * 0.07 * i;
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
}

QImage RoundSign(const QString &sign, const QColor &colour)
{
    QImage image = Canvas(kToolbarImageSize);
    QPainter p(&image);
    Prepare(p);
    p.setPen(QPen(colour.darker(130), 1));
    p.setBrush(colour);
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
    p.drawRect(QRectF(8, 4, 16, 25));
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QRectF(19, 15, 3, 3));
    // The arrow out of the door.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 40, 40));
    QPolygonF arrow;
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
    p.drawRect(QRectF(6, 4, 36, 5));
    // A diagonal double arrow.
    p.setPen(QPen(QColor(30, 30, 30), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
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
    Reader(p, QRectF(0, 0, 32, 32));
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
    const QRectF bar(1, 2, kTransferImageSize.width() - 2, kTransferImageSize.height() - 4);
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(colour);
    p.drawRoundedRect(bar, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const qreal mid = kTransferImageSize.height() / 2.0;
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

QImage DrawGermanFlag(const QSize &size)
{
    QImage image = Canvas(size);
    QPainter p(&image);
    const QRectF flag(size.width() * 0.1, size.height() * 0.15, size.width() * 0.8, size.height() * 0.7);
    const qreal stripe = flag.height() / 3;
    p.fillRect(QRectF(flag.left(), flag.top(), flag.width(), stripe), QColor(0, 0, 0));
    p.fillRect(QRectF(flag.left(), flag.top() + stripe, flag.width(), stripe), QColor(221, 0, 0));
    p.fillRect(QRectF(flag.left(), flag.top() + 2 * stripe, flag.width(), flag.height() - 2 * stripe),
               QColor(255, 206, 0));
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.drawRect(flag.adjusted(0, 0, -1, -1));
    return image;
}

QImage DrawEnglishFlag(const QSize &size)
{
    QImage image = Canvas(size);
    QPainter p(&image);
    Prepare(p);
    const QRectF flag(size.width() * 0.1, size.height() * 0.15, size.width() * 0.8, size.height() * 0.7);
    const QColor blue(1, 33, 105), red(200, 16, 46);
    p.save();
    p.setClipRect(flag);
    p.fillRect(flag, blue);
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
    p.fillRect(QRectF(flag.left(), c.y() - 5 * unit, flag.width(), 10 * unit), Qt::white);
    p.fillRect(QRectF(c.x() - 5 * unit, flag.top(), 10 * unit, flag.height()), Qt::white);
    p.fillRect(QRectF(flag.left(), c.y() - 3 * unit, flag.width(), 6 * unit), red);
    p.fillRect(QRectF(c.x() - 3 * unit, flag.top(), 6 * unit, flag.height()), red);
    p.restore();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(flag.adjusted(0, 0, -1, -1));
    return image;
}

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
    const QImage own = DrawCommandImage(commandId);
    if (own.isNull())
        return QIcon();
    QIcon fallback(QPixmap::fromImage(own));
    // The connect button shows the link's state in its picture too.
    if (commandId == ID_CONNECT)
        fallback.addPixmap(QPixmap::fromImage(ConnectImage(true)), QIcon::Normal, QIcon::On);
    const QString theme = ThemeName(commandId);
    return theme.isEmpty() ? fallback : QIcon::fromTheme(theme, fallback);
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64, 128}) {
        QImage image = Canvas(QSize(side, side));
        QPainter p(&image);
        Prepare(p);
        Reader(p, QRectF(0, 0, side, side));
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QImage AboutBitmap()
{
    QImage image(128, 128, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // No antialiasing: blended edge pixels would be near-white, and only pure
    // white is transparent, so they would show as a light seam.
    Reader(p, QRectF(4, 4, 120, 120));
    p.end();
    return image;
}
