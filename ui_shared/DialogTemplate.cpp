#include "ui_shared/DialogTemplate.h"

#include "ui_shared/DialogUnits.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QWidget>

#include <cmath>

namespace {

// The widest text of maxLength characters that edit can show.
QString EditSample(const QLineEdit *edit)
{
    if (edit->echoMode() == QLineEdit::Password || edit->echoMode() == QLineEdit::PasswordEchoOnEdit)
        return QString(edit->maxLength(),
                       QChar(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit)));
    return QString(edit->maxLength(), QLatin1Char('W'));
}

// The size a control needs to show its text whole; an empty size for
// controls without a text of their own (lists, plain edits).
QSize NeededSize(QWidget *widget)
{
    if (auto *group = qobject_cast<QGroupBox *>(widget)) {
        const QFontMetrics metrics(group->font());
        // The title sits inside the frame with a character's room either side.
        return {metrics.horizontalAdvance(group->title()) + 4 * metrics.averageCharWidth(), metrics.height() * 2};
    }
    if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLabel *>(widget))
        return widget->sizeHint();
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        // An edit for a few characters shows all of them: its size hint is
        // room for 17 "x" plus frame and margins.
        const int width = edit->maxLength() < 32 ? edit->fontMetrics().horizontalAdvance(EditSample(edit))
                                                       + edit->sizeHint().width()
                                                       - 17 * edit->fontMetrics().horizontalAdvance(QLatin1Char('x'))
                                                 : 0;
        return {width, edit->sizeHint().height()};
    }
    return {};
}

} // namespace

void PlaceTemplate(QWidget *dialog, const QSize &templateUnits, const QList<TemplateControl> &controls)
{
    // Pixels per 100 dialog units, from the dialog font's base units.
    const QSize per100 = DialogUnitsToPixels(QSize(100, 100), dialog->font());
    double scaleX = 1.0;
    double scaleY = 1.0;
    for (const TemplateControl &control : controls) {
        const QSize needed = NeededSize(control.widget);
        const double width = control.units.width() * per100.width() / 100.0;
        const double height = control.units.height() * per100.height() / 100.0;
        if (needed.width() > 0 && width > 0)
            scaleX = std::max(scaleX, needed.width() / width);
        if (needed.height() > 0 && height > 0)
            scaleY = std::max(scaleY, needed.height() / height);
    }
    const auto px = [&](int units, int per, double scale) { return int(std::ceil(units * per / 100.0 * scale)); };
    for (const TemplateControl &control : controls) {
        const QRect &u = control.units;
        const int left = px(u.left(), per100.width(), scaleX);
        const int top = px(u.top(), per100.height(), scaleY);
        const int right = px(u.left() + u.width(), per100.width(), scaleX);
        const int bottom = px(u.top() + u.height(), per100.height(), scaleY);
        control.widget->setGeometry(left, top, right - left, bottom - top);
    }
    dialog->setFixedSize(px(templateUnits.width(), per100.width(), scaleX),
                         px(templateUnits.height(), per100.height(), scaleY));
}
