#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <thread>

// The event number registered under name for this process: the same name
// always gives the same number, a new name a fresh one (QEvent::registerEventType).
int RegisterWindowMessage(const char *name);

// The name under which the local file list registers the watcher's event.
inline constexpr char kFileWatchMessageName[] = "FileWatchNotifyQelExplorerTree";

// Watches one folder (not its sub-folders) for files that appear, vanish,
// are renamed, rewritten or change their attributes, and posts an event to
// a target object for each burst of changes. One worker thread per started
// watch waits on inotify and on an event fd that stops it; the thread never
// touches the target except through QCoreApplication::postEvent, so the
// target handles the event on its own thread.
class CFileWatch
{
public:
    // inotify events that wake the worker: names created, deleted or moved,
    // contents written, attributes changed.
    static constexpr std::uint32_t kDefaultNotifyFilter = 0x00000002 /*IN_MODIFY*/ | 0x00000004 /*IN_ATTRIB*/
        | 0x00000008 /*IN_CLOSE_WRITE*/ | 0x00000040 /*IN_MOVED_FROM*/ | 0x00000080 /*IN_MOVED_TO*/
        | 0x00000100 /*IN_CREATE*/ | 0x00000200 /*IN_DELETE*/;
    // After a wake-up the worker waits this long before it posts, so that a
    // burst of changes gives one event (and at most one more for the changes
    // made while it waited).
    static constexpr int kBurstDelayMs = 100;

    CFileWatch() = default;
    ~CFileWatch();
    CFileWatch(const CFileWatch &) = delete;
    CFileWatch &operator=(const CFileWatch &) = delete;

    // The folder as the file system names it (raw bytes).
    void SetWatchPath(const QByteArray &path) { m_path = path; }
    QByteArray WatchPath() const { return m_path; }
    // The object that receives the events and the event type posted; type
    // 0 or no target: the worker watches but posts nothing.
    void SetNotifyTarget(QObject *target, int eventType);
    void SetNotifyFilter(std::uint32_t filter) { m_notifyFilter = filter; }

    // Starts a worker for the path unless one runs already. Returns as soon
    // as the worker has its watch (true) or could not get one (false: the
    // folder is missing, unreadable or not a folder; no worker is left).
    bool StartWatching();
    // Stops the worker and waits for it to end. Nothing when idle.
    void StopWatching();
    bool IsWatching() const { return m_worker.joinable(); }

private:
    void WatchWorker(int inotifyFd, int stopFd);
    void Post();

    QByteArray m_path;
    std::uint32_t m_notifyFilter = kDefaultNotifyFilter;
    QMutex m_targetLock;
    QPointer<QObject> m_target;
    int m_eventType = 0;
    int m_stopFd = -1;
    std::thread m_worker;
};
