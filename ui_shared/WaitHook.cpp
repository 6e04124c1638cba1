#include "ui_shared/WaitHook.h"

#include "devicelink/kvsdk.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Swallows user input for the windows that a wait holds.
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
        if (m_held.isEmpty())
            qApp->installEventFilter(this);
        m_held.append(window);
    }

    void Release(QWidget *window)
    {
        m_held.removeAll(QPointer<QWidget>(window));
        m_held.removeAll(QPointer<QWidget>());
        if (m_held.isEmpty())
            qApp->removeEventFilter(this);
    }

    bool IsHeld(const QWidget *window) const
    {
        for (const QPointer<QWidget> &held : m_held)
            if (held == window)
                return true;
        return false;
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
        switch (event->type()) {
        case QEvent::Shortcut:
            // No accelerator runs while a transaction waits.
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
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
    QList<QPointer<QWidget>> m_held;
};

// Per thread: the window named at installation.
thread_local QPointer<QWidget> t_mainWindow;
// The window each running wait holds (waits can nest through DISPATCH).
thread_local QList<QPointer<QWidget>> t_waiting;

} // namespace

bool IsHeldForWait(const QWidget *window)
{
    return WaitInputFilter::Instance().IsHeld(window);
}

int QtWaitHook(int phase, int arg, void *user)
{
    switch (phase) {
    case KV_WAIT_DISABLE: {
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
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return 0;
    case KV_WAIT_RESTORE: {
        QPointer<QWidget> window = t_waiting.isEmpty() ? nullptr : t_waiting.takeLast();
        if (arg)
            WaitInputFilter::Instance().Release(window);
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
