#pragma once

// A folder on a FUSE file system (tests/explorer/hanging_fs) whose calls can
// be made to hang: the stand-in for a network mount that stops answering.
// Mount() says why not where FUSE cannot be mounted, so the test can skip.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

class HangingMount
{
public:
    // A hang that no one answers ends after releaseAfterMs, so that a
    // window that blocks on it fails its test instead of hanging it.
    explicit HangingMount(int releaseAfterMs = 20000) : m_releaseAfterMs(releaseAfterMs) {}
    ~HangingMount() { Unmount(); }
    HangingMount(const HangingMount &) = delete;
    HangingMount &operator=(const HangingMount &) = delete;

    // Mounts on path (made when missing); false with Error() when it cannot.
    bool Mount(const QString &path)
    {
#ifndef KV_HANGING_FS
        m_error = QStringLiteral("built without FUSE (libfuse3-dev)");
        return false;
#else
        if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
            m_error = QStringLiteral("no /dev/fuse");
            return false;
        }
        QDir().mkpath(path);
        m_path = path;
        m_process.start(QStringLiteral(KV_HANGING_FS), {path, QString::number(m_releaseAfterMs)});
        if (!m_process.waitForStarted(5000)) {
            m_error = QStringLiteral("hanging_fs did not start");
            return false;
        }
        const QByteArray line = ReadLine();
        if (line != "ready") {
            m_error = QStringLiteral("FUSE cannot be mounted here: ") + QString::fromUtf8(line);
            m_process.closeWriteChannel();
            m_process.waitForFinished(5000);
            return false;
        }
        m_mounted = true;
        return true;
#endif
    }

    QString Error() const { return m_error; }
    QByteArray Path() const { return QFile::encodeName(m_path); }

    // Every later call of the file system waits until Answer() (or the
    // release time).
    void Hang() { Tell("hang"); }
    void Answer() { Tell("answer"); }
    // True when a hang ran out of time: something waited that long for it.
    bool HangRanOut()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output.contains("released");
    }

    void Unmount()
    {
        if (!m_mounted)
            return;
        m_mounted = false;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), m_path});
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QByteArray ReadLine()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(5000))
                return m_process.readAll().trimmed();
        return m_process.readLine().trimmed();
    }

    // Waits for the file system to confirm, so the next call sees the change.
    void Tell(const QByteArray &command)
    {
        const QByteArray confirmation = command == "hang" ? "hung" : "answered";
        m_process.write(command + '\n');
        m_process.waitForBytesWritten(5000);
        QByteArray line;
        do {
            line = ReadLine();
            m_output += line + '\n';
        } while (!line.isEmpty() && line != confirmation);
    }

    int m_releaseAfterMs;
    QProcess m_process;
    QString m_path;
    QString m_error;
    QByteArray m_output;
    bool m_mounted = false;
};
