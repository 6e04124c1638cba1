#pragma once

class QWidget;

// Keeps the user interface alive while a device transaction on this thread
// waits for its answer: installs the device library's wait hook for the
// calling thread (the GUI thread). While waiting, events are processed but
// the main window takes no user input; afterwards it takes input again if it
// did before. mainWindow names the window; without one the active window at
// the start of each wait is used.
//
// The window is held off the way a busy window is: its clicks, keys and
// accelerators are kept and delivered in their order once the wait is over
// (never lost, never run in the middle of the transaction); wheel turns,
// drops and its close box are ignored. It is not greyed out and keeps its
// keyboard focus, since the explorer's idle poll waits once a second.
//
// A wait that lasts longer than a moment shows the wait cursor until the
// program is back in its event loop, unless a QuietWait is alive. The input
// kept during such a wait is dropped when it ends (the user has moved on by
// then); input kept during a quiet wait is delivered.
void InstallQtWaitHook(QWidget *mainWindow = nullptr);
void RemoveQtWaitHook();

// The hook itself (phases KV_WAIT_DISABLE, KV_WAIT_DISPATCH, KV_WAIT_RESTORE);
// user is the QPointer that InstallQtWaitHook keeps for mainWindow.
int QtWaitHook(int phase, int arg, void *user);

// True while a wait holds window off user input.
bool IsHeldForWait(const QWidget *window);

// While one lives, the waits of this thread show no wait cursor: for waits
// the user did not start, such as a poll in the background.
class QuietWait
{
public:
    QuietWait();
    ~QuietWait();
    QuietWait(const QuietWait &) = delete;
    QuietWait &operator=(const QuietWait &) = delete;
};

// True while the hook shows the wait cursor.
bool IsWaitCursorShown();
// Input events kept for delivery after the waits.
int KeptInputCount();
