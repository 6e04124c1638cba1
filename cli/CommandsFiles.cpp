// kvctl commands on device files: ls, get, put, rm, mv.
#include "Cli.h"

#include "kvsdk.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kvctl {

namespace {

// Entries hold under 100 bytes.
constexpr int kEntrySize = 100;
// A device that never ends its listing must not keep kvctl busy for ever.
constexpr int kMaxEntries = 100000;

const std::map<std::string, std::string> kFolders = {
    {"app", ""}, {"log", "/Log"}, {"system", "/FW"}, {"setup", "/Setup"},
};

// "name;size;dd.mm.yyyy;hh:mm:ss" as a line of the listing.
void PrintEntry(const std::string &entry)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t semi = entry.find(';', start);
        fields.push_back(entry.substr(start, semi - start));
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    // Every field is the device's text: escaped, so that a name can neither
    // drive the terminal nor forge a line of its own.
    for (std::string &field : fields)
        field = EscapeDeviceText(field);
    if (fields.size() == 4)
        std::printf("%10s  %s %s  %s\n", fields[1].c_str(), fields[2].c_str(), fields[3].c_str(), fields[0].c_str());
    else
        std::printf("%s\n", EscapeDeviceText(entry).c_str());
}

// Ctrl-C, SIGTERM and SIGHUP during a copy end it cleanly after the block
// under way: the device file is closed (and a partial one deleted), a partial
// local file removed. The file-size limit's SIGXFSZ is ignored during a
// copy, so that the write over the limit fails (EFBIG) and the copy ends as
// any failed local write does, instead of killing kvctl with its temporary
// file left behind.
volatile std::sig_atomic_t g_interrupted = 0;

class InterruptGuard {
public:
    InterruptGuard()
    {
        g_interrupted = 0;
        struct sigaction sa {};
        sa.sa_handler = [](int signal) { g_interrupted = signal; };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (size_t i = 0; i < kStopSignals.size(); ++i)
            ::sigaction(kStopSignals[i], &sa, &m_old[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &m_oldFileSize);
    }
    ~InterruptGuard()
    {
        for (size_t i = 0; i < kStopSignals.size(); ++i)
            ::sigaction(kStopSignals[i], &m_old[i], nullptr);
        ::sigaction(SIGXFSZ, &m_oldFileSize, nullptr);
    }

private:
    static constexpr std::array<int, 3> kStopSignals {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> m_old {};
    struct sigaction m_oldFileSize {};
};

// A one-line progress bar on stderr, redrawn at most ten times a second.
class ProgressBar {
public:
    ProgressBar(bool shown, std::string label, uint64_t total)
        : m_shown(shown), m_label(std::move(label)), m_total(total), m_start(Clock::now())
    {
    }
    ~ProgressBar() { Finish(); }

    // Ends the bar's line, so that a message after it starts on its own.
    void Finish()
    {
        if (m_drawn)
            std::fputc('\n', stderr);
        m_drawn = false;
    }

    bool Update(uint64_t done)
    {
        if (m_shown) {
            const auto now = Clock::now();
            if (!m_drawn || now - m_last >= std::chrono::milliseconds(100) || (m_total && done >= m_total)) {
                Draw(done, now);
                m_last = now;
            }
        }
        return !g_interrupted;
    }

private:
    using Clock = std::chrono::steady_clock;

    void Draw(uint64_t done, Clock::time_point now)
    {
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double rate = seconds > 0 ? double(done) / seconds : 0;
        if (m_total > 0) {
            constexpr int kWidth = 30;
            const double part = std::min(1.0, double(done) / double(m_total));
            const int filled = int(part * kWidth);
            std::fprintf(stderr, "\r%s [%-*s] %3d%%  %llu B  %.0f B/s ", m_label.c_str(), kWidth,
                         std::string(size_t(filled), '#').c_str(), int(part * 100), (unsigned long long)done, rate);
        } else {
            std::fprintf(stderr, "\r%s %llu B  %.0f B/s ", m_label.c_str(), (unsigned long long)done, rate);
        }
        std::fflush(stderr);
        m_drawn = true;
    }

    bool m_shown;
    std::string m_label;
    uint64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_last;
    bool m_drawn = false;
};

bool ShowProgress()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

// The size of a device file from its folder's listing; 0 when not found.
uint64_t DeviceFileSize(int handle, const std::string &deviceName)
{
    const size_t slash = deviceName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : deviceName.substr(0, slash);
    const std::string name = DeviceBaseName(deviceName);
    if (OpenDeviceDirectory(handle, folder.c_str()) < 0)
        return 0;
    char entry[kEntrySize];
    uint64_t size = 0;
    for (int i = 0; i < kMaxEntries && ReadDeviceDirectoryEntry(handle, entry, sizeof entry) > 0; ++i) {
        const std::string e = entry;
        const size_t semi = e.find(';');
        if (e.compare(0, semi, name) == 0 && semi != std::string::npos)
            size = std::strtoull(e.c_str() + semi + 1, nullptr, 10);
    }
    return size;
}

int CopyFailed(const Link &link, const std::string &what, const std::string &localPath, const KVCopyOutcome &r)
{
    switch (r.result) {
    case KV_COPY_DONE: return kOk;
    case KV_COPY_LOCAL_FILE: return Complain(kFailed, what + ": " + localPath + ": " + std::strerror(r.system_error));
    case KV_COPY_LOCAL_TIME:
        return Complain(kFailed, what + ": " + localPath + ": its modification time cannot be expressed in local time");
    case KV_COPY_DEVICE_OPEN: return link.Fail(what + ": the device file did not open");
    case KV_COPY_TRANSFER: return link.Fail(what + ": a block failed six times");
    case KV_COPY_STOPPED:
        // The shell's status for a command ended by that signal.
        return Complain(g_interrupted > 0 ? 128 + int(g_interrupted) : kInterrupted, what + ": interrupted");
    default: return Complain(kFailed, what + ": failed");
    }
}

int UpdateBar(unsigned long long done, void *bar)
{
    return static_cast<ProgressBar *>(bar)->Update(done) ? 1 : 0;
}

}  // namespace

int CmdList(const Options &o, const Args &args)
{
    if (args.size() > 1 || (args.size() == 1 && !kFolders.count(args[0])))
        return Complain(kUsage, "usage: kvctl ls [app|log|system|setup]");
    const std::string &path = kFolders.at(args.empty() ? "app" : args[0]);
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    if (OpenDeviceDirectory(link.handle(), path.c_str()) < 0)
        return link.Fail("ls");
    char entry[kEntrySize];
    for (int i = 0; i < kMaxEntries; ++i) {
        const int n = ReadDeviceDirectoryEntry(link.handle(), entry, sizeof entry);
        if (n < 0)
            return link.Fail("ls");
        if (n == 0)
            return kOk;
        PrintEntry(entry);
    }
    return Complain(kFailed, "ls: the device does not end its listing");
}

int CmdGet(const Options &o, const Args &args)
{
    if (args.empty() || args.size() > 2)
        return Complain(kUsage, "usage: kvctl get DEVICEFILE [LOCAL]");
    const std::string &deviceName = args[0];
    // The local name is the device file's own name, in the target folder only.
    const std::string base = DeviceBaseName(deviceName);
    if (HasParentComponent(deviceName) || base.empty() || base == ".")
        return Complain(kUsage, "get: '" + deviceName + "' is no device file name");
    std::string localPath = base;
    if (args.size() == 2) {
        std::error_code ec;
        localPath = fs::is_directory(args[1], ec) ? (fs::path(args[1]) / base).string() : args[1];
    }

    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    const bool shown = ShowProgress();
    ProgressBar bar(shown, base, shown ? DeviceFileSize(link.handle(), deviceName) : 0);
    InterruptGuard guard;
    KVCopyOutcome outcome {};
    CopyFileFromDeviceEx(link.handle(), deviceName.c_str(), localPath.c_str(), UpdateBar, &bar, &outcome);
    bar.Finish();
    return CopyFailed(link, "get " + deviceName, localPath, outcome);
}

int CmdPut(const Options &o, const Args &args)
{
    if (args.empty() || args.size() > 2)
        return Complain(kUsage, "usage: kvctl put LOCAL [DEVICEFILE]");
    const std::string &localPath = args[0];
    const std::string base = fs::path(localPath).filename().string();
    std::string deviceName = args.size() == 2 ? args[1] : base;
    // "/Log/" names a folder: the file keeps its name there.
    if (!deviceName.empty() && deviceName.back() == '/')
        deviceName += base;
    if (deviceName.empty() || DeviceBaseName(deviceName).empty())
        return Complain(kUsage, "put: no device file name for '" + localPath + "'");
    struct stat st {};
    const uint64_t total = ::stat(localPath.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;

    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    ProgressBar bar(ShowProgress(), DeviceBaseName(deviceName), total);
    InterruptGuard guard;
    KVCopyOutcome outcome {};
    CopyFileToDeviceEx(link.handle(), localPath.c_str(), deviceName.c_str(), UpdateBar, &bar, &outcome);
    bar.Finish();
    return CopyFailed(link, "put " + localPath, localPath, outcome);
}

int CmdRemove(const Options &o, const Args &args)
{
    if (args.empty())
        return Complain(kUsage, "usage: kvctl rm DEVICEFILE...");
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    int status = kOk;
    for (const std::string &name : args)
        if (DeleteDeviceFile(link.handle(), name.c_str()) < 0)
            status = link.Fail("rm " + name);
    return status;
}

int CmdMove(const Options &o, const Args &args)
{
    if (args.size() != 2)
        return Complain(kUsage, "usage: kvctl mv DEVICEFILE NEWNAME");
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    if (RenameDeviceFile(link.handle(), args[0].c_str(), args[1].c_str()) < 0)
        return link.Fail("mv " + args[0]);
    return kOk;
}

}  // namespace kvctl
