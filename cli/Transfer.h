// What the copying commands (get, put, sync) share: a clean stop on Ctrl-C,
// SIGTERM and SIGHUP, the progress bar and the words for a failed copy.
#pragma once

#include "Cli.h"

#include "kvsdk.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

namespace kvctl {

// Ctrl-C, SIGTERM and SIGHUP during a copy end it cleanly after the block
// under way: the device file is closed (and a partial one deleted), a partial
// local file removed. The file-size limit's SIGXFSZ is ignored during a copy,
// so that the write over the limit fails (EFBIG) and the copy ends as any
// failed local write does, instead of killing kvctl with its temporary file
// left behind.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

    // The signal that asked to stop, 0 while none did.
    static int Signal();

private:
    static constexpr std::array<int, 3> kStopSignals {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> m_old {};
    struct sigaction m_oldFileSize {};
};

// A one-line progress bar on stderr, redrawn at most ten times a second.
class ProgressBar {
public:
    ProgressBar(bool shown, std::string label, uint64_t total);
    ~ProgressBar() { Finish(); }

    // Ends the bar's line, so that a message after it starts on its own.
    void Finish();
    // Draws; false once a stop signal came.
    bool Update(uint64_t done);

    // The copy's progress callback with a ProgressBar as user data.
    static int Callback(unsigned long long done, void *bar);

private:
    using Clock = std::chrono::steady_clock;
    void Draw(uint64_t done, Clock::time_point now);

    bool m_shown;
    std::string m_label;
    uint64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_last;
    bool m_drawn = false;
};

// Progress is drawn only for a person at a terminal, never with --json.
bool ShowProgress(const Options &o);

enum class Direction { FromDevice, ToDevice };

// Reports a failed copy (nothing for KV_COPY_DONE) and answers the exit status:
// kOk, kFailed, or 128 + the signal for a stopped copy.
int ReportCopy(const Link &link, Direction direction, const std::string &deviceName, const std::string &localPath,
               const KVCopyOutcome &outcome);

// The words for a failed copy, as ReportCopy says them (for lists of failures).
std::string CopyFailureText(int handle, Direction direction, const std::string &deviceName,
                            const std::string &localPath, const KVCopyOutcome &outcome);

}  // namespace kvctl
