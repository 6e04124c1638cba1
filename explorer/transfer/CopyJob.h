#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CKVExplorerDoc;
class CQelExplorerItem;
struct DeviceFileEntry;

// The device's modified text ("dd.mm.yyyy hh:mm") as a local calendar time:
// the date before the first blank, the time after it; parts that are
// missing count as 1, 1, 2000, 0 and 0; seconds are 0. -1 when the values
// make no valid time.
std::time_t ParseModifiedTime(const QString &modified);

// A name the device listed that may become a local file name: not empty,
// not "." or "..", without "/" and without NUL. Anything else could reach
// outside the target folder or is no file name.
bool IsAcceptableDeviceName(const QString &name);
bool IsAcceptableDeviceName(const QByteArray &name);

// What the progress display shows; the worker fills it, the dialog takes a
// copy under the job's lock.
struct CopyProgress {
    qint64 fileSize = 0;
    qint64 filePosition = 0;
    QString fileText;
    qint64 fileCount = 0;
    qint64 filesDone = 0;      // files finished, copied or not
    qint64 filesCopied = 0;    // of those, the files that were copied
    QString countText;
};

// The user's answer when a download would replace a local file.
enum class OverwriteAnswer { Replace, ReplaceAll, Skip, Cancel };

// One copy job: device files of the current device folder into a local
// folder (mode 1), or local files into the device (mode 2), in blocks of
// 512 bytes through the document's device file operations. Run() is meant
// for a worker thread; it reports through the two callbacks, which must
// only hand the news on (post an event), never touch a window.
class CCopyJob
{
public:
    enum Mode { FromDevice = 1, ToDevice = 2 };
    static constexpr int kBlockSize = 512;
    static constexpr int kRetryLimit = 5;

    CCopyJob(CKVExplorerDoc &document, Mode mode);
    ~CCopyJob();
    CCopyJob(const CCopyJob &) = delete;
    CCopyJob &operator=(const CCopyJob &) = delete;

    // Mode 1: entries that stay owned by the document.
    void SetDeviceEntries(const QList<DeviceFileEntry *> &entries) { m_entries = entries; }
    // Mode 2: local file records; the job owns them from here on and
    // deletes them when it ends.
    void SetLocalItems(const QList<CQelExplorerItem *> &items);
    // The local folder as the file system spells it (no trailing slash needed).
    void SetLocalFolder(const QByteArray &folder) { m_folder = folder; }
    QByteArray LocalFolder() const { return m_folder; }
    Mode JobMode() const { return m_mode; }
    int ItemCount() const;

    // Called after every change of the progress values.
    void SetProgressCallback(std::function<void()> callback) { m_onProgress = std::move(callback); }
    // Called after each file, whether it was copied or not.
    void SetFileDoneCallback(std::function<void()> callback) { m_onFileDone = std::move(callback); }
    // Milliseconds of a steady clock; tests put their own in its place.
    void SetClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }
    // Asked, with the file's name, before a download replaces a local file
    // of that name; it may block until the user answers. Without it the
    // file is replaced.
    void SetOverwriteQuestion(std::function<OverwriteAnswer(const QString &name)> question)
    {
        m_askOverwrite = std::move(question);
    }

    // Copies every item until one fails or the job is cancelled.
    void Run();

    void Cancel() { m_cancel = true; }
    bool IsCancelled() const { return m_cancel; }
    // The job stopped on a failure, not because the user cancelled it.
    bool Failed() const { return m_error && !m_cancel; }
    // The user cancelled the job before every file was copied or skipped.
    bool Cancelled() const;
    CopyProgress Progress() const;

private:
    void CopyFromDeviceJob();
    void CopyToDeviceJob();
    bool DownloadFile(const DeviceFileEntry &entry);
    bool UploadFile(const CQelExplorerItem &item);
    void StartFile(const QString &name, qint64 size);
    void SetFileText(const QString &name, std::int64_t elapsedMs);
    void EndFile(qint64 size, bool copied);
    // Whether the download may write localPath: asks when a file is there.
    bool MayReplace(const QByteArray &localPath, const QString &name);
    QString FileText(const QString &name, std::int64_t seconds) const;
    QString CountText(qint64 done, qint64 count) const;
    bool StopRequested() const { return m_cancel || m_error; }
    void Post();

    CKVExplorerDoc &m_document;
    const Mode m_mode;
    QList<DeviceFileEntry *> m_entries;
    std::vector<std::unique_ptr<CQelExplorerItem>> m_items;
    QByteArray m_folder;
    std::function<void()> m_onProgress;
    std::function<void()> m_onFileDone;
    std::function<std::int64_t()> m_clock;
    std::function<OverwriteAnswer(const QString &)> m_askOverwrite;
    bool m_replaceAll = false;
    bool m_skipped = false;
    std::atomic<int> m_handled{0};   // files copied or skipped
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_error{false};
    // The texts, read once on the thread that made the job.
    const QString m_noFileYet;
    const QByteArray m_fileFormat;
    const QByteArray m_countFormat;
    mutable std::mutex m_lock;
    CopyProgress m_progress;
};
