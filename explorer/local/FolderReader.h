#pragma once

#include <QByteArray>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QTreeWidgetItem;

// What the local list knows of a listed file: enough to tell whether the
// file changed since it was listed.
struct ListedFileStamp {
    std::int64_t length = 0;
    std::int64_t modified = 0;
};
using ListedFiles = QHash<QByteArray, ListedFileStamp>;

// A listed file as the reading thread found it.
struct FoundFile {
    QByteArray rawName;
    std::int64_t length = 0;
    std::int64_t modified = 0;
};

// Lowers the calling thread's priority below the window's (reading threads).
void LowerThreadPriority();

// What a reading thread hands to its target, as an event: the watch it took
// (first), then rows, then the end with the names that are gone and what is
// listed now. Rows that the target does not take are deleted with the
// event, and a watch descriptor that it does not take is closed.
class CFolderReadEvent : public QEvent
{
public:
    // Preview: the first rows of a folder not shown yet, in order among
    // themselves, to show until all rows are there. Rows: new and changed
    // files; for a folder not shown yet all its rows, in order (they replace
    // the preview).
    enum Kind { Watch, Preview, Rows, Done };
    CFolderReadEvent(int type, quint64 job, Kind kind);
    ~CFolderReadEvent() override;

    quint64 job;
    Kind kind;
    // Watch: the inotify descriptor, -1 when the folder cannot be watched.
    int watchFd = -1;
    // Preview, Rows: new files, as rows ordered by the job's sort order.
    std::vector<QTreeWidgetItem *> added;
    // Rows: listed files whose size or time changed.
    std::vector<FoundFile> changed;
    // Rows of a folder not shown yet: the rows by raw name.
    QHash<QByteArray, QTreeWidgetItem *> rowOfName;
    // Done: listed files that are no longer there, and every file listed
    // now; failed when the folder could not be read at all.
    QList<QByteArray> removed;
    ListedFiles listed;
    bool failed = false;
};

// Reads the files of one folder on a thread of its own, so that a big folder
// or one on a file system that does not answer never holds the window. The
// thread takes the folder's watch first (so no change made while it reads is
// missed), then reads the entries. A folder not shown yet gets a preview of
// its first rows at once and all rows, sorted, at the end; against the files
// already listed it reports only what is new, changed or gone. Rows are
// made and sorted on the thread, so the window only puts them in.
//
// A thread that hangs in the file system is left behind: cancelling only
// makes sure that it posts nothing more when it comes back.
class CFolderReader
{
public:
    struct Request {
        QByteArray folder;
        QString filter = QStringLiteral("*.*");
        // Take an inotify watch before reading (0 = none) with this filter.
        std::uint32_t watchFilter = 0;
        // The files listed now; empty for a folder not shown yet.
        ListedFiles listed;
        // Makes the row of a new file; runs on the reading thread.
        std::function<QTreeWidgetItem *(const FoundFile &)> makeRow;
        // Orders two rows made by makeRow for the list's sort order; none
        // when the list is not sorted. Runs on the reading thread.
        std::function<bool(const QTreeWidgetItem *, const QTreeWidgetItem *)> before;
    };

    // Starts the thread for request; its events of type eventType go to
    // target, tagged with job. False when no thread could be started.
    bool Start(Request request, QObject *target, int eventType, quint64 job);
    // Nothing more reaches the target from the running thread. Does not wait.
    void Cancel();
    ~CFolderReader() { Cancel(); }

    // The rows of a preview, posted as soon as they are read (or after
    // kPreviewMs when the folder is slow to read).
    static constexpr int kPreviewRows = 256;
    static constexpr int kPreviewMs = 50;

private:
    struct Shared;
    static void Run(std::shared_ptr<Shared> shared, Request request);
    std::shared_ptr<Shared> m_shared;
};
