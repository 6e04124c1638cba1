/*
 * Finds which processes have a given device open by walking /proc. PortHolderText stats the device
 * once, then for each numeric process directory HoldsFile stats every entry under its fd directory
 * and compares the result with the device through SameFile. For a pseudo-terminal slave, HoldsFile
 * also reads each descriptor's fdinfo through PtyMasterIndex and drops any process that holds the
 * matching master. The names of the matching processes are joined into one line of text.
 */
#include "explorer/PortHolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

bool SameFile(const struct stat &a, const struct stat &b)
{
    // Descriptor links stat through to the device node, so two character devices match by device
    // number alone; anything else must be the same inode on the same filesystem.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Character-device majors that are treated as pseudo-terminal slaves.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// The pseudo-terminal number a master descriptor stands for, -1 for any
// other descriptor.
int PtyMasterIndex(const QString &process, const QString &fd)
{
    QFile info(process + QStringLiteral("/fdinfo/") + fd);
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("tty-index:"))
            return line.mid(int(qstrlen("tty-index:"))).trimmed().toInt();
    return -1;
}

bool HoldsFile(const QString &process, const struct stat &port)
{
    const QDir fds(process + QStringLiteral("/fd"));
    const unsigned major = ::major(port.st_rdev);
    const bool ptySlave = S_ISCHR(port.st_mode) && major >= kPtySlaveMajorFirst && major <= kPtySlaveMajorLast;
    // The pty number is 256 per major above the first, plus the minor: major 137, minor 5 gives
    // 261.
    const int ptyIndex = ptySlave ? int((major - kPtySlaveMajorFirst) * 256 + ::minor(port.st_rdev)) : -1;
    bool holds = false;
    // Another user's process refuses the listing: it stays hidden.
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The program at the other end of a pseudo-terminal (a simulated
        // device) is no competitor for it.
        if (ptySlave && PtyMasterIndex(process, fd) == ptyIndex)
            return false;
        struct stat target {};
        // A descriptor that cannot be stat'ed is skipped, and the loop goes on, so a later master
        // descriptor can still exclude the process.
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &target) == 0 && SameFile(target, port))
            holds = true;
    }
    return holds;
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
