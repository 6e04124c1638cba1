#pragma once

class QWidget;

// Keeps the user interface alive while a device transaction on this thread
// waits for its answer: installs the device library's wait hook for the
// calling thread (the GUI thread). While waiting, events are processed but
// the main window takes no user input; afterwards it takes input again if it
// did before. mainWindow names the window; without one the active window at
// the start of each wait is used.
//
// The window is held off the way a disabled window of the text's platform
// is: clicks, keys, wheel, shortcuts and its close box are ignored. It is not
// greyed out and keeps its keyboard focus, since the explorer's idle poll
// waits once a second.
void InstallQtWaitHook(QWidget *mainWindow = nullptr);
void RemoveQtWaitHook();

// The hook itself (phases KV_WAIT_DISABLE, KV_WAIT_DISPATCH, KV_WAIT_RESTORE);
// user is the QPointer that InstallQtWaitHook keeps for mainWindow.
int QtWaitHook(int phase, int arg, void *user);

// True while a wait holds window off user input.
bool IsHeldForWait(const QWidget *window);
