/*
 * Starts a sibling program or opens a document in a folder through the shell services in force,
 * and turns each failure into a message box built from the string table. Both functions return
 * false without showing anything when the file name is empty.
 */
#include "ui_shared/ShellOpen.h"

#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QFileInfo>
#include <QUrl>

#include <cerrno>

bool ShellOpenTool(QWidget *owner, const QString &folder, const QString &file, const QStringList &arguments)
{
    if (file.isEmpty())
        return false;
    const ProgramStartResult result =
        ShellStartProgram(folder + QLatin1Char('/') + file, arguments, folder);
    if (result.started)
        return true;
    // Resource errnos are tested first, and a failed entry into the working folder is tested
    // before ENOENT, so a folder failure that reports ENOENT is shown as a missing folder rather
    // than a missing file.
    if (result.error == ENOMEM || result.error == EAGAIN)
        ShowMessageBox(owner, KVString(IDS_NO_RESOURCES));
    else if (result.workingFolderFailed || result.error == ENOTDIR)
        ShowMessageBox(owner, KVFormat(IDS_HELP_PATH_MISSING, folder));
    else if (result.error == ENOENT)
        ShowMessageBox(owner, KVFormat(IDS_HELP_FILE_MISSING, file));
    else
        ShowMessageBox(owner, KVFormat(IDS_UNKNOWN_ERROR, result.error));
    return false;
}

bool ShellOpenManual(QWidget *owner, const QString &folder, const QString &file)
{
    if (file.isEmpty())
        return false;
    // The desktop's opener only answers whether some handler took the file,
    // so a missing folder or file is found out first.
    if (!QFileInfo(folder).isDir()) {
        ShowMessageBox(owner, KVFormat(IDS_HELP_PATH_MISSING, folder));
        return false;
    }
    const QString path = folder + QLatin1Char('/') + file;
    if (!QFileInfo::exists(path)) {
        ShowMessageBox(owner, KVFormat(IDS_HELP_FILE_MISSING, file));
        return false;
    }
    // The file is known to exist by now, so a false answer means no handler took it, which is
    // shown with an information icon rather than a warning.
    if (!ShellOpenUrl(QUrl::fromLocalFile(path))) {
        ShowMessageBox(owner, KVString(IDS_NO_PDF_READER), QMessageBox::Information);
        return false;
    }
    return true;
}
