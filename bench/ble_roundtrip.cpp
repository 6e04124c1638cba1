// The Bluetooth LE link over the Proteus GATT stream, through the BlueZ
// stand-in and its bridge to kv-devsim, against the same device over its
// pseudo-terminal in the same run: the identification round trip and a
// 64 KiB download. Prints how many GATT writes and notifications (each a
// D-Bus message through the bus daemon) the LE path needed.
#include "BluezStandIn.h"
#include "DevsimProcess.h"
#include "kvsdk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileSize = 64 * 1024;

struct Result {
    double identMedianUs = 0;
    double identP90Us = 0;
    double downloadMs = 0;  // median of the downloads
};

// Opens name at 19200 baud with a 2000 ms time-out, times count identifications and then downloads
// bench64k.bin into target downloads times, checking each copy's size. On any failure it closes
// the handle and returns false, so result is complete only when it returns true.
bool Measure(const char *name, int count, int downloads, const std::string &target, Result &result)
{
    const int h = OpenPort(name, 19200, 0, 2000);
    if (h <= 0) {
        std::fprintf(stderr, "OpenPort(%s) failed: %d\n", name, h);
        return false;
    }
    std::vector<double> times;
    char ident[64];
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (ReadDeviceIdent(h, ident, sizeof ident) <= 0) {
            std::fprintf(stderr, "%s: identification %d failed\n", name, i);
            ClosePort(h);
            return false;
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    // The median is at index size/2 and the 90th percentile at size*9/10; with 300 samples these
    // are indexes 150 and 270 of the sorted times.
    result.identMedianUs = times[times.size() / 2];
    result.identP90Us = times[times.size() * 9 / 10];

    std::vector<double> copies;
    for (int i = 0; i < downloads; ++i) {
        const auto t0 = Clock::now();
        // Each download overwrites target; the size check catches a copy that reports success but
        // is short.
        if (CopyFileFromDevice(h, "bench64k.bin", target.c_str()) != 0 ||
            std::filesystem::file_size(target) != kFileSize) {
            std::fprintf(stderr, "%s: download %d failed\n", name, i);
            ClosePort(h);
            return false;
        }
        copies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(copies.begin(), copies.end());
    result.downloadMs = copies[copies.size() / 2];
    ClosePort(h);
    return true;
}

// Finds `"key": ` in the reply and parses the number after it; the +4 skips the two quotes, the
// colon and the space. For example, `{"writes": 12}` gives 12, and a missing key gives -1.
long Field(const std::string &reply, const char *key)
{
    const size_t at = reply.find(std::string("\"") + key + "\": ");
    return at == std::string::npos ? -1 : std::atol(reply.c_str() + at + std::string(key).size() + 4);
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    const int downloads = argc > 2 ? std::atoi(argv[2]) : 5;
    // mkdtemp replaces the XXXXXX in place, so root then names the new folder that serves as the
    // device's root.
    char root[] = "/tmp/kv-bench-ble-XXXXXX";
    if (!::mkdtemp(root))
        return 1;
    {
        std::ofstream file(std::string(root) + "/bench64k.bin", std::ios::binary);
        // i*31 + i/256, truncated to char, gives a varied pattern of exactly kFileSize bytes.
        for (size_t i = 0; i < kFileSize; ++i)
            file.put(char(i * 31 + i / 256));
    }
    // The target sits beside root, not inside it, so downloaded copies never appear among the
    // device's files.
    const std::string target = std::string(root) + "-copy.bin";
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
    device.name = "KV-LE Bench";
    device.address = "C0:00:00:00:BE:CC";
    device.classic = false;
    device.paired = true;
    device.proteus = true;
    device.notifySize = 240;  // MTU 247 less the ATT header and the Proteus header
    device.pty = devsim.path();
    const std::string path = bluez.Add(device);

    Result pty, le;
    // The pseudo-terminal is measured first, and the GATT counters are read just before and after
    // the LE run so that their difference covers only the LE session.
    if (!Measure(devsim.path().c_str(), count, downloads, target, pty))
        return 1;
    const std::string before = bluez.Call("{\"op\": \"gatt\", \"path\": \"" + path + "\"}");
    if (!Measure("KV-LE Bench", count, downloads, target, le))
        return 1;
    const std::string after = bluez.Call("{\"op\": \"gatt\", \"path\": \"" + path + "\"}");
    // max(0, before) treats a missing count in the first reply (-1) as zero.
    const long writes = Field(after, "writes") - std::max(0L, Field(before, "writes"));
    const long notes = Field(after, "notifications") - std::max(0L, Field(before, "notifications"));

    std::printf("kv-devsim on %s; %d identifications and %d downloads of 64 KiB per link\n", devsim.path().c_str(),
                count, downloads);
    std::printf("%-32s %14s %14s %18s\n", "", "ident median", "ident p90", "64 KiB download");
    std::printf("%-32s %11.1f us %11.1f us %15.1f ms\n", "pseudo-terminal (serial link)", pty.identMedianUs,
                pty.identP90Us, pty.downloadMs);
    std::printf("%-32s %11.1f us %11.1f us %15.1f ms\n", "Bluetooth LE via stand-in", le.identMedianUs, le.identP90Us,
                le.downloadMs);
    // Ratios above 1 mean the LE path is slower; for example, a 900 us LE median against a 300 us
    // pty median gives 3.00.
    std::printf("%-32s %14.2f %14s %18.2f\n", "ratio LE / pty", le.identMedianUs / pty.identMedianUs, "",
                le.downloadMs / pty.downloadMs);
    std::printf("LE session: %ld GATT writes and %ld notifications (open, identifications and downloads)\n", writes,
                notes);
    bluez.Stop();
    std::filesystem::remove_all(root);
    std::filesystem::remove(target);
    return 0;
}
