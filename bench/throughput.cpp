// Whole-file copy throughput through the library (CopyFileToDevice, then
// CopyFileFromDevice) against kv-devsim, unpaced and paced at 19200 baud.
// At 19200 baud with 10 bit times per byte the line carries 1920 bytes per
// second; the paced figures are given as a fraction of that limit.
//
// usage: bench_throughput [UNPACED_BYTES [PACED_BYTES]]
//   defaults 1048576 and 65536: a paced 1 MiB needs about nine minutes per
//   direction, so the paced run uses the smaller file unless told otherwise.
#include "DevsimProcess.h"
#include "kvsdk.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kBaud = 19200;
constexpr double kLineLimit = kBaud / 10.0;  // bytes per second

double CpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<char> ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Leg {
    double seconds = 0;
    double cpu = 0;
    bool ok = false;
};

template <typename Copy>
Leg Time(Copy &&copy)
{
    Leg leg;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    leg.ok = copy() == 0;
    leg.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    leg.cpu = CpuSeconds() - cpu0;
    return leg;
}

void Report(const char *mode, const char *direction, size_t bytes, const Leg &leg, bool paced)
{
    const double rate = double(bytes) / leg.seconds;
    std::printf("%-9s %-12s %9zu %9.2f %11.0f %9.1f", mode, direction, bytes, leg.seconds, rate, leg.cpu);
    if (paced)
        std::printf(" %9.1f%%\n", 100.0 * rate / kLineLimit);
    else
        std::printf(" %9.1fx\n", rate / kLineLimit);
}

// One mode: start kv-devsim, copy the file up and back, check it arrived whole.
bool RunMode(const char *mode, size_t bytes, const std::vector<std::string> &devsimArgs, int timeoutMs, bool paced)
{
    char root[] = "/tmp/kv-bench-XXXXXX";
    if (!::mkdtemp(root))
        return false;
    const fs::path local = fs::path(root).string() + "-local";
    fs::create_directories(local);
    std::vector<std::string> args = {"--root", root};
    args.insert(args.end(), devsimArgs.begin(), devsimArgs.end());
    bool ok = false;
    {
        DevsimProcess devsim(ProgramFolder() + "/kv-devsim", args);
        if (!devsim.ok()) {
            std::fprintf(stderr, "kv-devsim did not start\n");
        } else if (const int h = OpenPort(devsim.path().c_str(), kBaud, 0, timeoutMs); h <= 0) {
            std::fprintf(stderr, "OpenPort failed: %d\n", h);
        } else {
            std::vector<char> data(bytes);
            std::mt19937 random(42);
            for (char &c : data)
                c = char(random());
            const fs::path up = local / "up.bin", down = local / "down.bin";
            std::ofstream(up, std::ios::binary).write(data.data(), std::streamsize(data.size()));

            const Leg toDevice = Time([&] { return CopyFileToDevice(h, up.c_str(), "bench.bin"); });
            const Leg fromDevice = Time([&] { return CopyFileFromDevice(h, "bench.bin", down.c_str()); });
            if (!toDevice.ok || !fromDevice.ok) {
                std::fprintf(stderr, "%s: copy failed, link error %d\n", mode, GetLastLinkError(h));
            } else if (ReadAll(down) != data) {
                std::fprintf(stderr, "%s: the file came back changed\n", mode);
            } else {
                Report(mode, "to device", bytes, toDevice, paced);
                Report(mode, "from device", bytes, fromDevice, paced);
                ok = true;
            }
            ClosePort(h);
        }
    }
    fs::remove_all(root);
    fs::remove_all(local);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    const size_t unpacedBytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024 * 1024;
    const size_t pacedBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64 * 1024;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::printf("whole-file copies through the library against kv-devsim, 1024-byte blocks\n");
    std::printf("line limit at %d baud: %.0f payload-carrying bytes/s\n", kBaud, kLineLimit);
    if (pacedBytes < unpacedBytes)
        std::printf("paced run with %zu bytes instead of %zu: at the line limit %zu bytes take %.0f s per direction\n",
                    pacedBytes, unpacedBytes, unpacedBytes, double(unpacedBytes) / kLineLimit);
    std::printf("%-9s %-12s %9s %9s %11s %9s %10s\n", "mode", "direction", "bytes", "seconds", "bytes/s", "CPU s",
                "of limit");
    bool ok = RunMode("unpaced", unpacedBytes, {}, 1000, false);
    // A 1024-byte block answer alone takes 0.54 s on the paced line, longer
    // than the usual 500 ms bound of one wait phase.
    ok = RunMode("19200", pacedBytes, {"--baud", std::to_string(kBaud)}, 2000, true) && ok;
    return ok ? 0 : 1;
}
