// kvctl sync: a local folder brought up to date with a device folder.
#include "Cli.h"
#include "DeviceFolder.h"
#include "JsonOutput.h"
#include "Transfer.h"

#include "kvsdk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kvctl {

namespace {

// A device name that names a file in the local folder itself: no folder part,
// not "." or "..". Anything else from the device is not written anywhere.
bool IsPlainName(const std::string &name)
{
    // An embedded NUL is refused as well, because the path built from the name is later passed on
    // as a C string, where the NUL would end it early.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The local file has the device file's size and modification time (to the second).
bool IsUpToDate(const fs::path &local, const DeviceEntry &entry)
{
    // stat follows a symbolic link, so the file it points to is the one compared. A missing or
    // non-regular file, or a different size or whole-second time, means the entry is fetched
    // again. Both optionals are read unchecked: CmdSync only calls this once size and modified are
    // set.
    struct stat st {};
    return ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == *entry.size &&
           st.st_mtim.tv_sec == *entry.modified;
}

bool SetModified(const fs::path &local, std::time_t t)
{
    // UTIME_OMIT leaves the access time as it is. The modification time becomes the device's time
    // with zero nanoseconds, which is exactly what IsUpToDate compares on the next run.
    const timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    return ::utimensat(AT_FDCWD, local.c_str(), times, 0) == 0;
}

// Collects the fetched, skipped and failed entries as JSON arrays. In text mode, fetched and
// skipped entries are also printed at once, while failures always go through Complain. Finish
// prints either the whole document or a one-line count.
class SyncReport {
public:
    SyncReport(const Options &o, bool dryRun) : m_json(o.json), m_dryRun(dryRun) {}

    void Fetched(const DeviceEntry &entry)
    {
        m_fetched.push_back(EntryJson(entry));
        if (!m_json)
            std::printf("%s %s\n", m_dryRun ? "would fetch" : "fetched", EscapeDeviceText(entry.name).c_str());
    }
    void Skipped(const DeviceEntry &entry)
    {
        m_skipped.push_back(EntryJson(entry));
        if (!m_json)
            std::printf("skipped %s\n", EscapeDeviceText(entry.name).c_str());
    }
    void Failed(const DeviceEntry &entry, const std::string &message, int linkError = -1)
    {
        Json item = Json::object();
        PutDeviceText(item, "name", entry.name);
        item["message"] = message;
        if (linkError >= 0)
            item["link_error"] = linkError;
        m_failed.push_back(item);
        Complain(kFailed, message, linkError);
    }
    bool AnyFailed() const { return !m_failed.empty(); }

    void Finish(const std::string &folder, const std::string &localDir)
    {
        if (m_json) {
            Json document = Json::object();
            document["folder"] = folder;
            PutDeviceText(document, "local", localDir);
            document["dry_run"] = m_dryRun;
            document[m_dryRun ? "to_fetch" : "fetched"] = m_fetched;
            document["skipped"] = m_skipped;
            document["failed"] = m_failed;
            PrintJson(document);
            return;
        }
        std::printf("%zu %s, %zu skipped, %zu failed\n", m_fetched.size(), m_dryRun ? "to fetch" : "fetched",
                    m_skipped.size(), m_failed.size());
    }

private:
    bool m_json;
    bool m_dryRun;
    Json m_fetched = Json::array();
    Json m_skipped = Json::array();
    Json m_failed = Json::array();
};

}  // namespace

int CmdSync(const Options &o, const Args &args)
{
    bool dryRun = false;
    Args words;
    for (const std::string &a : args) {
        if (a == "--dry-run")
            dryRun = true;
        else
            words.push_back(a);
    }
    const auto folder = words.size() == 2 ? DeviceFolderPath(words[0]) : std::nullopt;
    if (!folder || words[1].empty())
        return Complain(kUsage, "usage: kvctl sync [--dry-run] app|log|system|setup LOCALDIR");
    const fs::path localDir = words[1];
    std::error_code ec;
    // Checked before the link is opened, so a wrong local path is a usage error that never touches
    // the device. A check that fails with an error code counts as not existing.
    if (fs::exists(localDir, ec) && !fs::is_directory(localDir, ec))
        return Complain(kUsage, "sync: " + EscapeDeviceText(localDir.string()) + " is no folder");

    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    std::vector<DeviceEntry> entries;
    bool endless = false;
    if (!ReadDeviceFolder(link.handle(), *folder, entries, endless)) {
        if (endless)
            return Complain(kFailed, "the device does not end its listing of " + DeviceFolderTitle(*folder));
        return link.Fail("list " + DeviceFolderTitle(*folder));
    }
    // The folder is created only after the listing succeeded and never on a dry run, so neither a
    // failed listing nor a dry run leaves a new folder behind.
    if (!dryRun && !fs::is_directory(localDir, ec)) {
        fs::create_directories(localDir, ec);
        if (ec)
            return Complain(kFailed, "cannot create " + EscapeDeviceText(localDir.string()) + ": " + ec.message());
    }

    SyncReport report(o, dryRun);
    InterruptGuard guard;
    int stopStatus = kOk;
    for (const DeviceEntry &entry : entries) {
        const std::string shown = EscapeDeviceText(entry.name);
        // The stop request is checked before each entry, so entries already fetched are kept and
        // the rest are left alone. For example, SIGINT (2) gives status 130.
        if (InterruptGuard::Signal() > 0) {
            // The shell's status for a command ended by that signal.
            stopStatus = 128 + InterruptGuard::Signal();
            Complain(stopStatus, "sync interrupted before " + shown);
            break;
        }
        if (!IsPlainName(entry.name)) {
            report.Failed(entry, "not fetched: '" + shown + "' is no plain file name");
            continue;
        }
        // Both must be set: the up-to-date test, the progress bar's total and the time set after
        // fetching all read them.
        if (!entry.size || !entry.modified) {
            report.Failed(entry, "not fetched: the device lists " + shown + " without a valid size and time");
            continue;
        }
        const fs::path local = localDir / entry.name;
        if (IsUpToDate(local, entry)) {
            report.Skipped(entry);
            continue;
        }
        if (dryRun) {
            report.Fetched(entry);
            continue;
        }
        const std::string deviceName = DeviceFilePath(*folder, entry.name);
        ProgressBar bar(ShowProgress(o), shown, *entry.size);
        KVCopyOutcome outcome {};
        // ProgressBar::Callback answers 0 once a stop signal has been recorded; that is the copy's
        // only view of the stop request.
        CopyFileFromDeviceEx(link.handle(), deviceName.c_str(), local.c_str(), ProgressBar::Callback, &bar, &outcome);
        bar.Finish();
        if (outcome.result == KV_COPY_STOPPED) {
            // The shell's status for a command ended by that signal.
            stopStatus = InterruptGuard::Signal() > 0 ? 128 + InterruptGuard::Signal() : kInterrupted;
            Complain(stopStatus, "sync interrupted while fetching " + EscapeDeviceText(deviceName));
            break;
        }
        if (outcome.result != KV_COPY_DONE) {
            // Only device-side failures carry the link's last error. Local failures pass -1, which
            // Failed leaves out of the JSON item.
            const bool device = outcome.result == KV_COPY_DEVICE_OPEN || outcome.result == KV_COPY_TRANSFER;
            report.Failed(entry,
                          CopyFailureText(link.handle(), Direction::FromDevice, deviceName, local.string(), outcome),
                          device ? GetLastLinkError(link.handle()) : -1);
            continue;
        }
        // Without the device's time on the local file, the next sync would fetch it again. A
        // failure here counts as failed, although the file itself was written.
        if (!SetModified(local, *entry.modified)) {
            report.Failed(entry, "cannot set the time of " + EscapeDeviceText(local.string()) + ": " +
                                     std::strerror(errno));
            continue;
        }
        report.Fetched(entry);
    }
    // The report is printed even after a stop and lists what was done up to then. A stop status
    // outranks kFailed.
    report.Finish(words[0], localDir.string());
    if (stopStatus != kOk)
        return stopStatus;
    return report.AnyFailed() ? kFailed : kOk;
}

}  // namespace kvctl
