#pragma once

// Acting on modal dialogs and menus from a test: exec() does not return
// until the window closes, so the test arms a poll before the click that
// opens it.

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Calls action once window() answers a window (the next modal dialog or
// popup), then stops; gives up after timeoutMs. Deleting the answered poll
// cancels it.
inline QTimer *WhenWindowShows(std::function<QWidget *()> window, std::function<void(QWidget *)> action,
                            int timeoutMs = 5000)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, window, action, waited, timeoutMs] {
        *waited += timer->interval();
        QWidget *shown = window();
        if (!shown && *waited < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        if (shown)
            action(shown);
    });
    timer->start();
    return timer;
}

template <typename Dialog>
QTimer *WhenModalShows(std::function<void(Dialog *)> action, int timeoutMs = 5000)
{
    return WhenWindowShows([] { return qobject_cast<Dialog *>(QApplication::activeModalWidget()); },
                    [action](QWidget *shown) { action(static_cast<Dialog *>(shown)); }, timeoutMs);
}

inline QTimer *WhenMenuShows(std::function<void(QMenu *)> action, int timeoutMs = 5000)
{
    return WhenWindowShows([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); },
                    [action](QWidget *shown) { action(static_cast<QMenu *>(shown)); }, timeoutMs);
}
