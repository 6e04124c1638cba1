#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>

class QPainter;

// Pictures both programs show, drawn in code: the handheld reader of the
// product family, the language flags and the about box's bitmap 129.

// The handheld reader with its radio waves, drawn into rect.
void DrawHandheldReader(QPainter &painter, const QRectF &rect);

// A flag centred in an image of size on a transparent ground.
QImage DrawGermanFlag(const QSize &size);
QImage DrawEnglishFlag(const QSize &size);

// Bitmap 129 of the about box: 128 x 128 on a pure white ground, which the
// bitmap control shows transparent.
QImage AboutBitmap();
