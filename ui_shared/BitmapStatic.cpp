/*
 * Shows one image in a frame, sized to the image and drawn at the frame's content corner. The
 * image is drawn either as it is or with pure white made see-through.
 */
#include "ui_shared/BitmapStatic.h"

#include "ui_shared/BitmapDrawing.h"

#include <QPainter>

CBitmapStatic::CBitmapStatic(QWidget *parent)
    : QFrame(parent)
{
}

void CBitmapStatic::SetBitmap(const QImage &bitmap)
{
    m_bitmap = bitmap;
    // The size hint follows the image, so layouts must be told to ask again.
    updateGeometry();
    update();
}

void CBitmapStatic::SetTransparentDrawing(bool on)
{
    m_transparent = on;
    update();
}

QSize CBitmapStatic::sizeHint() const
{
    return m_bitmap.isNull() ? QFrame::sizeHint() : m_bitmap.size();
}

void CBitmapStatic::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    if (m_transparent)
        DrawBitmapTransparent(painter, area.left(), area.top(), m_bitmap);
    else if (!m_bitmap.isNull())
        painter.drawImage(area.topLeft(), m_bitmap);
}
