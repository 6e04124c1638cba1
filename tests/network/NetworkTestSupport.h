// Far sides for the network port tests, all on loopback: a simulated device
// on a pseudo-terminal behind the system's ser2net (started by the test with
// a Telnet/RFC 2217 accepter and a raw TCP accepter on free ports), and
// child programs with piped standard streams.
#pragma once

#include "DemoFileSystem.h"
#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "SDKApp.h"
#include "kvsdk.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared here for posix_spawnp, so that each child starts with the test's own environment.
extern char **environ;

namespace nettest {

using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 that nobody listens on right now.
inline int FreeLoopbackPort()
{
    // The kernel picks the port because the address is bound to port 0; the socket is closed again
    // before returning, so another process may take the port before it is used (Ser2net::Start
    // retries for this). The result is 0 when bind or getsockname fails.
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

// Whether something listens on the TCP port (of any local address).
inline bool Listening(int port)
{
    // The kernel's tables write a local address as hex IP, a colon and four uppercase hex digits,
    // so port 4000 is looked for as ":0FA0"; eight bytes hold the colon, four digits and the
    // terminator for any port up to 65535.
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN; only the local field's last five characters are compared, so any
            // local address, IPv4 or IPv6, matches.
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0)
                return true;
        }
    }
    return false;
}

// Runs the command through /bin/sh and returns its standard output with trailing newlines and
// spaces cut, so "9600\n" compares equal to "9600"; the result is "" when popen fails.
inline std::string Shell(const std::string &command)
{
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A child process; its stdin and stdout on pipes when asked.
class Child {
public:
    Child() = default;
    explicit Child(std::vector<std::string> args, bool pipes = false) { Start(std::move(args), pipes); }
    ~Child() { Stop(SIGKILL); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Start(std::vector<std::string> args, bool pipes)
    {
        // With pipes, in[0] becomes the child's stdin and out[1] its stdout; O_CLOEXEC keeps the
        // parent's other ends out of the child, and dup2 onto 0 and 1 leaves those two open across
        // the exec.
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipes) {
            if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
                return false;
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            // Without pipes, stdout and stderr go to /dev/null and stdin is inherited.
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        // The pointers point into args, which outlives the spawn call.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends, so that Line sees end of file once the child closes
        // its stdout.
        if (pipes) {
            ::close(in[0]);
            ::close(out[1]);
            in_ = in[1];
            out_ = ::fdopen(out[0], "r");
        }
        // False when spawning failed; pid_ is then -1 and Stop does not signal.
        return pid_ > 0;
    }

    // The next line on stdout, "" at its end.
    std::string Line()
    {
        char buf[512];
        // fgets reads at most 511 bytes, so a longer line comes back in pieces; "" means end of
        // file, a read error or no pipe at all.
        if (!out_ || !std::fgets(buf, sizeof buf, out_))
            return "";
        std::string line = buf;
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
    void Send(const std::string &line) { [[maybe_unused]] auto n = ::write(in_, (line + "\n").data(), line.size() + 1); }
    // waitpid with WNOHANG returns 0 only while the child has not yet exited.
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Waits after signalling so the child is reaped, then closes both pipe ends; fields are reset,
    // so a second call (as from the destructor, with SIGKILL) does nothing.
    void Stop(int signal = SIGTERM)
    {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
        if (out_)
            std::fclose(out_);
        out_ = nullptr;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    FILE *out_ = nullptr;
};

// ser2net with two accepters in front of one pseudo-terminal.
class Ser2net {
public:
    static bool Installed() { return ::access("/usr/sbin/ser2net", X_OK) == 0; }

    // The Telnet accepter's line starts at farSettings (for example
    // "9600n81") so that a test sees the link change it.
    bool Start(const std::filesystem::path &folder, const std::string &pty, const std::string &farSettings)
    {
        // Three tries: the two ports may come back equal, or be taken between FreeLoopbackPort and
        // ser2net binding them.
        for (int attempt = 0; attempt < 3; ++attempt) {
            telnetPort = FreeLoopbackPort();
            rawPort = FreeLoopbackPort();
            if (telnetPort == rawPort)
                continue;
            const auto config = folder / "ser2net.yaml";
            // Both accepters share the one pseudo-terminal; the raw one always opens it at
            // 19200n81, the Telnet one at farSettings.
            std::ofstream(config) << "%YAML 1.1\n---\n"
                                  << "connection: &telnet\n"
                                  << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << telnetPort << "\n"
                                  << "  connector: serialdev," << pty << "," << farSettings << ",local\n"
                                  << "connection: &raw\n"
                                  << "  accepter: tcp,127.0.0.1," << rawPort << "\n"
                                  << "  connector: serialdev," << pty << ",19200n81,local\n";
            process.Start({"/usr/sbin/ser2net", "-n", "-u", "-c", config.string(), "-P", (folder / "ser2net.pid").string()},
                          false);
            // Polls every 20 ms for up to 5 s until both ports are listening; the loop ends early
            // if ser2net exits.
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (Clock::now() < deadline && process.Running()) {
                if (Listening(telnetPort) && Listening(rawPort))
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            process.Stop(SIGKILL);  // a port was taken meanwhile: again with others
        }
        return false;
    }
    // The names OpenPort is given for each accepter.
    std::string TelnetName() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort); }
    std::string RawName() const { return "socket://127.0.0.1:" + std::to_string(rawPort); }

    Child process;
    int telnetPort = 0;
    int rawPort = 0;
};

// A simulated device on a pseudo-terminal with ser2net in front of it.
class Ser2netDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Ser2net::Installed())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps)";
        namespace fs = std::filesystem;
        TheSDKApp().SetSettleDelay(0);
        // Parameterized test names hold '/', replaced so the name stays a single path component.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        // One folder per process and test; removed first in case an earlier run left it behind.
        root = fs::temp_directory_path() / ("kv-net-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root);
        fs::create_directories(root / "device");
        std::string error;
        ASSERT_TRUE(kvsim::PrepareDeviceRoot((root / "device").string(), false, error)) << error;
        sim = std::make_unique<kvsim::DeviceSimulator>(kvsim::SimConfig{.root = (root / "device").string()});
        server = std::make_unique<kvsim::PtyDeviceServer>(*sim, kvsim::PtyServerOptions{.baud = lineRate});
        ASSERT_TRUE(server->Start()) << server->LastError();
        // The Telnet side starts at 9600n81, so a test can tell a rate the link asked for from the
        // configured one.
        ASSERT_TRUE(ser2net.Start(root, server->SlavePath(), "9600n81"));
    }

    // ser2net is stopped before the device server, whose pseudo-terminal it holds open.
    void TearDown() override
    {
        if (handle > 0)
            ClosePort(handle);
        ser2net.process.Stop();
        if (server)
            server->Stop();
        std::filesystem::remove_all(root);
    }

    int lineRate = 0;
    std::filesystem::path root;
    std::unique_ptr<kvsim::DeviceSimulator> sim;
    std::unique_ptr<kvsim::PtyDeviceServer> server;
    Ser2net ser2net;
    // 0 means no port is open; a test that closes the port itself sets it back to 0 so TearDown
    // does not close it again.
    int handle = 0;
};

}  // namespace nettest
