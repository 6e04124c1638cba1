// Network ports against the pseudo-terminal, through ser2net on loopback in
// front of kv-devsim:
//  1. identification round trip (0xF0), unpaced device: the median through
//     rfc2217:// and socket:// divided by the median on the pseudo-terminal
//     itself, measured in the same run; with ser2net's default settings
//     (it holds what the device sends for two character times, at least
//     1 ms, to send it in fewer packets) and with "chardelay: false";
//  2. whole-file copies of 20,000 bytes both ways with the device paced at
//     19200 baud and the default 500 ms time-out: byte-exact, and the
//     payload rate as a fraction of the line's 1920 bytes per second.
//
// usage: bench_network [ROUND_TRIPS [COPY_BYTES]]   (defaults 500, 20000)
#include "DevsimProcess.h"
#include "kvsdk.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 19200 baud with 8 data bits plus start and stop bits is 10 bits per byte, so 1920 bytes per
// second.
constexpr double kLineLimit = 19200 / 10.0;  // bytes per second
constexpr int kDefaultTimeoutMs = 500;

// Binding to port 0 on loopback makes the kernel pick a free port, which getsockname then reads
// back; the result is 0 when either call fails.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// ser2net with a Telnet/RFC 2217 and a raw accepter in front of one line.
class Ser2net {
public:
    Ser2net(const fs::path &folder, const std::string &line, bool charDelay = true)
    {
        // When chardelay is off, the options block is appended to each of the two connections,
        // indented to sit under it in the YAML.
        const std::string options = charDelay ? "" : "\n  options:\n    chardelay: false";
        telnetPort = FreeLoopbackPort();
        rawPort = FreeLoopbackPort();
        const fs::path config = folder / "ser2net.yaml";
        // Both connections point at the same line at 19200n81: one through a telnet(rfc2217)
        // accepter and one through a plain tcp accepter, each on its own loopback port.
        std::ofstream(config) << "%YAML 1.1\n---\n"
                              << "connection: &telnet\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << telnetPort
                              << "\n  connector: serialdev," << line << ",19200n81,local" << options << "\n"
                              << "connection: &raw\n  accepter: tcp,127.0.0.1," << rawPort
                              << "\n  connector: serialdev," << line << ",19200n81,local" << options << "\n";
        pid_ = ::fork();
        // In the child, ser2net's output goes to /dev/null so it cannot mix with the benchmark's
        // table; if execl fails the child exits with 127.
        if (pid_ == 0) {
            ::freopen("/dev/null", "w", stdout);
            ::freopen("/dev/null", "w", stderr);
            const std::string pidFile = (folder / "ser2net.pid").string();
            ::execl("/usr/sbin/ser2net", "ser2net", "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    // Stops ser2net with SIGTERM and reaps it, so the line is free for the next server.
    ~Ser2net()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Opens the name once ser2net listens (a refused connect means not yet)
    // and has let go of the line after the last connection (until then it
    // turns a new one away, which the open sees as a device that does not
    // answer).
    int Open(const std::string &name, int timeoutMs) const
    {
        // Up to 100 tries 50 ms apart, which is about 5 s plus any open time-outs.
        for (int i = 0; i < 100; ++i) {
            const int h = OpenPort(name.c_str(), 1382400, 0, timeoutMs);
            // It retries only when the result is -11 or the system error is ECONNREFUSED; any
            // success or any other failure is returned at once.
            if (h > 0 || (h != -11 && OpenPortSystemError() != ECONNREFUSED))
                return h;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // -1 once all tries have been used.
        return -1;
    }
    std::string Telnet() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort); }
    std::string Raw() const { return "socket://127.0.0.1:" + std::to_string(rawPort); }
    int telnetPort = 0, rawPort = 0;

private:
    pid_t pid_ = -1;
};

// nth_element places the middle sample at index count/2 without fully sorting. A failed
// identification prints the link error and ends the whole program.
double MedianIdentUs(int handle, int count)
{
    std::vector<double> times;
    char ident[64];
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (ReadDeviceIdent(handle, ident, sizeof ident) <= 0) {
            std::fprintf(stderr, "identification %d failed, link error %d\n", i, GetLastLinkError(handle));
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::nth_element(times.begin(), times.begin() + count / 2, times.end());
    return times[size_t(count / 2)];
}

std::vector<char> ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes bytes pseudo-random bytes (seed 7, the same on every run) to up.bin, uploads them as
// net.bin, downloads them into down.bin and compares the result with the original. It prints one
// row per direction; for example, 20000 bytes in 12.5 s is 1600 bytes/s, or 83.3% of kLineLimit.
bool Copies(const char *label, int handle, size_t bytes, const fs::path &local)
{
    std::vector<char> data(bytes);
    std::mt19937 random(7);
    for (char &c : data)
        c = char(random());
    const fs::path up = local / "up.bin", down = local / "down.bin";
    std::ofstream(up, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    const auto t0 = Clock::now();
    const int toDevice = CopyFileToDevice(handle, up.c_str(), "net.bin");
    const auto t1 = Clock::now();
    // The download is tried only after a successful upload, since it reads back the same file.
    const int fromDevice = toDevice == 0 ? CopyFileFromDevice(handle, "net.bin", down.c_str()) : -1;
    const auto t2 = Clock::now();
    if (toDevice != 0 || fromDevice != 0) {
        std::fprintf(stderr, "%s: copy failed, link error %d\n", label, GetLastLinkError(handle));
        return false;
    }
    const bool exact = ReadAll(down) == data;
    for (const auto &[direction, seconds] : {std::pair{"to device", std::chrono::duration<double>(t1 - t0).count()},
                                             std::pair{"from device", std::chrono::duration<double>(t2 - t1).count()}})
        std::printf("%-24s %-12s %7zu %9.2f %9.0f %8.1f%% %s\n", label, direction, bytes, seconds,
                    double(bytes) / seconds, 100.0 * double(bytes) / seconds / kLineLimit,
                    exact ? "byte-exact" : "CHANGED");
    return exact;
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const size_t copyBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
    // Line buffering makes each row appear as soon as its measurement ends, even when stdout is a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (::access("/usr/sbin/ser2net", X_OK) != 0) {
        std::fprintf(stderr, "ser2net is not installed\n");
        return 1;
    }
    char folder[] = "/tmp/kv-bench-net-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    // The device's root and the local copies live in separate subfolders of one temporary folder,
    // which is removed at the end.
    const fs::path root = fs::path(folder) / "device", local = fs::path(folder) / "local";
    fs::create_directories(root);
    fs::create_directories(local);
    bool ok = true;

    {
        // This first, unpaced kv-devsim lives only in this block, so it is stopped before the
        // paced one starts.
        DevsimProcess devsim(ProgramFolder() + "/kv-devsim", {"--root", root.string()});
        if (!devsim.ok())
            return 1;
        std::printf("identification round trip, %d transactions, kv-devsim unpaced on %s\n", count,
                    devsim.path().c_str());
        std::printf("%-40s %10s %8s\n", "", "median us", "÷ pty");
        const int pty = OpenPort(devsim.path().c_str(), 1382400, 0, 1000);
        // The pseudo-terminal median is the divisor for every ratio in this table.
        const double ptyUs = pty > 0 ? MedianIdentUs(pty, count) : 0;
        ClosePort(pty);
        std::printf("%-40s %10.1f %8.2f\n", "pseudo-terminal", ptyUs, 1.0);
        // Each chardelay setting gets its own ser2net, with its config and pid file in its own
        // subfolder.
        for (const bool charDelay : {true, false}) {
            const fs::path sub = fs::path(folder) / (charDelay ? "delay" : "nodelay");
            fs::create_directories(sub);
            // The server is destroyed at the end of each iteration, which frees the line before
            // the next server opens it.
            Ser2net server(sub, devsim.path(), charDelay);
            for (const std::string &name : {server.Telnet(), server.Raw()}) {
                const std::string label =
                    name.substr(0, name.find(':')) + " via ser2net" + (charDelay ? "" : ", chardelay off");
                const int h = server.Open(name, 1000);
                if (h <= 0) {
                    std::fprintf(stderr, "%s: open failed (%d, system error %d)\n", name.c_str(), h,
                                 OpenPortSystemError());
                    ok = false;
                    continue;
                }
                const double us = MedianIdentUs(h, count);
                ClosePort(h);
                std::printf("%-40s %10.1f %8.2f\n", label.c_str(), us, us / ptyUs);
            }
        }
    }

    {
        // --baud 19200 paces this kv-devsim, so copies are bounded by the line rate.
        DevsimProcess devsim(ProgramFolder() + "/kv-devsim", {"--root", root.string(), "--baud", "19200"});
        if (!devsim.ok())
            return 1;
        Ser2net server(folder, devsim.path());
        std::printf("\nwhole-file copies, kv-devsim paced at 19200 baud, time-out %d ms, line limit %.0f bytes/s\n",
                    kDefaultTimeoutMs, kLineLimit);
        std::printf("%-24s %-12s %7s %9s %9s %9s\n", "link", "direction", "bytes", "seconds", "bytes/s", "of line");
        const int pty = OpenPort(devsim.path().c_str(), 1382400, 0, kDefaultTimeoutMs);
        // ok comes last in the condition, so each copy still runs after an earlier failure while
        // the failure is kept.
        ok = pty > 0 && Copies("pseudo-terminal", pty, copyBytes, local) && ok;
        ClosePort(pty);
        for (const std::string &name : {server.Telnet(), server.Raw()}) {
            const int h = server.Open(name, kDefaultTimeoutMs);
            ok = h > 0 && Copies((name.substr(0, name.find(':')) + " via ser2net").c_str(), h, copyBytes, local) && ok;
            ClosePort(h);
        }
    }
    // Removes the device root, the local copies and the ser2net files together.
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
