#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The places below the root item of the local folder tree, in this order:
// the home folder, the desktop folder when it exists and differs from home,
// the root file system and the mounted volumes that users browse (under
// /media, /mnt and /run/media, without pseudo file systems).
struct LocalPlace {
    enum Kind { Home, Desktop, FileSystem, Volume };
    Kind kind;
    QByteArray path;   // absolute, without a trailing "/" (except "/")
    QString displayName;
};

QList<LocalPlace> LocalPlaces();

// The browsable mount points listed in a /proc/self/mountinfo text, sorted.
QList<QByteArray> BrowsableMountPoints(const QByteArray &mountInfo);

// Where the mount table is read from; tests point it at a file of their own.
// An empty path restores /proc/self/mountinfo.
void SetMountInfoPath(const QString &path);
