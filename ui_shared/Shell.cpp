/*
 * Routes opening URLs, starting programs and showing message boxes through the entries of a
 * replaceable ShellServices table. Shell() holds the table as a function-local static filled with
 * the desktop implementations here. Callers may swap entries, and ResetShellServices puts the
 * desktop ones back. The Shell* wrappers check each entry first: an empty one yields false, a
 * default ProgramStartResult, or no message box at all.
 */
#include "ui_shared/Shell.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QProcess>

#include <cstring>

ShellServices &Shell()
{
    static ShellServices services{DesktopOpenUrl, DesktopStartProgram, DesktopMessageBox};
    return services;
}

void ResetShellServices()
{
    Shell() = ShellServices{DesktopOpenUrl, DesktopStartProgram, DesktopMessageBox};
}

bool DesktopOpenUrl(const QUrl &url)
{
    if (url.isLocalFile()) {
        // The desktop opener (xdg-open) starts even when no program takes the
        // file's type; ask the desktop's association table first. Without
        // xdg-mime the opener decides alone.
        const QString type = QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
        // Returns false only when xdg-mime finishes within 3 seconds, exits normally with code 0
        // and prints no default application. A timeout, crash, nonzero exit or missing xdg-mime
        // falls through to openUrl.
        if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0
            && query.readAllStandardOutput().trimmed().isEmpty())
            return false;
    }
    return QDesktopServices::openUrl(url);
}

ProgramStartResult DecodeStartError(const QString &errorString)
{
    ProgramStartResult result;
    // The error text is split at its first ": ". For example, "chdir: No such file or directory"
    // gives step "chdir", which sets workingFolderFailed, and a reason that matches strerror(2),
    // so error is 2. Without ": " the whole text is the reason and the step is empty.
    const qsizetype colon = errorString.indexOf(QLatin1String(": "));
    const QString step = colon < 0 ? QString() : errorString.left(colon);
    const QString reason = colon < 0 ? errorString : errorString.mid(colon + 2);
    result.workingFolderFailed = step == QLatin1String("chdir");
    // Qt words the reason with strerror, or with its own translated text
    // for the common ones once Qt's translation is installed: the same
    // calls find the number.
    for (int code = 1; code < 134; ++code) {
        if (reason == QString::fromLocal8Bit(std::strerror(code)) || reason == qt_error_string(code)) {
            result.error = code;
            break;
        }
    }
    return result;
}

ProgramStartResult DesktopStartProgram(const QString &program, const QStringList &arguments,
                                       const QString &workingFolder)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    // On success the error text is never decoded. On failure QProcess's errorString is parsed into
    // a folder flag and a system error number.
    if (process.startDetached())
        return {true, 0, false};
    return DecodeStartError(process.errorString());
}

void DesktopMessageBox(QWidget *owner, const QString &text, QMessageBox::Icon icon)
{
    // The title is the application's display name. exec() blocks until the user closes the box.
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, owner);
    box.exec();
}

bool ShellOpenUrl(const QUrl &url)
{
    // Shell() is called again for each use, so an entry replaced between calls takes effect at
    // once.
    return Shell().openUrl ? Shell().openUrl(url) : false;
}

ProgramStartResult ShellStartProgram(const QString &program, const QStringList &arguments,
                                     const QString &workingFolder)
{
    return Shell().startProgram ? Shell().startProgram(program, arguments, workingFolder)
                                : ProgramStartResult{};
}

void ShowMessageBox(QWidget *owner, const QString &text, QMessageBox::Icon icon)
{
    if (Shell().messageBox)
        Shell().messageBox(owner, text, icon);
}
