// Round trip of the identification command (0xF0) over the Bluetooth classic
// link, through the BlueZ stand-in and its bridge to kv-devsim, against the
// same over kv-devsim's pseudo-terminal in the same run: what the transport
// (socket, reader thread, stand-in bridge) adds.
#include "BluezStandIn.h"
#include "DevsimProcess.h"
#include "kvsdk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns this process's user plus system CPU time in seconds; RUSAGE_SELF covers all of its
// threads.
double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds are summed separately; a microsecond sum above 1e6 is still right
    // after the division.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double medianUs = 0;
    double p90Us = 0;
    double cpuUsPerTx = 0;
};

// Opens name, times count identifications, closes.
bool Measure(const char *name, int count, Result &result)
{
    const int h = OpenPort(name, 19200, 0, 1000);
    if (h <= 0) {
        std::fprintf(stderr, "OpenPort(%s) failed: %d\n", name, h);
        return false;
    }
    std::vector<double> times;
    char ident[64];
    const double cpu0 = CpuSeconds();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (ReadDeviceIdent(h, ident, sizeof ident) <= 0) {
            std::fprintf(stderr, "%s: transaction %d failed\n", name, i);
            ClosePort(h);
            return false;
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // CPU time spent during the loop, divided per transaction; for example, 0.05 s over 1000
    // transactions gives 50 us.
    result.cpuUsPerTx = (CpuSeconds() - cpu0) * 1e6 / count;
    ClosePort(h);
    std::sort(times.begin(), times.end());
    // With 1000 samples the median is index 500 and the p90 is index 900 of the sorted times.
    result.medianUs = times[times.size() / 2];
    result.p90Us = times[times.size() * 9 / 10];
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // The transaction count comes from the first argument, 1000 by default.
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    char root[] = "/tmp/kv-bench-bt-XXXXXX";
    if (!::mkdtemp(root))
        return 1;
    DevsimProcess devsim(ProgramFolder() + "/kv-devsim", {"--root", root});
    if (!devsim.ok()) {
        std::fprintf(stderr, "kv-devsim did not start\n");
        return 1;
    }
    bluezstandin::StandIn bluez;
    const std::string why = bluez.Start();
    if (!why.empty()) {
        std::fprintf(stderr, "BlueZ stand-in not available: %s\n", why.c_str());
        return 1;
    }
    bluezstandin::DeviceSpec device;
    device.name = "RB-KV Bench";
    device.address = "00:11:22:33:44:55";
    device.paired = true;
    device.pty = devsim.path();
    // The returned path is not needed, because the classic link is opened below by the device
    // name.
    bluez.Add(device);

    Result pty, classic;
    // Short-circuit: the classic link is not measured when the pseudo-terminal run fails.
    if (!Measure(devsim.path().c_str(), count, pty) || !Measure("RB-KV Bench", count, classic))
        return 1;

    std::printf("identification round trip, %d transactions each, kv-devsim on %s\n", count, devsim.path().c_str());
    std::printf("%-34s %12s %12s %16s\n", "", "median us", "p90 us", "CPU us per tx");
    std::printf("%-34s %12.1f %12.1f %16.1f\n", "pseudo-terminal (serial link)", pty.medianUs, pty.p90Us, pty.cpuUsPerTx);
    std::printf("%-34s %12.1f %12.1f %16.1f\n", "Bluetooth classic via stand-in", classic.medianUs, classic.p90Us,
                classic.cpuUsPerTx);
    // The difference of the two medians, not of the means.
    std::printf("%-34s %12.1f\n", "added by the Bluetooth path", classic.medianUs - pty.medianUs);
    bluez.Stop();
    std::filesystem::remove_all(root);
    return 0;
}
