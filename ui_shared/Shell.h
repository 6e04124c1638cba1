#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

// What a program start reported.
struct ProgramStartResult {
    bool started = false;
    // errno of the failed step, 0 when it was not reported.
    int error = 0;
    // The failing step was entering the working folder.
    bool workingFolderFailed = false;
};

// The desktop services the programs use. Each one can be replaced (tests do).
struct ShellServices {
    // Opens a document or address with the desktop's handler; false when
    // nothing could open it.
    std::function<bool(const QUrl &)> openUrl;
    // Starts a program detached, with an argument list and no shell.
    std::function<ProgramStartResult(const QString &program, const QStringList &arguments,
                                     const QString &workingFolder)>
        startProgram;
    // A modal message box with an OK button.
    std::function<void(QWidget *owner, const QString &text, QMessageBox::Icon icon)> messageBox;
};

// The services in force; replace members to redirect them.
ShellServices &Shell();
// Puts the desktop implementations back.
void ResetShellServices();

// The desktop implementations.
bool DesktopOpenUrl(const QUrl &url);
ProgramStartResult DesktopStartProgram(const QString &program, const QStringList &arguments,
                                       const QString &workingFolder);
void DesktopMessageBox(QWidget *owner, const QString &text, QMessageBox::Icon icon);

// Decodes QProcess's start error text ("execv: Permission denied") into the
// errno and the failing step.
ProgramStartResult DecodeStartError(const QString &errorString);

// Shorthands for the services in force.
bool ShellOpenUrl(const QUrl &url);
ProgramStartResult ShellStartProgram(const QString &program, const QStringList &arguments,
                                     const QString &workingFolder);
void ShowMessageBox(QWidget *owner, const QString &text,
                    QMessageBox::Icon icon = QMessageBox::Warning);
