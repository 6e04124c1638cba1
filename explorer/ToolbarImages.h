#pragma once

#include "ui_shared/ProductImages.h"

#include <QIcon>
#include <QImage>
#include <QRect>
#include <QSize>

// The explorer's pictures, drawn in code: the toolbar buttons (a desktop
// theme icon where a fitting one exists, our own drawing otherwise) and the
// program icon. The flags and the about box's bitmap are shared
// (ProductImages.h).

// Image sizes of the toolbars: 128 and 141 use 48 x 32, 134 uses 16 x 210.
constexpr QSize kToolbarImageSize(48, 32);
// The part of a toolbar image that holds its drawing; the rest is margin.
constexpr QRect kCompactImagePart(4, 0, 40, 32);
constexpr QSize kTransferImageSize(16, 210);

// The toolbar image of a command; a null icon for commands without one.
QIcon CommandIcon(int commandId);
// Our own drawing of a command's image, without the theme.
QImage DrawCommandImage(int commandId);

// The program icon: the handheld reader.
QIcon ProgramIcon();