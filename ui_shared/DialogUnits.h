#pragma once

#include <QFont>
#include <QSize>

// Dialog templates give sizes in dialog units: a quarter of the dialog
// font's average character width horizontally, an eighth of its height
// vertically.
QSize DialogUnitsToPixels(const QSize &units, const QFont &dialogFont);
