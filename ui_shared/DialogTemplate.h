#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

// One control of a dialog template and its rectangle in dialog units.
struct TemplateControl {
    QWidget *widget;
    QRect units;
};

// Places the controls of a dialog template on dialog and gives the dialog the
// template's size, converting dialog units with the dialog's font. Where a
// text would not fit its rectangle (a longer translation, a larger font) the
// whole template is stretched evenly in that direction, so that no text is
// clipped and the controls keep their arrangement. Lists and name edits count
// with their entries and text of the moment: placing again after they change
// widens the dialog for a long name.
void PlaceTemplate(QWidget *dialog, const QSize &templateUnits, const QList<TemplateControl> &controls);
