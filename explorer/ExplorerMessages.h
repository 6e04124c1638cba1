#pragma once

#include <QEvent>

// The explorer's own window messages, as events posted or sent to one
// window. Their numbers follow the user range the same way the window
// system's WM_USER + 100 .. + 103 do.
enum ExplorerMessage : int {
    WM_COPY_THREAD_DONE = QEvent::User + 100,  // to the copy dialog
    WM_REFRESH_LIST = QEvent::User + 101,      // to a list view: refill it
    WM_STATUS_PROGRESS = QEvent::User + 102,   // to the main frame
    WM_COPY_PROGRESS = QEvent::User + 103,     // to the copy dialog
};

class CExplorerMessage : public QEvent
{
public:
    CExplorerMessage(ExplorerMessage message, qintptr wParam = 0, qintptr lParam = 0)
        : QEvent(QEvent::Type(message)), wParam(wParam), lParam(lParam)
    {
    }

    qintptr wParam;
    qintptr lParam;
};
