// Fault soak of the device library in one long-lived process against
// kv-devsim: single-request transactions and whole-file copies, with faults
// fed to the running simulator (--fault-input) so that each one hits a known
// request. Half of the work runs at full speed, half paced at 19200 baud.
//
// Checked for every transaction: the error code each fault should give, the
// transaction after a fault succeeds (a late answer is never taken for it),
// an identification answer is the device's text, and no wait is longer than
// two time-outs plus the line time of the frames (plus, after a failure, the
// link's documented quiet wait). For every copy: a download leaves the local
// file equal to the device's or not there at all (nothing else in the
// folder), an upload that failed on a live line leaves no device file. At
// the end: no descriptor or thread more in this process than at the start.
//
// usage: bench_soak [TRANSACTIONS [COPIES [SEED]]]   (defaults 10000 100 1)
#include "DevsimProcess.h"

#include "kvsdk.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTimeoutMs = 300;
constexpr char kIdent[] = "KV-LF/HF Sim 2.05";

size_t CountEntries(const char *folder)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double LineMs(size_t bytes, int baud)
{
    return baud > 0 ? bytes * 10.0 * 1000.0 / baud : 0.0;
}

// A fault for the next request as kv-devsim takes it, and the last errors
// that request may end with (0: it succeeds).
struct Fault {
    const char *spec;
    std::set<int> expected;
    bool losesLine = false;
};

const std::vector<Fault> &TransactionFaults()
{
    static const std::vector<Fault> faults = {
        {"silence:1", {4}},
        {"garbage:1", {0}},
        {"bad-checksum:1", {10}},
        {"status:1:7", {7}},
        {"split:1:0:150", {0}},
        {"split:1:0:500", {4}},
        // The serial link gives its handle up when it sees the line go.
        {"cut-line:1", {3, 4}, true},
        {"restart:1", {0}, true},
    };
    return faults;
}

// Faults for a copy, fed after a random good block; fails: whether the copy
// then fails (otherwise the block is tried again and the copy succeeds).
struct CopyFault {
    const char *spec;
    bool fails;
    bool losesLine = false;
};

const std::vector<CopyFault> &CopyFaults()
{
    static const std::vector<CopyFault> faults = {
        {"", false},
        {"silence:1", false},
        {"garbage:1", false},
        {"bad-checksum:2", false},
        {"fail-block:2:9", false},
        {"split:1:0:150", false},
        {"split:1:0:500", false},
        {"silence:6", true},
        {"cut-line:1", true, true},
        {"restart:1", true, true},
    };
    return faults;
}

struct Figures {
    long transactions = 0, faulted = 0, unexpected = 0, afterFaultFailed = 0, wrongAnswers = 0, overBudget = 0;
    long copies = 0, copiesOk = 0, copiesUnexpected = 0, halfWritten = 0, strayLocal = 0, partialDeviceLost = 0,
         partialDeviceLive = 0, opens = 0, openFailed = 0, sessions = 0;
    double longestMs = 0, longestOverT = 0;
    std::map<std::string, std::map<int, long>> codes;  // fault -> last error -> count
    std::map<std::string, std::map<std::string, long>> copyResults;
};

struct CopyContext {
    DevsimProcess *sim;
    unsigned long long injectAt;
    const char *spec;
    bool injected = false;
};

int InjectOnProgress(unsigned long long done, void *user)
{
    auto *c = static_cast<CopyContext *>(user);
    if (!c->injected && done >= c->injectAt) {
        c->injected = true;
        if (*c->spec)
            c->sim->Send(c->spec);
        // The simulator's input thread takes the line before the next block.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    return 1;
}

class Soak {
public:
    Soak(const fs::path &work, unsigned seed)
        : m_work(work)
        , m_random(seed)
    {
        fs::create_directories(m_work / "device");
        fs::create_directories(m_work / "local");
        std::mt19937 bytes(seed);
        m_upContent.resize(64 * 1024);
        for (char &c : m_upContent)
            c = char(bytes());
    }

    // Runs sessions until both quotas are met; baud 0 is full speed.
    void Run(long transactions, long copies, int baud)
    {
        const long t0 = m_fig.transactions, c0 = m_fig.copies;
        while (m_fig.transactions - t0 < transactions || m_fig.copies - c0 < copies) {
            std::vector<std::string> args = {"--root", (m_work / "device").string(), "--demo", "--fault-input"};
            if (baud > 0) {
                args.push_back("--baud");
                args.push_back(std::to_string(baud));
            }
            DevsimProcess sim(ProgramFolder() + "/kv-devsim", args);
            if (!sim.ok()) {
                std::fprintf(stderr, "kv-devsim did not start\n");
                std::exit(2);
            }
            ++m_fig.sessions;
            std::string path = sim.path();
            int handle = Open(path, baud);
            bool alive = handle > 0;
            for (int i = 0; alive && i < 50 && m_fig.transactions - t0 < transactions; ++i)
                alive = Transaction(sim, handle, path, baud);
            if (alive && m_fig.copies - c0 < copies)
                Copy(sim, handle, path, baud);
            if (handle > 0)
                ClosePort(handle);
        }
    }

    const Figures &figures() const { return m_fig; }

private:
    int Open(const std::string &path, int baud)
    {
        ++m_fig.opens;
        const int handle = OpenPort(path.c_str(), baud > 0 ? baud : 1382400, 0, kTimeoutMs);
        if (handle <= 0) {
            ++m_fig.openFailed;
            std::printf("open of %s failed: %d\n", path.c_str(), handle);
        }
        return handle;
    }

    // After a fault that ended the line: a restart leaves the device on a new
    // path to open again; a cut line leaves nothing.
    bool Reopen(DevsimProcess &sim, int &handle, std::string &path, int baud)
    {
        ClosePort(handle);
        handle = -1;
        const std::string next = sim.NextPath(3000);
        if (next.empty())
            return false;
        path = next;
        handle = Open(path, baud);
        return handle > 0;
    }

    // One request; false when the session's line is gone.
    bool Transaction(DevsimProcess &sim, int &handle, std::string &path, int baud)
    {
        const Fault *fault = nullptr;
        if (std::uniform_int_distribution<int>(0, 4)(m_random) == 0) {
            const auto &all = TransactionFaults();
            fault = &all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(m_random)];
            sim.Send(fault->spec);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        const int kind = int(m_fig.transactions % 4);
        char buffer[256] = {};
        const auto start = Clock::now();
        int result = -1;
        size_t answerBytes = 0;
        switch (kind) {
        case 0:
            result = ReadDeviceIdent(handle, buffer, sizeof buffer);
            answerBytes = 40;
            break;
        case 1:
            result = ReadDeviceClock(handle, buffer, sizeof buffer);
            answerBytes = 30;
            break;
        case 2:
            result = OpenDeviceDirectory(handle, "/Log");
            answerBytes = 10;
            break;
        default:
            result = ReadDeviceDirectoryEntry(handle, buffer, sizeof buffer);
            answerBytes = 80;
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const int error = result < 0 ? GetLastLinkError(handle) : 0;
        ++m_fig.transactions;

        // The wait: two time-outs and the frames' line time; after a failure
        // the link first waits for a quiet line (at most two time-outs and
        // the line time of what may still come).
        double budget = 2.0 * kTimeoutMs + LineMs(20 + answerBytes, baud) + 100;
        if (m_lastFailed)
            budget += 2.0 * kTimeoutMs + LineMs(1100, baud);
        m_fig.longestMs = std::max(m_fig.longestMs, ms);
        const double waitOnly = ms - LineMs(20 + answerBytes, baud) - (m_lastFailed ? kTimeoutMs + LineMs(1100, baud) : 0);
        m_fig.longestOverT = std::max(m_fig.longestOverT, waitOnly / kTimeoutMs);
        if (ms > budget) {
            ++m_fig.overBudget;
            std::printf("slow: %s after %s: %.0f ms (budget %.0f)\n", fault ? fault->spec : "no fault",
                        m_lastFailed ? "a failure" : "success", ms, budget);
        }

        const std::string label = fault ? fault->spec : (m_lastFault.empty() ? "none" : "after " + m_lastFault);
        ++m_fig.codes[label][error];
        if (fault) {
            ++m_fig.faulted;
            if (!fault->expected.count(error)) {
                ++m_fig.unexpected;
                std::printf("unexpected: %s on request %d gave %d / last error %d\n", fault->spec, kind, result, error);
            }
        } else if (!m_lastFault.empty() && error != 0) {
            ++m_fig.afterFaultFailed;
            std::printf("failed after %s: request %d gave %d / last error %d\n", m_lastFault.c_str(), kind, result,
                        error);
        }
        if (result >= 0 && kind == 0 && std::strcmp(buffer, kIdent) != 0) {
            ++m_fig.wrongAnswers;
            std::printf("wrong identification: \"%s\"\n", buffer);
        }
        if (result > 0 && kind == 1) {
            // One byte, then "dd.mm.yyyy hh:mm:ss".
            const std::string text(buffer, size_t(std::min<int>(result, sizeof buffer)));
            if (text.size() < 19 || text[text.size() - 17] != '.' || text[text.size() - 9] != ' ') {
                ++m_fig.wrongAnswers;
                std::printf("wrong clock text: \"%s\"\n", text.c_str());
            }
        }
        m_lastFailed = error != 0;
        m_lastFault = fault ? fault->spec : "";

        if (fault && fault->losesLine) {
            // The request after the loss, then a new line.
            char more[64];
            const int after = ReadDeviceIdent(handle, more, sizeof more);
            const int afterError = after < 0 ? GetLastLinkError(handle) : 0;
            ++m_fig.codes[std::string("line lost by ") + fault->spec][afterError];
            if (after >= 0) {
                ++m_fig.unexpected;
                std::printf("a request on a lost line succeeded (%s)\n", fault->spec);
            }
            m_lastFault.clear();
            m_lastFailed = false;
            if (std::strncmp(fault->spec, "restart", 7) != 0) {
                ClosePort(handle);
                handle = -1;
                return false;
            }
            return Reopen(sim, handle, path, baud);
        }
        return true;
    }

    // One whole-file copy with a fault fed to it; ends the session's line when the
    // fault does.
    void Copy(DevsimProcess &sim, int &handle, std::string &path, int baud)
    {
        const auto &all = CopyFaults();
        const CopyFault &fault = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(m_random)];
        const bool down = m_fig.copies % 2 == 0;
        // Paced copies are smaller: 4 KiB take about 2.3 s at 19200 baud.
        const size_t size = baud > 0 ? 4096 : m_upContent.size();
        const fs::path local = m_work / "local";
        const fs::path deviceFile = m_work / "device" / "soak.bin";
        const fs::path localFile = local / "soak.bin";
        std::error_code ec;
        fs::remove(localFile, ec);
        fs::remove(deviceFile, ec);
        {
            std::ofstream(down ? deviceFile : localFile, std::ios::binary).write(m_upContent.data(),
                                                                                    std::streamsize(size));
        }
        CopyContext context{&sim,
                            1024ull * std::uniform_int_distribution<unsigned long long>(1, size / 1024 - 1)(m_random),
                            fault.spec};
        KVCopyOutcome outcome{};
        const int result =
            down ? CopyFileFromDeviceEx(handle, "soak.bin", localFile.c_str(), InjectOnProgress, &context, &outcome)
                 : CopyFileToDeviceEx(handle, localFile.c_str(), "soak.bin", InjectOnProgress, &context, &outcome);
        ++m_fig.copies;
        const std::string label = std::string(down ? "down " : "up ") + (*fault.spec ? fault.spec : "no fault");
        const bool ok = result == 0;
        ++m_fig.copyResults[label][ok ? "copied" : "failed " + std::to_string(outcome.result)];
        if (ok)
            ++m_fig.copiesOk;
        if (ok == fault.fails) {
            ++m_fig.copiesUnexpected;
            std::printf("copy %s: %s (outcome %d, %llu bytes)\n", label.c_str(), ok ? "copied" : "failed",
                        outcome.result, outcome.bytes);
        }
        const std::string expected = m_upContent.substr(0, size);
        if (down) {
            if (fs::exists(localFile) && ReadAll(localFile) != expected) {
                ++m_fig.halfWritten;
                std::printf("half-written local file after %s\n", label.c_str());
            }
            if (ok && !fs::exists(localFile)) {
                ++m_fig.halfWritten;
                std::printf("no local file after a good copy (%s)\n", label.c_str());
            }
            if (CountEntries(local.c_str()) > (fs::exists(localFile) ? 1u : 0u)) {
                ++m_fig.strayLocal;
                std::printf("stray file in the local folder after %s\n", label.c_str());
            }
        } else if (fs::exists(deviceFile)) {
            const bool whole = ReadAll(deviceFile) == expected;
            if (ok && !whole)
                ++m_fig.halfWritten, std::printf("device file differs after a good upload (%s)\n", label.c_str());
            if (!ok && !whole)
                ++(fault.losesLine ? m_fig.partialDeviceLost : m_fig.partialDeviceLive);
            if (!ok && !fault.losesLine)
                std::printf("device file left after a failed upload on a live line (%s)\n", label.c_str());
        }
        if (fault.losesLine) {
            if (std::strncmp(fault.spec, "restart", 7) == 0) {
                Reopen(sim, handle, path, baud);
                return;
            }
            ClosePort(handle);
            handle = -1;
            return;
        }
        // Faults that did not act (the copy ended first) must not reach the
        // next session's work.
        sim.Send("clear");
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }

    fs::path m_work;
    std::mt19937 m_random;
    std::string m_upContent;
    Figures m_fig;
    bool m_lastFailed = false;
    std::string m_lastFault;
};

int CountFds()
{
    return int(CountEntries("/proc/self/fd"));
}

int CountThreads()
{
    return int(CountEntries("/proc/self/task"));
}

} // namespace

int main(int argc, char **argv)
{
    const long transactions = argc > 1 ? std::atol(argv[1]) : 10000;
    const long copies = argc > 2 ? std::atol(argv[2]) : 100;
    const unsigned seed = argc > 3 ? unsigned(std::atol(argv[3])) : 1;
    std::signal(SIGPIPE, SIG_IGN);
    const int fds0 = CountFds(), threads0 = CountThreads();

    char pattern[] = "/tmp/kv-soak-XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    const fs::path work = pattern;
    const auto start = Clock::now();
    int exitCode = 0;
    {
        Soak soak(work, seed);
        soak.Run(transactions / 2, copies / 2, 0);
        const auto half = Clock::now();
        soak.Run(transactions - transactions / 2, copies - copies / 2, 19200);
        const auto end = Clock::now();
        const Figures &f = soak.figures();
        std::printf("\n%ld transactions (%ld with a fault), %ld copies (%ld copied), %ld simulator sessions, %ld opens "
                    "(%ld failed)\n",
                    f.transactions, f.faulted, f.copies, f.copiesOk, f.sessions, f.opens, f.openFailed);
        std::printf("time: full speed %.0f s, 19200 baud %.0f s\n",
                    std::chrono::duration<double>(half - start).count(),
                    std::chrono::duration<double>(end - half).count());
        std::printf("unexpected error codes %ld, failed right after a fault %ld, wrong answers %ld\n", f.unexpected,
                    f.afterFaultFailed, f.wrongAnswers);
        std::printf("waits over budget %ld, longest transaction %.0f ms, longest wait beyond line time %.2f x the "
                    "time-out\n",
                    f.overBudget, f.longestMs, f.longestOverT);
        std::printf("copies with an unexpected end %ld, half-written files %ld, stray local files %ld, partial device "
                    "files: after a lost line %ld, on a live line %ld\n",
                    f.copiesUnexpected, f.halfWritten, f.strayLocal, f.partialDeviceLost, f.partialDeviceLive);
        std::printf("\nlast errors per fault (transactions):\n");
        for (const auto &[fault, codes] : f.codes) {
            std::printf("  %-28s", fault.c_str());
            for (const auto &[code, n] : codes)
                std::printf("  %d: %ld", code, n);
            std::printf("\n");
        }
        std::printf("copies:\n");
        for (const auto &[fault, results] : f.copyResults) {
            std::printf("  %-28s", fault.c_str());
            for (const auto &[r, n] : results)
                std::printf("  %s: %ld", r.c_str(), n);
            std::printf("\n");
        }
        if (f.unexpected || f.afterFaultFailed || f.wrongAnswers || f.overBudget || f.copiesUnexpected ||
            f.halfWritten || f.strayLocal || f.partialDeviceLive || f.openFailed)
            exitCode = 1;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    const int fds1 = CountFds(), threads1 = CountThreads();
    std::printf("descriptors %d -> %d, threads %d -> %d\n", fds0, fds1, threads0, threads1);
    if (fds1 > fds0 || threads1 > threads0)
        exitCode = 1;
    return exitCode;
}
