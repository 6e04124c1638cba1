#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class CKVTagsmithDlg;

// The key writer's program: reads the settings, loads the English texts
// when English is chosen, runs the key writer dialog as the whole program
// and, after a flag button ended it, stores the language and starts the
// program again.
class CKVTagsmithApp : public QObject
{
    Q_OBJECT
public:
    explicit CKVTagsmithApp(QObject *parent = nullptr);
    ~CKVTagsmithApp() override;

    // Runs the program with the command-line arguments after the program
    // name. The options --connect (press "Verbinden" once the dialog shows)
    // and --screenshot=FILE (save a picture of the dialog a few seconds
    // after the start, then close it) serve the demo and scripted runs.
    // Answers false in every case: the dialog's run is the program's.
    bool InitInstance(const QStringList &commandLine = {});
    // Frees the English texts; answers exitCode.
    int ExitInstance(int exitCode = 0);

    // The dialog while it runs.
    CKVTagsmithDlg *Dialog() const;
    // How the last run of the dialog ended.
    int DialogResult() const { return m_result; }
    // Called with the dialog after it was created and before it runs.
    void SetDialogHook(std::function<void(CKVTagsmithDlg *)> hook) { m_dialogHook = std::move(hook); }

    // Opens the manual from the program's folder.
    void OnHelp();

private:
    QPointer<CKVTagsmithDlg> m_dialog;
    std::function<void(CKVTagsmithDlg *)> m_dialogHook;
    int m_result = 0;
};
