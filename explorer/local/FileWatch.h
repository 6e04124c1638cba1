#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <QEvent>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// The event number registered under name for this process: the same name
// always gives the same number, a new name a fresh one (QEvent::registerEventType).
int RegisterWindowMessage(const char *name);

// The name under which the local file list registers the watcher's event.
inline constexpr char kFileWatchMessageName[] = "FileWatchNotifyQelExplorerTree";

// The event a watcher posts. While one is queued the watcher posts no
// other: a target that is slow to come to it gets one, not a queue of them.
// The target calls Taken() when it starts on the change, so that changes
// made after that point are posted again; an event that is dropped unread
// frees the watcher as well.
class CFileWatchEvent : public QEvent
{
public:
    CFileWatchEvent(int type, std::shared_ptr<std::atomic<bool>> queued)
        : QEvent(QEvent::Type(type))
        , m_queued(std::move(queued))
    {
    }
    ~CFileWatchEvent() override { Taken(); }
    void Taken() { m_queued->store(false); }

private:
    std::shared_ptr<std::atomic<bool>> m_queued;
};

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
    std::uint32_t NotifyFilter() const { return m_notifyFilter; }
    // Changes to names that start with "." (hidden files, and the copy
    // jobs' temporary files) wake nobody; a rename from such a name to a
    // visible one still counts. Takes effect at the next start.
    void SetIgnoreHiddenNames(bool ignore) { m_ignoreHidden = ignore; }

    // Takes an inotify watch of path: its descriptor, or -1 when the folder
    // is missing, unreadable or not a folder. Safe on any thread; it may
    // block as long as the folder's file system does not answer, which is
    // why a window takes it on a thread of its own and hands it to
    // StartWatching(int).
    static int TakeWatch(const QByteArray &path, std::uint32_t filter = kDefaultNotifyFilter);

    // Starts a worker for the path unless one runs already. Returns as soon
    // as the worker has its watch (true) or could not get one (false: the
    // folder is missing, unreadable or not a folder; no worker is left).
    bool StartWatching();
    // The same with a watch that TakeWatch gave for the path; the watcher
    // owns the descriptor from now on (closes it also when it returns
    // false, or when a worker runs already). Never blocks.
    bool StartWatching(int inotifyFd);
    // Stops the worker and waits for it to end. Nothing when idle.
    void StopWatching();
    bool IsWatching() const { return m_worker.joinable(); }

private:
    void WatchWorker(int inotifyFd, int stopFd, bool ignoreHidden);
    void Post();

    QByteArray m_path;
    std::uint32_t m_notifyFilter = kDefaultNotifyFilter;
    QMutex m_targetLock;
    QPointer<QObject> m_target;
    int m_eventType = 0;
    bool m_ignoreHidden = false;
    // True while a posted event waits for its target.
    std::shared_ptr<std::atomic<bool>> m_queued = std::make_shared<std::atomic<bool>>(false);
    int m_stopFd = -1;
    std::thread m_worker;
};
