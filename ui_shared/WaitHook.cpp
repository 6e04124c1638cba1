#include "ui_shared/WaitHook.h"

#include "devicelink/kvsdk.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <deque>
#include <memory>

namespace {

// How long a wait that the user started runs before the wait cursor shows.
constexpr int kWaitCursorDelayMs = 250;

// Holds user input back from the windows that a wait holds: clicks, keys
// and accelerators are kept, in their order, and delivered once no wait
// holds the window any more, as if the program had been busy. Wheel turns,
// drops and the close box are ignored while a wait holds the window.
class WaitInputFilter : public QObject
{
public:
    static WaitInputFilter &Instance()
    {
        static WaitInputFilter filter;
        return filter;
    }

    void Hold(QWidget *window)
    {
        if (!m_installed) {
            qApp->installEventFilter(this);
            m_installed = true;
        }
        m_held.append(window);
    }

    void Release(QWidget *window)
    {
        m_held.removeAll(QPointer<QWidget>(window));
        m_held.removeAll(QPointer<QWidget>());
        if (!m_held.isEmpty())
            return;
        if (m_kept.empty()) {
            RemoveFilter();
            return;
        }
        // Delivered from the event loop, after the command that waited.
        QMetaObject::invokeMethod(this, [this] { DeliverKept(); }, Qt::QueuedConnection);
    }

    bool IsHeld(const QWidget *window) const
    {
        for (const QPointer<QWidget> &held : m_held)
            if (held == window)
                return true;
        return false;
    }

    int KeptCount() const { return int(m_kept.size()); }

    // After a long wait the user sat through, what was clicked or typed
    // meanwhile is stale: it is dropped instead of run when the user has
    // moved on. A release whose press came before the wait still goes
    // through, so that no button or key stays down.
    void DropKeptInput()
    {
        std::deque<KeptEvent> left;
        QList<int> droppedButtons;
        QList<int> droppedKeys;
        for (KeptEvent &kept : m_kept) {
            QEvent *event = kept.event.get();
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                droppedButtons.append(int(static_cast<QMouseEvent *>(event)->button()));
                break;
            case QEvent::KeyPress:
                droppedKeys.append(static_cast<QKeyEvent *>(event)->key());
                break;
            case QEvent::MouseButtonRelease:
                if (!droppedButtons.removeOne(int(static_cast<QMouseEvent *>(event)->button())))
                    left.push_back(std::move(kept));
                break;
            case QEvent::KeyRelease:
                if (!droppedKeys.removeOne(static_cast<QKeyEvent *>(event)->key()))
                    left.push_back(std::move(kept));
                break;
            default:
                break;  // accelerators
            }
        }
        m_kept.swap(left);
    }

protected:
    // Input reaches the window system's window first (where a click would
    // also move the focus), then the widgets: both are checked.
    bool IsHeldReceiver(QObject *receiver) const
    {
        if (receiver->isWidgetType())
            return IsHeld(static_cast<QWidget *>(receiver)->window());
        if (const auto *window = qobject_cast<QWindow *>(receiver)) {
            for (const QPointer<QWidget> &held : m_held)
                if (held && held->windowHandle() == window)
                    return true;
        }
        return false;
    }

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event == m_delivering)
            return false;
        switch (event->type()) {
        case QEvent::Shortcut:
            // No accelerator runs while a transaction waits; it runs after.
            if (m_held.isEmpty() && m_kept.empty())
                return false;
            Keep(receiver, event);
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Input that follows kept input waits behind it, so a release
            // never overtakes its press.
            if (!IsHeldReceiver(receiver) && (m_kept.empty() || !IsInput(receiver)))
                return false;
            Keep(receiver, event);
            return true;
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Drop:
            return IsHeldReceiver(receiver);
        case QEvent::Close:
            return event->spontaneous() && receiver->isWidgetType() && IsHeld(static_cast<QWidget *>(receiver));
        default:
            return false;
        }
    }

private:
    struct KeptEvent {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    // Input of a window of the program, on its way in.
    static bool IsInput(QObject *receiver) { return receiver->isWidgetType() || qobject_cast<QWindow *>(receiver); }

    void Keep(QObject *receiver, QEvent *event)
    {
        m_kept.push_back({receiver, std::unique_ptr<QEvent>(event->clone())});
    }

    void DeliverKept()
    {
        // A wait that began meanwhile delivers them when it ends.
        if (!m_held.isEmpty())
            return;
        // The batch leaves the queue first: a dialog that one of them opens
        // takes the input that follows at once.
        std::deque<KeptEvent> batch;
        batch.swap(m_kept);
        while (!batch.empty()) {
            KeptEvent kept = std::move(batch.front());
            batch.pop_front();
            if (!kept.receiver)
                continue;
            QEvent *const outer = m_delivering;
            m_delivering = kept.event.get();
            QCoreApplication::sendEvent(kept.receiver, kept.event.get());
            m_delivering = outer;
        }
        if (m_held.isEmpty() && m_kept.empty())
            RemoveFilter();
    }

    void RemoveFilter()
    {
        if (m_installed)
            qApp->removeEventFilter(this);
        m_installed = false;
    }

    QList<QPointer<QWidget>> m_held;
    std::deque<KeptEvent> m_kept;
    QEvent *m_delivering = nullptr;
    bool m_installed = false;
};

// Per thread: the window named at installation.
thread_local QPointer<QWidget> t_mainWindow;
// The window each running wait holds (waits can nest through DISPATCH).
thread_local QList<QPointer<QWidget>> t_waiting;
// Set by QuietWait: the running waits show no wait cursor.
thread_local int t_quiet = 0;
// When the outermost wait began, and whether this hook set the cursor.
thread_local QElapsedTimer t_waitClock;
thread_local bool t_cursorShown = false;
// The running waits lasted longer than a moment, and the user saw it.
thread_local bool t_longUserWait = false;

void ShowWaitCursorAfterAMoment()
{
    if (t_quiet > 0 || !t_waitClock.isValid() || t_waitClock.elapsed() < kWaitCursorDelayMs)
        return;
    t_longUserWait = true;
    if (t_cursorShown)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    t_cursorShown = true;
}

void HideWaitCursorWhenIdle()
{
    // Commands often wait several times in a row: the cursor stays until
    // the program is back in its event loop with no wait running.
    QTimer::singleShot(0, qApp, [] {
        if (!t_cursorShown || !t_waiting.isEmpty())
            return;
        QApplication::restoreOverrideCursor();
        t_cursorShown = false;
    });
}

} // namespace

QuietWait::QuietWait()
{
    ++t_quiet;
}

QuietWait::~QuietWait()
{
    --t_quiet;
}

bool IsWaitCursorShown()
{
    return t_cursorShown;
}

int KeptInputCount()
{
    return WaitInputFilter::Instance().KeptCount();
}

bool IsHeldForWait(const QWidget *window)
{
    return WaitInputFilter::Instance().IsHeld(window);
}

int QtWaitHook(int phase, int arg, void *user)
{
    switch (phase) {
    case KV_WAIT_DISABLE: {
        if (t_waiting.isEmpty())
            t_waitClock.start();
        QWidget *window = nullptr;
        if (auto *named = static_cast<QPointer<QWidget> *>(user); named && *named)
            window = *named;
        else
            window = QApplication::activeWindow();
        t_waiting.append(window);
        // "Enabled" as the wait sees it: enabled and not held by another wait.
        if (!window || !window->isEnabled() || IsHeldForWait(window))
            return 0;
        WaitInputFilter::Instance().Hold(window);
        return 1;
    }
    case KV_WAIT_DISPATCH:
        ShowWaitCursorAfterAMoment();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return 0;
    case KV_WAIT_RESTORE: {
        QPointer<QWidget> window = t_waiting.isEmpty() ? nullptr : t_waiting.takeLast();
        if (t_waiting.isEmpty() && t_longUserWait)
            WaitInputFilter::Instance().DropKeptInput();
        if (arg)
            WaitInputFilter::Instance().Release(window);
        if (t_waiting.isEmpty()) {
            t_longUserWait = false;
            t_waitClock.invalidate();
            if (t_cursorShown)
                HideWaitCursorWhenIdle();
        }
        return 0;
    }
    default:
        return 0;
    }
}

void InstallQtWaitHook(QWidget *mainWindow)
{
    t_mainWindow = mainWindow;
    SetWaitHook(&QtWaitHook, &t_mainWindow);
}

void RemoveQtWaitHook()
{
    SetWaitHook(nullptr, nullptr);
    t_mainWindow = nullptr;
}
