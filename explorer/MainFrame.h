#pragma once

#include "explorer/CmdTarget.h"

#include <QMainWindow>
#include <QPointer>

class CCommandActions;
class CDocument;
class CKVExplorerFrame;
class CQelExplorerFrame;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTimer;

// The explorer's main window: no menu bar, a splitter with the local pane on
// the left and the device pane on the right, and a status bar with the
// message pane and the caps, num and scroll lock indicators. It owns one
// action per command and routes every command along the panes (each pane
// frame passing it on to its view and, for the device pane, the document),
// then itself, then the application. Enable and check states are refreshed
// whenever the program has handled input and becomes idle.
class CMainFrame : public QMainWindow, public CCmdTarget
{
    Q_OBJECT
public:
    // application is the last target on the command route.
    CMainFrame(CCmdTarget *application, CDocument *document, QWidget *parent = nullptr);
    ~CMainFrame() override;

    CQelExplorerFrame *GetLocalFrame() const { return m_localFrame; }
    CKVExplorerFrame *GetDeviceFrame() const { return m_deviceFrame; }
    QWidget *GetDeviceView() const;
    CDocument *GetDocument() const;
    QSplitter *Splitter() const { return m_splitter; }
    CCommandActions &Actions() const { return *m_actions; }
    QAction *CommandAction(int id) const;

    // 800 x 570 with a 405-pixel local pane; 1024 x 740 with 569 pixels.
    void SetStandardSize800();
    void SetStandardSize1024();
    // 1 at exactly 800 x 570, 2 at exactly 1024 x 740, otherwise 0.
    int GetStandardSizeState() const;
    // The popup of command 32780 with the current size checked; the chosen
    // item's command reaches the route when it is triggered.
    QMenu *CreateSizeMenu(QWidget *parent);

    // Runs a command along the route; false when no target has a handler.
    bool RouteCommand(int id);
    // The same, but only while the command's update rule enables it: for
    // the lists' own context menus and drags, which do not show the
    // command's state as its action does. False when it did not run.
    bool RouteEnabledCommand(int id);
    // The idle update: every action's enabled, checked and status text.
    void UpdateCommandUI();
    // The status text of a command: the document's wording first.
    QString GetMessageString(int id) const;

    // WM_STATUS_PROGRESS: lParam 0 sets the position to wParam, -1 removes
    // the indicator, anything else sets its range to 0..lParam (creating it
    // in the right half of the message pane when there is none).
    void OnStatusProgress(qintptr wParam, qintptr lParam);
    QProgressBar *ProgressIndicator() const { return m_progress; }

    // The window geometry and splitter position into the settings store.
    void SaveWindowState();

    bool OnCmdMsg(int id, CCmdUI *ui) override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateStatusBar();
    void CreateClient();
    void CreateAccelerators();
    void UpdateTitle();
    void UpdateLockIndicators();
    void PlaceProgressIndicator();
    void ScheduleIdleUpdate();
    void OnRefresh();
    void SetSplitterColumn0(int width);

    CCmdTarget *m_application;
    QPointer<CDocument> m_document;
    CCommandActions *m_actions = nullptr;
    QSplitter *m_splitter = nullptr;
    CQelExplorerFrame *m_localFrame = nullptr;
    CKVExplorerFrame *m_deviceFrame = nullptr;
    QLabel *m_idleMessage = nullptr;
    QLabel *m_indicators[3] = {nullptr, nullptr, nullptr};
    QProgressBar *m_progress = nullptr;
    QTimer *m_idleTimer = nullptr;
    bool m_updatePending = false;
};
