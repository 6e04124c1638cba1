#pragma once

// Helpers of the local browser tests: a main() that gives the test a home,
// a config and a data folder of its own (the tree lists the home folder, the
// trash lives in the data folder), and files with a chosen size and time.

#include "explorer/ExplorerSettings.h"
#include "explorer/ExplorerStrings.h"
#include "ui_shared/Profile.h"
#include "ui_shared/StringTable.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define KV_LOCAL_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                                   \
    {                                                                                                  \
        QTemporaryDir scratch;                                                                         \
        if (!scratch.isValid())                                                                        \
            return 2;                                                                                  \
        for (const char *name : {"home", "config", "data"})                                            \
            QDir(scratch.path()).mkpath(QLatin1String(name));                                          \
        qputenv("HOME", QFile::encodeName(scratch.filePath(QStringLiteral("home"))));                  \
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));     \
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));         \
        QApplication application(argc, argv);                                                          \
        QApplication::setQuitOnLastWindowClosed(false);                                                \
        SetProfileName(kOrganization, kProfileName);                                                   \
        int count = 0;                                                                                 \
        const KVStringResource *german = ExplorerGermanStrings(&count);                                \
        CStringTable::Instance().AddBuiltIn(german, count);                                            \
        TestObject test;                                                                               \
        return QTest::qExec(&test, argc, argv);                                                        \
    }

// A file of size bytes (sparse) with the given modification time (seconds
// since 1970; 0 leaves the current time). The path is raw bytes.
inline bool MakeFile(const QByteArray &path, qint64 size = 0, qint64 modified = 0)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool sized = ::ftruncate(fd, size) == 0;
    bool timed = true;
    if (modified != 0) {
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        timed = ::futimens(fd, times) == 0;
    }
    ::close(fd);
    return sized && timed;
}

inline QByteArray Bytes(const QString &path)
{
    return QFile::encodeName(path);
}

inline QString HomePath()
{
    return QDir::homePath();
}
