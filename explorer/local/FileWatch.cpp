#include "explorer/local/FileWatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

int RegisterWindowMessage(const char *name)
{
    static QMutex lock;
    static QHash<QByteArray, int> numbers;
    QMutexLocker locker(&lock);
    const QByteArray key(name);
    auto found = numbers.constFind(key);
    if (found != numbers.constEnd())
        return found.value();
    const int number = QEvent::registerEventType();
    numbers.insert(key, number);
    return number;
}

CFileWatch::~CFileWatch()
{
    StopWatching();
}

void CFileWatch::SetNotifyTarget(QObject *target, int eventType)
{
    QMutexLocker locker(&m_targetLock);
    m_target = target;
    m_eventType = eventType;
}

int CFileWatch::TakeWatch(const QByteArray &path, std::uint32_t filter)
{
    const int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0)
        return -1;
    if (inotify_add_watch(inotifyFd, path.constData(), filter | IN_ONLYDIR | IN_EXCL_UNLINK) < 0) {
        ::close(inotifyFd);
        return -1;
    }
    return inotifyFd;
}

bool CFileWatch::StartWatching()
{
    if (m_worker.joinable())
        return true;
    // The watch is taken here, before the worker runs, so the answer is
    // known at once and a folder that cannot be watched costs no wait.
    return StartWatching(TakeWatch(m_path, m_notifyFilter));
}

bool CFileWatch::StartWatching(int inotifyFd)
{
    if (inotifyFd < 0)
        return false;
    if (m_worker.joinable()) {
        ::close(inotifyFd);
        return true;
    }
    const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        ::close(inotifyFd);
        return false;
    }
    try {
        m_worker = std::thread(&CFileWatch::WatchWorker, this, inotifyFd, stopFd, m_ignoreHidden);
    } catch (const std::system_error &) {
        ::close(inotifyFd);
        ::close(stopFd);
        return false;
    }
    m_stopFd = stopFd;
    return true;
}

void CFileWatch::StopWatching()
{
    if (!m_worker.joinable())
        return;
    const std::uint64_t one = 1;
    while (::write(m_stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_worker.join();
    ::close(m_stopFd);
    m_stopFd = -1;
}

void CFileWatch::Post()
{
    QMutexLocker locker(&m_targetLock);
    if (!m_target || m_eventType == 0)
        return;
    // One event waiting is enough: it makes the target read the folder.
    if (m_queued->exchange(true))
        return;
    QCoreApplication::postEvent(m_target, new CFileWatchEvent(m_eventType, m_queued));
}

void CFileWatch::WatchWorker(int inotifyFd, int stopFd, bool ignoreHidden)
{
    // Index 0 = stop, index 1 = change, as they are waited on together.
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
    alignas(inotify_event) char buffer[16 * 1024];
    bool watching = true;
    while (watching) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break; // a wait that fails once fails again: leave rather than spin
        }
        if (fds[0].revents)
            break;
        if (!(fds[1].revents & POLLIN))
            break;

        // Take what is queued. Changes to sub-folders' names do not count
        // (the list shows files only); the end of the watch (folder gone)
        // is reported once more and ends the worker.
        bool relevant = false;
        for (;;) {
            const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    relevant = true;
                    watching = false;
                } else if (!(event->mask & IN_ISDIR)
                           && !(ignoreHidden && event->len > 0 && event->name[0] == '.')) {
                    relevant = true;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        if (!relevant)
            continue;

        // The burst delay, cut short by a stop.
        pollfd stop = {stopFd, POLLIN, 0};
        int waited;
        do
            waited = ::poll(&stop, 1, kBurstDelayMs);
        while (waited < 0 && errno == EINTR);
        if (waited > 0)
            break;
        Post();
    }
    ::close(inotifyFd);
}
