/*
 * Resolves the program's own file, folder and base name. The file comes from a function-local
 * static override, or from the running executable when the override is empty. Every other function
 * here builds on GetProgramFilePath, so setting the override redirects all of them.
 */
#include "ui_shared/ProgramFolder.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString &ProgramFileOverride()
{
    static QString path;
    return path;
}
} // namespace

QString GetProgramFilePath()
{
    const QString &path = ProgramFileOverride();
    return path.isEmpty() ? QCoreApplication::applicationFilePath() : path;
}

void SetProgramFilePath(const QString &path)
{
    ProgramFileOverride() = path;
}

QString GetProgramDirectory()
{
    const QString path = GetProgramFilePath();
    // The path is split at its last "/": "/opt/kv/kv-explorer" gives "/opt/kv", "/kv" gives "/",
    // and "kv" gives ".".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString GetProgramBaseName()
{
    // completeBaseName drops only the last suffix, so "kv.tool.bin" gives "kv.tool".
    return QFileInfo(GetProgramFilePath()).completeBaseName();
}

bool FileExistsInProgramDirectory(const QString &name)
{
    const QFileInfo info(GetProgramDirectory() + QLatin1Char('/') + name);
    return info.exists() && !info.isDir();
}

QString EnglishResourceLibraryPath()
{
    return GetProgramDirectory() + QLatin1Char('/') + GetProgramBaseName() + QStringLiteral("Eng.so");
}
