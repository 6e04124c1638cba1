#pragma once

#include <QImage>

class QPainter;

// Both bitmap controls draw their image with pure white (red, green and
// blue 255) as the transparent colour: the background stays where the image
// is pure white, every other pixel - even one step from white - is drawn
// opaque. A null image draws nothing.
void DrawBitmapTransparent(QPainter &painter, int x, int y, const QImage &bitmap);

// The image with its pure-white pixels made fully transparent and every other
// pixel fully opaque.
QImage WhiteAsTransparent(const QImage &bitmap);
