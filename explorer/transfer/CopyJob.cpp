/*
 * Worker-side copy logic: Run copies each item in turn, in 512-byte blocks, through the document's
 * device file calls. Downloads write into a CLocalTargetFile that is committed only after a
 * complete read; uploads read a local descriptor and delete the device file if anything fails.
 * Progress values live in m_progress under m_lock, and Post() signals after each change; the
 * cancel and error flags are atomics that the user-interface thread may read or set at any time.
 * ParseModifiedTime and the name checks support the download path.
 */
#include "explorer/transfer/CopyJob.h"

#include "explorer/DeviceFileEntry.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/local/ItemInfo.h"
#include "explorer/ExplorerResources.h"
#include "explorer/transfer/LocalTargetFile.h"
#include "ui_shared/StringTable.h"

#include <QFile>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The number at the start of text, 0 without digits (as atoi reads it).
int PartValue(const QString &text)
{
    return LeadingDecimalValue(text.toLatin1().constData());
}

std::int64_t SteadyMilliseconds()
{
    using namespace std::chrono;
    // A steady clock, so changes to the wall clock do not distort elapsed times.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::time_t ParseModifiedTime(const QString &modified)
{
    // These defaults stand for the parts that the text leaves out.
    int day = 1, month = 1, year = 2000, hour = 0, minute = 0;
    const int blank = modified.indexOf(QLatin1Char(' '));
    const QString date = blank < 0 ? modified : modified.left(blank);
    const QString time = blank < 0 ? QString() : modified.mid(blank + 1);

    const int dot1 = date.indexOf(QLatin1Char('.'));
    // Without a dot, or with one at the very start, the date keeps all its defaults; a single dot
    // sets only the day and the month.
    if (dot1 > 0) {
        day = PartValue(date.left(dot1));
        const QString rest = date.mid(dot1 + 1);
        const int dot2 = rest.indexOf(QLatin1Char('.'));
        if (dot2 >= 0) {
            month = PartValue(rest.left(dot2));
            year = PartValue(rest.mid(dot2 + 1));
        } else {
            month = PartValue(rest);
        }
    }
    const int colon = time.indexOf(QLatin1Char(':'));
    // Likewise the time needs a colon after at least one character, or hour and minute stay 0.
    if (colon > 0) {
        hour = PartValue(time.left(colon));
        minute = PartValue(time.mid(colon + 1));
    }
    // Only the ranges are checked: day 31 in a 30-day month passes, and mktime carries it into the
    // next month.
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1900 || hour < 0 || hour > 23 || minute < 0
        || minute > 59)
        return std::time_t(-1);
    std::tm local{};
    local.tm_mday = day;
    local.tm_mon = month - 1;
    local.tm_year = year - 1900;
    local.tm_hour = hour;
    local.tm_min = minute;
    // -1 lets mktime decide whether daylight saving applies on that day.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Checks the name as displayed; the byte overload checks the raw bytes, and DownloadFile requires
// both to pass.
bool IsAcceptableDeviceName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool IsAcceptableDeviceName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// The default clock is the steady one; the format texts are read here, on the constructing thread,
// and not on the worker.
CCopyJob::CCopyJob(CKVExplorerDoc &document, Mode mode)
    : m_document(document)
    , m_mode(mode)
    , m_clock(SteadyMilliseconds)
    , m_noFileYet(KVString(IDS_COPY_NO_FILE_YET))
    , m_fileFormat(KVString(IDS_COPY_FILE_TEXT).toUtf8())
    , m_countFormat(KVString(IDS_COPY_COUNT_TEXT).toUtf8())
{
}

// The seconds are split into minutes and seconds: 125 gives 2 and 5. The format is the
// string-table text as UTF-8, and the name is passed as UTF-8 bytes.
QString CCopyJob::FileText(const QString &name, std::int64_t seconds) const
{
    return QString::asprintf(m_fileFormat.constData(), name.toUtf8().constData(), int(seconds / 60),
                             int(seconds % 60));
}

QString CCopyJob::CountText(qint64 done, qint64 count) const
{
    return QString::asprintf(m_countFormat.constData(), int(done), int(count));
}

CCopyJob::~CCopyJob() = default;

// Each record is wrapped in a unique_ptr, and clearing first deletes the records of an earlier
// call.
void CCopyJob::SetLocalItems(const QList<CQelExplorerItem *> &items)
{
    m_items.clear();
    for (CQelExplorerItem *item : items)
        m_items.emplace_back(item);
}

// Counts only the list that matches the mode; the other one is ignored.
int CCopyJob::ItemCount() const
{
    return m_mode == FromDevice ? int(m_entries.size()) : int(m_items.size());
}

// Called from the progress callback on the worker thread and from OnThreadDone; the copy is taken
// under the lock.
CopyProgress CCopyJob::Progress() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_progress;
}

void CCopyJob::Post()
{
    if (m_onProgress)
        m_onProgress();
}

// The count and its text are reset and posted before any file starts, so the display shows the
// total at once.
void CCopyJob::Run()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_progress.fileCount = ItemCount();
        m_progress.filesDone = 0;
        m_progress.countText = m_noFileYet;
    }
    Post();
    if (m_mode == FromDevice)
        CopyFromDeviceJob();
    else
        CopyToDeviceJob();
    // The records are the job's; whatever happened, they end with it.
    m_items.clear();
}

// A new file starts at position 0 with an elapsed time of 0.
void CCopyJob::StartFile(const QString &name, qint64 size)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_progress.fileText = FileText(name, 0);
        m_progress.fileSize = size;
        m_progress.filePosition = 0;
    }
    Post();
}

// Does not post; UploadFile posts after each block. 61,500 ms gives 61 seconds, shown as 1 minute
// and 1 second.
void CCopyJob::SetFileText(const QString &name, std::int64_t elapsedMs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_progress.fileText = FileText(name, elapsedMs / 1000);
}

// The file bar is set to the full size even for a file that failed, then the notify object
// refreshes its list before the count moves on. m_handled counts copied or skipped files for
// Cancelled(); m_skipped is only ever set by MayReplace during a download.
void CCopyJob::EndFile(qint64 size, bool copied)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_progress.filePosition = size;
    }
    Post();
    if (m_onFileDone)
        m_onFileDone();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_progress.filesDone;
        // The text counts what was copied: a failed or skipped file is not.
        if (copied)
            ++m_progress.filesCopied;
        m_progress.countText = CountText(m_progress.filesCopied, m_progress.fileCount);
    }
    if (copied || m_skipped)
        ++m_handled;
    Post();
}

// Cancelling after 3 of 10 files were handled reports true; cancelling once all 10 are handled
// reports false, since nothing was left undone.
bool CCopyJob::Cancelled() const
{
    // The count the job started with: an upload's records are gone by now.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cancel && m_handled < m_progress.fileCount;
}

// No question is asked when Replace all was chosen, when no question is set, when nothing is at
// the path, or when a folder is there; the folder case is then refused when the target is opened.
// lstat makes a symbolic link count as an existing file.
bool CCopyJob::MayReplace(const QByteArray &localPath, const QString &name)
{
    struct stat st {};
    if (m_replaceAll || !m_askOverwrite || ::lstat(localPath.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return true;
    switch (m_askOverwrite(name)) {
    case OverwriteAnswer::Replace:
        return true;
    case OverwriteAnswer::ReplaceAll:
        m_replaceAll = true;
        return true;
    case OverwriteAnswer::Skip:
        // Counted as handled in EndFile, so a skipped file does not make a later cancel look
        // unfinished.
        m_skipped = true;
        return false;
    case OverwriteAnswer::Cancel:
        // StopRequested then ends the file loop after this file.
        m_cancel = true;
        return false;
    }
    return false;
}

void CCopyJob::CopyFromDeviceJob()
{
    for (const DeviceFileEntry *entry : std::as_const(m_entries)) {
        // Reset for each file, so a skip counts only for the file it answered.
        m_skipped = false;
        const bool copied = DownloadFile(*entry);
        EndFile(entry->size, copied);
        // One failed or cancelled file ends the whole job; later items are not tried.
        if (StopRequested())
            return;
    }
}

bool CCopyJob::DownloadFile(const DeviceFileEntry &entry)
{
    StartFile(entry.name, entry.size);
    // The device's own bytes name the file on both sides: a name that is no
    // UTF-8 reaches the right device file and keeps its bytes locally.
    DeviceFileEntry named = entry;
    // Without raw bytes from the listing, the bytes are derived from the display name.
    if (named.rawName.isEmpty())
        named.rawName = DeviceNameBytes(entry.name);
    // The device names the file; it must stay a name inside the folder.
    if (!IsAcceptableDeviceName(entry.name) || !IsAcceptableDeviceName(named.rawName)) {
        m_error = true;
        return false;
    }
    QByteArray folder = m_folder;
    if (!folder.endsWith('/'))
        folder += '/';
    const QByteArray localPath = folder + named.rawName;
    if (!MayReplace(localPath, entry.name))
        return false;
    // Data goes to a temporary or direct target; if this object is destroyed without Commit, the
    // partial data is discarded.
    CLocalTargetFile local(localPath);
    if (!local.Open()) {
        m_error = true;
        return false;
    }
    m_error = false;
    if (!m_document.DocOpenFile(m_document.DeviceFilePath(named, false), false)) {
        m_error = true;
        return false;
    }

    // A block read of more than 0 bytes is written and counted; a negative read seeks back to sum
    // and tries again; 0 or a short block ends the file. A file of 1300 bytes reads 512, 512 and
    // 276; one of 1024 bytes reads 512, 512 and then 0.
    unsigned char buffer[kBlockSize];
    qint64 sum = 0;
    int tries = 0;
    for (;;) {
        const int n = m_document.DocReadBlock(buffer, kBlockSize);
        if (n > 0) {
            if (!local.Write(buffer, n)) {
                // A full disk must not end as a copied file.
                m_error = true;
                break;
            }
            sum += n;
            tries = 0;
        } else if (n < 0) {
            // The device refused the block: back to where it started, then
            // read it again.
            bool repositioned = false;
            // Each failed seek counts as a try too; more than kRetryLimit tries in a row, or a
            // cancel, ends the file as failed.
            while (!repositioned) {
                ++tries;
                if (tries > kRetryLimit || m_cancel) {
                    m_error = true;
                    break;
                }
                repositioned = m_document.DocSeek(unsigned(sum));
            }
            if (!repositioned)
                break;
            continue;
        }
        // Here tries is 0 after a good block, so in practice this checks cancel once per block.
        if (tries > kRetryLimit || m_cancel) {
            m_error = true;
            break;
        }
        if (n != kBlockSize)
            break;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Only full blocks move the bar here; EndFile sets the final position.
            m_progress.filePosition = sum;
        }
        Post();
    }
    // The device file is closed on every path that opened it.
    m_document.DocCloseFile();

    if (m_error)
        return false;  // the temporary file goes with `local`
    if (!local.Commit()) {
        m_error = true;
        return false;
    }
    struct stat st {};
    // The time is set after the commit and follows links to the real file; a time the text cannot
    // give, or a failed call, leaves the file as written.
    if (::stat(localPath.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::time_t time = ParseModifiedTime(entry.modified);
        if (time != std::time_t(-1)) {
            // Access and modification time both get the device's modified time.
            const struct timespec times[2] = {{time, 0}, {time, 0}};
            ::utimensat(AT_FDCWD, localPath.constData(), times, 0);
        }
    }
    return true;
}

void CCopyJob::CopyToDeviceJob()
{
    for (const auto &item : m_items) {
        const bool copied = UploadFile(*item);
        EndFile(item->size, copied);
        // As with downloads, the first failure or a cancel ends the job.
        if (StopRequested())
            return;
    }
}

bool CCopyJob::UploadFile(const CQelExplorerItem &item)
{
    StartFile(item.name, item.size);
    // The start time lets each block's text show the elapsed time.
    const std::int64_t start = m_clock();
    QByteArray folder = m_folder;
    if (!folder.endsWith('/'))
        folder += '/';
    // The file system's bytes name the file on both sides: a name that is
    // no UTF-8 opens the right local file and keeps its bytes on the device.
    QFile local;
    // The local file is opened by its raw bytes; a record without raw bytes gives -1 and fails as
    // unreadable.
    const int fd = item.rawName.isEmpty() ? -1 : ::open((folder + item.rawName).constData(), O_RDONLY | O_CLOEXEC);
    // With AutoCloseHandle the QFile closes the descriptor when it is destroyed; if QFile refused
    // it, the descriptor is closed here.
    if (fd < 0 || !local.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        m_error = true;
        return false;
    }
    // An entry is built from the record so the device path is formed by the same call as for
    // downloads.
    DeviceFileEntry named;
    named.name = item.name;
    named.rawName = item.rawName;
    const QByteArray devicePath = m_document.DeviceFilePath(named, true);
    if (!m_document.DocOpenFile(devicePath, true)) {
        m_error = true;
        return false;
    }
    m_error = false;

    unsigned char buffer[kBlockSize];
    qint64 sum = 0;
    for (;;) {
        const qint64 n = local.read(reinterpret_cast<char *>(buffer), kBlockSize);
        // Tries start again at 0 for every block, unlike the download loop.
        int tries = 0;
        if (n < 0) {
            // An unreadable local file must not end as a short device file.
            m_error = true;
            break;
        }
        if (n > 0) {
            // A failed write seeks back to sum and writes the same block again, until it succeeds,
            // a cancel arrives, or more than kRetryLimit tries were used.
            bool written = m_document.DocWriteBlock(buffer, int(n));
            while (!written && !m_error) {
                bool repositioned = false;
                while (!repositioned) {
                    ++tries;
                    if (tries > kRetryLimit || m_cancel) {
                        m_error = true;
                        break;
                    }
                    repositioned = m_document.DocSeek(unsigned(sum));
                }
                if (repositioned)
                    written = m_document.DocWriteBlock(buffer, int(n));
            }
            if (written)
                sum += n;
        }
        // A cancel also sets the error here, so the partial device file is deleted; Failed() still
        // reports false because m_cancel is set.
        if (m_cancel || tries > kRetryLimit)
            m_error = true;
        if (m_error)
            break;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A short last block does not move the bar here; EndFile sets the full size.
            if (n == kBlockSize)
                m_progress.filePosition = sum;
        }
        SetFileText(item.name, m_clock() - start);
        Post();
        // A short or empty read ends the file: 1024 bytes are read as 512, 512 and then 0.
        if (n != kBlockSize)
            break;
    }
    m_document.DocCloseFile();
    // On failure the device file is deleted; otherwise it gets the local record's modified time.
    if (m_error)
        m_document.DocDeleteFile(devicePath);  // no partial file stays on the device
    else
        m_document.DocSetFileTime(devicePath, std::time_t(item.modified));
    return !m_error;
}
