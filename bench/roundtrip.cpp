// Round trip of an identification-sized transaction (0xF0) through the
// library against kv-devsim, compared in the same run with a minimal client
// that writes the same request and poll()s/reads the reply directly: the floor
// on this machine.
#include "DevsimProcess.h"
#include "kvsdk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sums user and system CPU time of the whole process, in seconds, adding the seconds and
// microsecond parts separately.
double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double medianUs = 0;
    double cpuUsPerTx = 0;
};

// Runs tx count times and times each call on the steady clock. The first failing call ends the
// program with exit code 1. CPU per transaction is the process CPU time over the whole loop
// divided by count, so count must be at least 1.
template <typename Tx>
Result Measure(int count, Tx &&tx)
{
    std::vector<double> times;
    times.reserve(size_t(count));
    const double cpu0 = CpuSeconds();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!tx()) {
            std::fprintf(stderr, "transaction %d failed\n", i);
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double cpu = CpuSeconds() - cpu0;
    // nth_element places the value with index count / 2 in sorted order at that position. For an
    // even count this is the upper of the two middle values: with 2000 transactions, index 1000.
    std::nth_element(times.begin(), times.begin() + count / 2, times.end());
    return {times[size_t(count / 2)], cpu * 1e6 / count};
}

// The floor: raw termios, write the request, poll() and read until the frame is whole.
bool RawIdent(int fd)
{
    static const unsigned char request[] = {0x02, 0x01, 0xF0, 0x00, 0xF1};
    if (::write(fd, request, sizeof request) != ssize_t(sizeof request))
        return false;
    unsigned char buf[512];
    size_t have = 0, want = 5;
    while (have < want) {
        pollfd p{fd, POLLIN, 0};
        // Each wait for more bytes is bounded at 1000 ms; a time-out or a poll error fails the
        // transaction.
        if (::poll(&p, 1, 1000) <= 0)
            return false;
        const ssize_t r = ::read(fd, buf + have, sizeof buf - have);
        if (r <= 0)
            return false;
        have += size_t(r);
        // The first five bytes are the frame header, and buf[3] gives the length beyond it. With
        // buf[3] equal to 20, the loop waits for 25 bytes.
        if (have >= 5)
            want = size_t(buf[3]) + 5;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    char root[] = "/tmp/kv-bench-XXXXXX";
    if (!::mkdtemp(root))
        return 1;
    DevsimProcess devsim(ProgramFolder() + "/kv-devsim", {"--root", root});
    if (!devsim.ok()) {
        std::fprintf(stderr, "kv-devsim did not start\n");
        return 1;
    }

    const int h = OpenPort(devsim.path().c_str(), 19200, 0, 1000);
    if (h <= 0) {
        std::fprintf(stderr, "OpenPort failed: %d\n", h);
        return 1;
    }
    char ident[64];
    Result lib = Measure(count, [&] { return ReadDeviceIdent(h, ident, sizeof ident) > 0; });
    // The library's port is closed before the raw client opens the same path, so only one reader
    // takes the simulator's replies.
    ClosePort(h);

    const int fd = ::open(devsim.path().c_str(), O_RDWR | O_NOCTTY);
    // Raw mode turns off echo, line buffering and byte translation, so reads return the frame
    // bytes as sent.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    Result raw = Measure(count, [&] { return RawIdent(fd); });
    ::close(fd);

    std::printf("identification round trip, %d transactions, kv-devsim on %s\n", count, devsim.path().c_str());
    std::printf("%-28s %12s %16s\n", "", "median us", "CPU us per tx");
    std::printf("%-28s %12.1f %16.1f\n", "library (ReadDeviceIdent)", lib.medianUs, lib.cpuUsPerTx);
    std::printf("%-28s %12.1f %16.1f\n", "minimal poll()/read client", raw.medianUs, raw.cpuUsPerTx);
    // A ratio above 1 means the library takes longer, or uses more CPU, than the minimal client.
    std::printf("%-28s %12.2f %16.2f\n", "ratio library / floor", lib.medianUs / raw.medianUs, lib.cpuUsPerTx / raw.cpuUsPerTx);
    std::filesystem::remove_all(root);
    return 0;
}
