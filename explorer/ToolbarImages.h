#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

// The explorer's pictures, drawn in code: the toolbar buttons (a desktop
// theme icon where a fitting one exists, our own drawing otherwise), the
// language flags, the program icon and the about box's bitmap 129.

// Image sizes of the toolbars: 128 and 141 use 48 x 32, 134 uses 16 x 210.
constexpr QSize kToolbarImageSize(48, 32);
constexpr QSize kTransferImageSize(16, 210);

// The toolbar image of a command; a null icon for commands without one.
QIcon CommandIcon(int commandId);
// Our own drawing of a command's image, without the theme.
QImage DrawCommandImage(int commandId);

QImage DrawGermanFlag(const QSize &size);
QImage DrawEnglishFlag(const QSize &size);

// The program icon: the handheld reader.
QIcon ProgramIcon();
// Bitmap 129 of the about box: 128 x 128 on a pure white ground, which the
// bitmap control shows transparent.
QImage AboutBitmap();
