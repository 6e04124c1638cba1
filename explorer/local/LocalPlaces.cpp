/*
 * Lists the places under the tree's root: the home folder, the desktop when it is a distinct
 * existing folder, "/", and the mounted volumes found in the mount table. The mount table text is
 * split into lines and fields, and the mount point is unescaped. An entry is kept only if it lies
 * under /media, /mnt or /run/media, is not of a pseudo type and has no hidden component. The
 * points that remain come back sorted and without duplicates.
 */
#include "explorer/local/LocalPlaces.h"

#include "explorer/ExplorerResources.h"
#include "ui_shared/StringTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString &MountInfoPath()
{
    // A function-level static so SetMountInfoPath can replace the path before the first read.
    static QString path = QStringLiteral("/proc/self/mountinfo");
    return path;
}

// Mount table fields escape blanks, tabs, newlines and backslashes as \ooo.
QByteArray Unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Needs exactly three characters after the backslash: "My\040Disk" becomes "My Disk". A
        // backslash not followed by three octal digits is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray octal = field.mid(i + 1, 3);
            bool ok = false;
            const int value = octal.toInt(&ok, 8);
            if (ok && octal.size() == 3) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool IsPseudoFileSystem(const QByteArray &type)
{
    static const char *const pseudo[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs",
        "configfs", "fusectl", "pstore", "bpf", "mqueue", "hugetlbfs", "autofs", "binfmt_misc",
        "rpc_pipefs", "nsfs", "efivarfs", "squashfs", "ramfs", "selinuxfs", "fuse.gvfsd-fuse",
        "fuse.portal",
    };
    return std::any_of(std::begin(pseudo), std::end(pseudo), [&](const char *name) { return type == name; });
}

bool IsUnderBrowsedFolder(const QByteArray &mountPoint)
{
    static const char *const folders[] = {"/media/", "/mnt/", "/run/media/"};
    // The folders themselves count when something is mounted on them, not only what lies below
    // them.
    if (mountPoint == "/mnt" || mountPoint == "/media")
        return true;
    return std::any_of(std::begin(folders), std::end(folders),
                       [&](const char *folder) { return mountPoint.startsWith(folder); });
}

bool HasHiddenComponent(const QByteArray &path)
{
    // Any component starting with a dot, e.g. "/mnt/.snapshots".
    return path.contains("/.");
}

} // namespace

void SetMountInfoPath(const QString &path)
{
    MountInfoPath() = path.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : path;
}

QList<QByteArray> BrowsableMountPoints(const QByteArray &mountInfo)
{
    QList<QByteArray> points;
    for (const QByteArray &line : mountInfo.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        // E.g. in "36 35 98:0 / /mnt/data rw master:1 - ext4 /dev/sdb1 rw" the "-" is at index 7,
        // the mount point is field 4 and the type "ext4" follows the "-". Blank lines and lines
        // with too few fields are skipped.
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 5 || separator + 1 >= fields.size())
            continue;
        const QByteArray mountPoint = Unescape(fields[4]);
        const QByteArray type = fields[separator + 1];
        if (!IsUnderBrowsedFolder(mountPoint) || IsPseudoFileSystem(type) || HasHiddenComponent(mountPoint))
            continue;
        // A point mounted more than once is listed once.
        if (!points.contains(mountPoint))
            points.append(mountPoint);
    }
    std::sort(points.begin(), points.end());
    return points;
}

QList<LocalPlace> LocalPlaces()
{
    QList<LocalPlace> places;
    const QByteArray home = QFile::encodeName(QDir::cleanPath(QDir::homePath()));
    places.append({LocalPlace::Home, home, KVString(IDS_LOCAL_HOME)});

    const QString desktop = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    const QByteArray desktopBytes = QFile::encodeName(desktop);
    // The desktop is left out when it is empty, resolves to home, or is not a folder.
    if (!desktop.isEmpty() && desktopBytes != home && QFileInfo(desktop).isDir())
        places.append({LocalPlace::Desktop, desktopBytes, KVString(IDS_LOCAL_DESKTOP)});

    places.append({LocalPlace::FileSystem, QByteArray("/"), KVString(IDS_LOCAL_FILESYSTEM)});

    QFile table(MountInfoPath());
    // Without a readable mount table only home, desktop and "/" are listed.
    if (table.open(QIODevice::ReadOnly)) {
        for (const QByteArray &point : BrowsableMountPoints(table.readAll())) {
            // The last component names the volume: "/media/usb" shows as "usb".
            const QByteArray name = point.mid(point.lastIndexOf('/') + 1);
            places.append({LocalPlace::Volume, point, QFile::decodeName(name)});
        }
    }
    return places;
}
