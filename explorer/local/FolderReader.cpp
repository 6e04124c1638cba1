/*
 * Reads one folder's files on a detached thread and hands the results to a QObject as posted
 * events. The events come in this order: an optional watch descriptor, at most one preview, at
 * most one batch of new and changed rows, and a closing Done event. The reader and its thread
 * share a Shared block through shared pointers, so the block lives until the last of them lets go.
 * Its mutex-guarded target decides whether anything more may be posted. Start cuts off any earlier
 * reading before it starts the next one, and Cancel only detaches the thread from the target and
 * never waits for it.
 */
#include "explorer/local/FolderReader.h"

#include "explorer/local/ExtFileFind.h"
#include "explorer/local/FileWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSet>
#include <QTreeWidgetItem>

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

void LowerThreadPriority()
{
    // A reading may keep a core busy for a while; the window's thread goes
    // first. On Linux the nice value is the calling thread's own.
    constexpr int kReaderNice = 10;
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), kReaderNice);
}

CFolderReadEvent::CFolderReadEvent(int type, quint64 jobNumber, Kind what)
    : QEvent(QEvent::Type(type))
    , job(jobNumber)
    , kind(what)
{
}

CFolderReadEvent::~CFolderReadEvent()
{
    // Rows still here were not taken by the target, so they are deleted with the event; a target
    // that keeps them has to empty added first.
    for (QTreeWidgetItem *row : added)
        delete row;
    if (watchFd >= 0)
        ::close(watchFd);
}

// Held by both the reader and its thread; lock guards target, while cancelled is read by the
// reading loop without the lock.
struct CFolderReader::Shared {
    QMutex lock;
    QObject *target = nullptr;
    int eventType = 0;
    quint64 job = 0;
    std::atomic<bool> cancelled{false};

    // False (and the event deleted) once the reader was cancelled.
    bool Post(std::unique_ptr<CFolderReadEvent> event)
    {
        // The lock is held across postEvent, so once Cancel has taken it and cleared target, no
        // post already under way can land afterwards. On the false path the unique_ptr deletes the
        // event, which also runs its destructor's cleanup of rows and descriptor.
        QMutexLocker locker(&lock);
        if (!target)
            return false;
        QCoreApplication::postEvent(target, event.release());
        return true;
    }
};

bool CFolderReader::Start(Request request, QObject *target, int eventType, quint64 job)
{
    // The previous thread is cut off first, so events of an older job never arrive after this
    // one's.
    Cancel();
    auto shared = std::make_shared<Shared>();
    shared->target = target;
    shared->eventType = eventType;
    shared->job = job;
    try {
        // Detached: a thread stuck in a file system that does not answer
        // must not be waited for by anyone.
        std::thread(&CFolderReader::Run, shared, std::move(request)).detach();
    } catch (const std::system_error &) {
        return false;
    }
    // Stored only once the thread runs; the thread holds its own reference, so Shared stays alive
    // after Cancel drops this one.
    m_shared = std::move(shared);
    return true;
}

void CFolderReader::Cancel()
{
    if (!m_shared)
        return;
    QMutexLocker locker(&m_shared->lock);
    m_shared->target = nullptr;
    // cancelled lets the loop stop between entries instead of reading the rest of the folder for
    // nothing; the cleared target makes every later Post fail.
    m_shared->cancelled = true;
    locker.unlock();
    m_shared.reset();
}

void CFolderReader::Run(std::shared_ptr<Shared> shared, Request request)
{
    LowerThreadPriority();
    const auto newEvent = [&shared](CFolderReadEvent::Kind kind) {
        return std::make_unique<CFolderReadEvent>(shared->eventType, shared->job, kind);
    };

    if (request.watchFilter != 0) {
        auto watch = newEvent(CFolderReadEvent::Watch);
        // If this Post fails, the event dies inside Post and its destructor closes the descriptor.
        watch->watchFd = CFileWatch::TakeWatch(request.folder, request.watchFilter);
        if (!shared->Post(std::move(watch)))
            return;
    }

    CExtFileFind find(request.folder, request.filter);
    if (!find.IsOpen()) {
        auto done = newEvent(CFolderReadEvent::Done);
        done->failed = true;
        // An unreadable folder reports every file listed before as gone.
        done->removed = request.listed.keys();
        shared->Post(std::move(done));
        return;
    }

    // An empty map marks a folder not shown yet; only then are a preview and the rowOfName table
    // built.
    const bool fresh = request.listed.isEmpty();
    auto rows = newEvent(CFolderReadEvent::Rows);
    auto preview = fresh ? newEvent(CFolderReadEvent::Preview) : nullptr;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Sends the preview at most once: moving it leaves preview null, so later calls and the reset
    // after the loop do nothing. True means keep reading, false means the reader was cancelled.
    const auto sendPreview = [&] {
        if (!preview || preview->added.empty())
            return true;
        if (request.before)
            std::stable_sort(preview->added.begin(), preview->added.end(), request.before);
        return shared->Post(std::move(preview));
    };

    ListedFiles listed = request.listed;
    std::vector<QByteArray> addedNames;
    QSet<QByteArray> seen;
    if (!fresh)
        seen.reserve(request.listed.size());
    while (find.FindNextMatchingFile()) {
        if (shared->cancelled)
            return;
        if (find.IsHidden() || !find.IsRegularFile())
            continue;
        FoundFile file{find.GetRawFileName(), find.GetLength(), find.GetLastWriteTime()};
        // Looked up in the request's map, not in listed, which the loop itself updates.
        const auto known = request.listed.constFind(file.rawName);
        if (known != request.listed.constEnd()) {
            seen.insert(file.rawName);
            // A file whose size and time both match is only marked as seen; nothing is sent for
            // it.
            if (known->length != file.length || known->modified != file.modified) {
                listed.insert(file.rawName, {file.length, file.modified});
                rows->changed.push_back(std::move(file));
            }
            continue;
        }
        listed.insert(file.rawName, {file.length, file.modified});
        rows->added.push_back(request.makeRow(file));
        // addedNames is filled only for a fresh folder, and then stays index-aligned with
        // rows->added.
        if (fresh)
            addedNames.push_back(file.rawName);
        if (preview) {
            // The preview's rows are its own: the window drops them when
            // the sorted rows come.
            if (preview->added.size() < std::size_t(kPreviewRows))
                preview->added.push_back(request.makeRow(file));
            // Sent at 256 rows, or earlier once 50 ms have passed since the start: a slow folder
            // with 10 rows read by then gets a 10-row preview. Reading goes on after it.
            if (preview->added.size() >= std::size_t(kPreviewRows) || sinceStart.elapsed() >= kPreviewMs) {
                if (!sendPreview())
                    return;
            }
        }
    }
    // A small folder needs no preview: its rows come at once.
    preview.reset();
    if (fresh) {
        // The window takes the whole table at once instead of a row at a time.
        rows->rowOfName.reserve(qsizetype(rows->added.size()));
        // Built before the sort below, while rows->added still lines up with addedNames by index.
        for (std::size_t i = 0; i < rows->added.size(); ++i)
            rows->rowOfName.insert(addedNames[i], rows->added[i]);
    }
    if (request.before)
        std::stable_sort(rows->added.begin(), rows->added.end(), request.before);
    // Nothing is posted when no file is new or changed; the Done event still follows.
    if ((!rows->added.empty() || !rows->changed.empty()) && !shared->Post(std::move(rows)))
        return;

    auto done = newEvent(CFolderReadEvent::Done);
    if (!fresh) {
        // Only names of the request never met in the loop are gone; a fresh folder has nothing to
        // compare.
        for (auto it = request.listed.constBegin(); it != request.listed.constEnd(); ++it) {
            if (!seen.contains(it.key())) {
                done->removed.append(it.key());
                listed.remove(it.key());
            }
        }
    }
    done->listed = std::move(listed);
    // The last event, so a failed post needs nothing beyond the deletion inside Post.
    shared->Post(std::move(done));
}
