#pragma once

#include <QImage>
#include <QPushButton>

// A push button that shows only a bitmap, centred, with pure white as the
// transparent colour. The bitmap moves 2 pixels right and down while the
// button is pressed.
class CTransparentButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CTransparentButton(QWidget *parent = nullptr);

    // Loads the bitmap from a file or Qt resource path; false when it cannot
    // be read (the button then shows no bitmap).
    bool LoadButtonBitmap(const QString &path);
    void SetButtonBitmap(const QImage &bitmap);
    QImage ButtonBitmap() const { return m_bitmap; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_bitmap;
};
