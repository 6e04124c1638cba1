#include "explorer/PortHolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace {

bool SameFile(const struct stat &a, const struct stat &b)
{
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool HoldsFile(const QString &process, const struct stat &port)
{
    const QDir fds(process + QStringLiteral("/fd"));
    // Another user's process refuses the listing: it stays hidden.
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat target {};
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &target) == 0 && SameFile(target, port))
            return true;
    }
    return false;
}

} // namespace

QString PortHolderText(const QString &devicePath)
{
    struct stat port {};
    if (devicePath.isEmpty() || ::stat(QFile::encodeName(devicePath).constData(), &port) != 0)
        return QString();
    QStringList holders;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        pid.toLong(&isNumber);
        if (!isNumber || !HoldsFile(proc.filePath(pid), port))
            continue;
        QFile comm(proc.filePath(pid) + QStringLiteral("/comm"));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                                             : QString();
        holders.append(QStringLiteral("%1 (PID %2)").arg(name.isEmpty() ? QStringLiteral("?") : name, pid));
    }
    return holders.join(QStringLiteral(", "));
}
