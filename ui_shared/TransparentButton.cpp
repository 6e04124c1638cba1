/*
 * Paints a push button as its style's bevel with the bitmap centred on top, drawn through
 * DrawBitmapTransparent, plus a focus frame inset 4 pixels while the button has focus. The text
 * and icon are cleared from the style option, so only the bitmap shows.
 */
#include "ui_shared/TransparentButton.h"

#include "ui_shared/BitmapDrawing.h"

#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

CTransparentButton::CTransparentButton(QWidget *parent)
    : QPushButton(parent)
{
}

bool CTransparentButton::LoadButtonBitmap(const QString &path)
{
    QImage bitmap(path);
    SetButtonBitmap(bitmap);
    return !bitmap.isNull();
}

void CTransparentButton::SetButtonBitmap(const QImage &bitmap)
{
    m_bitmap = bitmap;
    updateGeometry();
    update();
}

QSize CTransparentButton::sizeHint() const
{
    // Adds 6 pixels of margin on each side of the bitmap for the bevel and the focus frame.
    return m_bitmap.isNull() ? QPushButton::sizeHint() : m_bitmap.size() + QSize(12, 12);
}

void CTransparentButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    QRect area = rect();
    if (isDown())
        area.translate(2, 2);
    // Centre the bitmap: shrink the area by half the difference on each side.
    const int dx = (area.width() - m_bitmap.width()) / 2;
    const int dy = (area.height() - m_bitmap.height()) / 2;
    // For example, a 40-pixel-wide area and a 28-pixel-wide bitmap give dx 6, so the bitmap's left
    // edge sits at x 6, or 8 while the button is pressed.
    area.adjust(dx, dy, -dx, -dy);
    DrawBitmapTransparent(painter, area.left(), area.top(), m_bitmap);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(4, 4, -4, -4);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
