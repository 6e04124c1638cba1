#include "ui_shared/DialogTemplate.h"

#include "ui_shared/DialogUnits.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Beyond this many average characters a list entry or an edit's text may be
// cut: the dialog does not grow without end for one long name.
constexpr int kLongestShownText = 60;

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
        // An edit for a few characters shows all of them, another its text
        // of the moment: its size hint is room for 17 "x" plus frame and
        // margins.
        const QFontMetrics metrics = edit->fontMetrics();
        const int text = edit->maxLength() < 32 ? metrics.horizontalAdvance(EditSample(edit))
                         : edit->echoMode() == QLineEdit::Normal
                             ? std::min(metrics.horizontalAdvance(edit->text()), kLongestShownText * metrics.averageCharWidth())
                             : 0;
        const int width = text > 0 ? text + edit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x')) : 0;
        return {width, edit->sizeHint().height()};
    }
    if (auto *list = qobject_cast<QListWidget *>(widget)) {
        // A list shows its longest entry whole beside its scroll bar.
        int widest = 0;
        for (int row = 0; row < list->count(); ++row)
            widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->item(row)->text()));
        if (widest == 0)
            return {};
        widest = std::min(widest, kLongestShownText * list->fontMetrics().averageCharWidth());
        const int frame = 2 * list->frameWidth();
        const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 2;
        return {widest + frame + scrollBar + margins, 0};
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
