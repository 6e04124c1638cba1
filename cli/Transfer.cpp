/*
 * Ties stop signals, progress display and copy results together. InterruptGuard records the number
 * of a stop signal in a shared flag. ProgressBar::Update checks that flag on every progress call,
 * and Callback passes the answer back to the copy as 1 or 0. CopyFailureText and ReportCopy turn a
 * copy's outcome into a message and an exit status, with signal stops becoming 128 plus the signal
 * number.
 */
#include "Transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kvctl {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

}  // namespace

// The flag is cleared so that a signal caught under an earlier guard does not stop this run.
// SA_RESTART makes interrupted system calls resume instead of failing with EINTR, and the old
// actions are saved for the destructor. SIGXFSZ is ignored, so a write beyond the file size limit
// fails with EFBIG instead of ending the process.
InterruptGuard::InterruptGuard()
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

InterruptGuard::~InterruptGuard()
{
    for (size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &m_old[i], nullptr);
    ::sigaction(SIGXFSZ, &m_oldFileSize, nullptr);
}

int InterruptGuard::Signal()
{
    return int(g_interrupted);
}

ProgressBar::ProgressBar(bool shown, std::string label, uint64_t total)
    : m_shown(shown), m_label(std::move(label)), m_total(total), m_start(Clock::now())
{
}

void ProgressBar::Finish()
{
    if (m_drawn)
        std::fputc('\n', stderr);
    m_drawn = false;
}

bool ProgressBar::Update(uint64_t done)
{
    if (m_shown) {
        const auto now = Clock::now();
        // Redraws at most every 100 ms, but always on the first call and once done reaches total,
        // so the bar ends at 100%. The return value is false once a stop signal has been recorded,
        // whether or not the bar is shown.
        if (!m_drawn || now - m_last >= std::chrono::milliseconds(100) || (m_total && done >= m_total)) {
            Draw(done, now);
            m_last = now;
        }
    }
    return !g_interrupted;
}

int ProgressBar::Callback(unsigned long long done, void *bar)
{
    return static_cast<ProgressBar *>(bar)->Update(done) ? 1 : 0;
}

void ProgressBar::Draw(uint64_t done, Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    if (m_total > 0) {
        constexpr int kWidth = 30;
        // For example, 1500 done of 3000 gives part 0.5, 15 of 30 marks and 50%. A done value past
        // total is capped at 100%.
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

bool ShowProgress(const Options &o)
{
    // The bar is drawn on stderr, but only when stdout is a terminal and JSON output is off.
    return !o.json && ::isatty(STDOUT_FILENO) == 1;
}

std::string CopyFailureText(int handle, Direction direction, const std::string &deviceName,
                            const std::string &localPath, const KVCopyOutcome &outcome)
{
    const bool from = direction == Direction::FromDevice;
    const std::string device = EscapeDeviceText(deviceName);
    const std::string local = EscapeDeviceText(localPath);
    switch (outcome.result) {
    case KV_COPY_DONE: return {};
    case KV_COPY_LOCAL_FILE:
        return (from ? "cannot write " : "cannot read ") + local + ": " + std::strerror(outcome.system_error);
    case KV_COPY_LOCAL_TIME:
        return "cannot copy " + local + ": its modification time cannot be expressed in local time";
    case KV_COPY_DEVICE_OPEN:
        return FailureText(handle, "open " + device + (from ? " for reading" : " for writing"));
    case KV_COPY_TRANSFER: {
        const std::string where = "six times at byte " + std::to_string(outcome.bytes);
        if (from)
            return FailureText(handle, "read " + device, where);
        return FailureText(handle, "write " + device, where) + "; the partial device file was deleted";
    }
    case KV_COPY_STOPPED: return "interrupted while copying " + (from ? device : local);
    default: return "copying " + device + " failed";
    }
}

int ReportCopy(const Link &link, Direction direction, const std::string &deviceName, const std::string &localPath,
               const KVCopyOutcome &outcome)
{
    if (outcome.result == KV_COPY_DONE)
        return kOk;
    const std::string text = CopyFailureText(link.handle(), direction, deviceName, localPath, outcome);
    switch (outcome.result) {
    case KV_COPY_DEVICE_OPEN:
    // Only device-side failures carry the link's last error.
    case KV_COPY_TRANSFER: return Complain(kFailed, text, GetLastLinkError(link.handle()));
    case KV_COPY_STOPPED:
        // The shell's status for a command ended by that signal.
        return Complain(InterruptGuard::Signal() > 0 ? 128 + InterruptGuard::Signal() : kInterrupted, text);
    default: return Complain(kFailed, text);
    }
}

}  // namespace kvctl
