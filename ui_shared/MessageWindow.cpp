/*
 * Shows short-lived, frameless, topmost messages that do not take focus, each a CLabel inside a
 * raised panel. The text length picks one of three template sizes, and a timer closes the window
 * after its duration. The window is placed relative to its owner, or to the primary screen when
 * there is none. Windows of the default style are recorded through QPointers, so
 * CloseAllMessageWindows and OpenMessageWindows see only live ones. The key writer style is always
 * centred on the screen without an owner, deletes itself on close and is never recorded.
 */
#include "ui_shared/MessageWindow.h"

#include "ui_shared/DialogUnits.h"
#include "ui_shared/Label.h"
#include "ui_shared/StringTable.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <qdrawutil.h>

#include <algorithm>

namespace {

constexpr int kBorder = 2;
constexpr int kFontHeight = 20;

// QPointers become null when a window is deleted elsewhere, and the destructor also removes its
// own entry.
QList<QPointer<CMessageWindow>> &OpenWindows()
{
    static QList<QPointer<CMessageWindow>> windows;
    return windows;
}

// Screen rectangle of the owner; the primary screen when there is none.
QRect OwnerRect(QWidget *owner)
{
    if (owner) {
        // A top-level owner counts with its frame; a child widget is mapped to screen coordinates.
        if (owner->isWindow())
            return owner->frameGeometry();
        return QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    // A fixed rectangle is the fallback when no screen exists.
    return screen ? screen->geometry() : QRect(0, 0, 800, 600);
}

} // namespace

int MessageTemplateFor(int textLength)
{
    // Bounds are inclusive: 20 characters give the short template, 21 to 60 the medium one; 61 or
    // more give the long one.
    if (textLength <= 20)
        return IDD_MESSAGE_SHORT;
    if (textLength <= 60)
        return IDD_MESSAGE_MEDIUM;
    return IDD_MESSAGE_LONG;
}

QSize MessageTemplateUnits(int templateId)
{
    switch (templateId) {
    case IDD_MESSAGE_SHORT:
        return {316, 30};
    case IDD_MESSAGE_MEDIUM:
        return {450, 60};
    default:
        return {550, 90};
    }
}

CMessageWindow::CMessageWindow(int templateId, const QSize &templateUnits, const QString &text,
                               int durationMs, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_templateId(templateId)
    , m_text(text)
    , m_duration(durationMs)
{
    // Keeps keyboard focus with whatever window had it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A message that expires is never the reason for the program to end.
    setAttribute(Qt::WA_QuitOnClose, false);
    setModal(false);
    // Sized from the application font; the label sits kBorder pixels inside the edge, leaving room
    // for the panel.
    setFixedSize(DialogUnitsToPixels(templateUnits, QApplication::font()));
    m_label = new CLabel(this);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setGeometry(rect().adjusted(kBorder, kBorder, -kBorder, -kBorder));
    InitDialog();
}

CMessageWindow::~CMessageWindow()
{
    if (m_timerId)
        killTimer(m_timerId);
    OpenWindows().removeAll(QPointer<CMessageWindow>(this));
}

void CMessageWindow::InitDialog()
{
    // The font is set before the text, so the wrapped text is laid out in the final font.
    m_label->ChangeFontHeight(kFontHeight);
    m_label->ChangeText(m_text);
    // A refused timer (0) leaves the window up until it is closed.
    m_timerId = m_duration >= 0 ? startTimer(m_duration) : 0;
}

void CMessageWindow::FitWidth(int width)
{
    // Only ever narrows the window: widths at or above the current width, or too small to hold the
    // border, are ignored.
    if (width <= 2 * kBorder || width >= this->width())
        return;
    const int text = m_label->heightForWidth(width - 2 * kBorder) + 2 * kBorder;
    // The height grows to fit the rewrapped text but never shrinks; for example, a label 396 px
    // wide needing 70 px gives 74 with the border.
    setFixedSize(width, std::max(height(), text));
}

void CMessageWindow::timerEvent(QTimerEvent *event)
{
    // The timer is killed before done, so it fires only once even if the window stays alive.
    if (m_timerId && event->timerId() == m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
        done(QDialog::Accepted);
    }
    QDialog::timerEvent(event);
}

void CMessageWindow::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    // Drawn after the dialog's own painting, as a raised panel over the border margin.
    qDrawWinPanel(&painter, rect(), palette(), false);
}

void CMessageWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    m_label->setGeometry(rect().adjusted(kBorder, kBorder, -kBorder, -kBorder));
}

CMessageWindow *ShowMessageWindow(const QString &text, int durationMs, QWidget *owner,
                                  MessageWindowStyle style)
{
    if (style == MessageWindowStyle::KeyWriter) {
        // Uses the medium template id with the short template's units and no owner, whatever the
        // text length.
        auto *window = new CMessageWindow(IDD_MESSAGE_MEDIUM, QSize(316, 30), text, durationMs, nullptr);
        window->setAttribute(Qt::WA_DeleteOnClose);
        const QRect screen = OwnerRect(nullptr);
        window->move(screen.center() - QPoint(window->width() / 2, window->height() / 2));
        window->show();
        window->repaint();
        return window;
    }

    const int templateId = MessageTemplateFor(int(text.size()));
    auto *window = new CMessageWindow(templateId, MessageTemplateUnits(templateId), text, durationMs, owner);
    // Narrowed to the owner's top-level window, with a taller window to keep the text fitting.
    if (owner)
        window->FitWidth(owner->window()->frameGeometry().width());

    // Win32 rectangles: right and bottom lie one past the last pixel; the
    // divisions round toward zero.
    const QRect o = OwnerRect(owner);
    const int oLeft = o.x(), oRight = o.x() + o.width();
    const int oTop = o.y(), oBottom = o.y() + o.height();
    const int x = (oLeft + oRight) / 2 - window->width() / 2;
    const int cy = (oTop + oBottom) / 2;
    const int hh = window->height() / 2;
    // A message of at most one second ends at the owner's centre, and longer ones start there. For
    // example, with owner top 100 and bottom 500, cy is 300, and a window 60 px high gets y = 240
    // for a short message.
    const int y = durationMs <= 1000 ? cy - 2 * hh : cy;
    window->move(x, y);
    window->show();
    window->repaint();

    OpenWindows().append(window);
    return window;
}

CMessageWindow *ShowMessageWindow(unsigned stringId, int durationMs, QWidget *owner,
                                  MessageWindowStyle style)
{
    return ShowMessageWindow(KVString(stringId), durationMs, owner, style);
}

void CloseMessageWindow(CMessageWindow *window)
{
    if (!window)
        return;
    // Removed first, so the destructor's own removal finds nothing.
    OpenWindows().removeAll(QPointer<CMessageWindow>(window));
    // Cleared so that done does not schedule a second deletion after the delete below.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    if (window->isVisible())
        window->done(QDialog::Accepted);
    delete window;
}

void CloseAllMessageWindows()
{
    while (!OpenWindows().isEmpty()) {
        // Each entry is taken before it is closed, so the list shrinks even for null entries and
        // the loop ends.
        QPointer<CMessageWindow> window = OpenWindows().takeFirst();
        if (window)
            CloseMessageWindow(window);
    }
}

// Returns only live windows; the list holds no null entries.
QList<CMessageWindow *> OpenMessageWindows()
{
    QList<CMessageWindow *> windows;
    for (const QPointer<CMessageWindow> &window : OpenWindows())
        if (window)
            windows.append(window);
    return windows;
}
