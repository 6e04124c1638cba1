#pragma once

#include <QFrame>
#include <QImage>

// A static picture. With transparent drawing on, pure white pixels of the
// image show the background (see DrawBitmapTransparent).
class CBitmapStatic : public QFrame
{
    Q_OBJECT
public:
    explicit CBitmapStatic(QWidget *parent = nullptr);

    void SetBitmap(const QImage &bitmap);
    QImage Bitmap() const { return m_bitmap; }
    void SetTransparentDrawing(bool on);
    bool TransparentDrawing() const { return m_transparent; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_bitmap;
    bool m_transparent = false;
};
