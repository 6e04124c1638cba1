// The Bluetooth daemon's stand-in for tests: a private D-Bus bus of its own
// (exported as DBUS_SYSTEM_BUS_ADDRESS for this process, so the library talks
// to it and never to the machine's system bus) and bluez_standin.py serving
// org.bluez on it. The test adds adapters and devices through the stand-in's
// command pipe. Without dbus-daemon or Debian's python3-dbus the fixture
// reports why, and the test skips.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bluezstandin {

struct DeviceSpec {
    std::string name;
    std::string address;
    bool classic = true;
    std::string pin = "1234";
    bool paired = false;
    bool visible = true;     // found by a discovery (when not paired)
    bool proteus = false;    // LE: carries the Proteus service
    bool serialPort = true;  // classic: lists the serial port profile
    std::string pty;         // the simulated device's pseudo-terminal
    std::string askOther;    // pairing first asks the agent about this device path
    bool silent = false;     // pairing and removal never answer
    // LE devices with the Proteus service:
    bool present = true;     // false: switched off, a connection never answers
    bool notify = true;      // false: the notify characteristic lacks "notify"
    int mtu = 247;
    int notifySize = 120;    // payload bytes per notification
    bool noAck = false;      // writes are never acknowledged
    std::string adapter;     // the adapter's object, "" for hci0
    int deviceClass = -1;    // class of device; -1: the kind's usual one
    std::string addressType; // "public"/"random"; "": the kind's usual one
    int appearance = -1;     // LE appearance; -1: none
};

inline std::string JsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

class StandIn {
public:
    StandIn() = default;
    ~StandIn() { Stop(); }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    // Starts the bus and, unless withDaemon is false, the stand-in; with an
    // adapter unless withAdapter is false. Empty on success, else why not.
    std::string Start(bool withDaemon = true, bool withAdapter = true)
    {
        if (::access(KV_DBUS_DAEMON, X_OK) != 0)
            return "no " KV_DBUS_DAEMON;
        if (::access(KV_PYTHON3, X_OK) != 0)
            return "no " KV_PYTHON3;
        std::string address;
        // The bus runs as our child (no --fork), so that it ends with us even
        // when the test dies.
        const char *busArgs[] = {KV_DBUS_DAEMON, "--config-file=" KV_BLUEZ_BUS_CONF, "--nofork", "--print-address=1",
                                 nullptr};
        int out = -1;
        m_busPid = Spawn(busArgs, nullptr, &out);
        if (m_busPid <= 0)
            return "dbus-daemon did not start";
        const std::string addressLine = ReadLine(out, 5000);
        ::close(out);
        if (addressLine.empty())
            return "dbus-daemon printed no address";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", addressLine.c_str(), 1);
        if (!withDaemon)
            return {};

        const char *args[] = {KV_PYTHON3, KV_BLUEZ_STANDIN, nullptr};
        m_pid = Spawn(args, &m_in, &m_out);
        if (m_pid <= 0)
            return "the stand-in did not start";
        const std::string ready = ReadLine(m_out, 15000);
        if (ready.find("ready") == std::string::npos)
            return "the stand-in did not come up (python3-dbus, python3-gi?): " + ready;
        if (withAdapter && Call("{\"op\": \"adapter\"}").find("\"ok\": true") == std::string::npos)
            return "no adapter";
        return {};
    }

    // Sends one command line and answers the reply line.
    std::string Call(const std::string &json)
    {
        const std::string line = json + "\n";
        if (::write(m_in, line.data(), line.size()) != ssize_t(line.size()))
            return {};
        return ReadLine(m_out, 30000);
    }

    // Adds a device; answers its object path ("" on failure).
    std::string Add(const DeviceSpec &d)
    {
        std::string json = "{\"op\": \"add\", \"name\": " + JsonText(d.name) + ", \"address\": " + JsonText(d.address) +
                           ", \"kind\": \"" + (d.classic ? "classic" : "le") + "\", \"pin\": " + JsonText(d.pin) +
                           ", \"paired\": " + (d.paired ? "true" : "false") +
                           ", \"visible\": " + (d.visible ? "true" : "false") +
                           ", \"proteus\": " + (d.proteus ? "true" : "false") +
                           ", \"spp\": " + (d.classic && d.serialPort ? "true" : "false") +
                           ", \"pty\": " + JsonText(d.pty) + ", \"ask_other\": " + JsonText(d.askOther) +
                           ", \"silent\": " + (d.silent ? "true" : "false") +
                           ", \"present\": " + (d.present ? "true" : "false") +
                           ", \"notify\": " + (d.notify ? "true" : "false") + ", \"mtu\": " + std::to_string(d.mtu) +
                           ", \"notify_size\": " + std::to_string(d.notifySize) +
                           ", \"no_ack\": " + (d.noAck ? "true" : "false");
        if (!d.adapter.empty())
            json += ", \"adapter\": " + JsonText(d.adapter);
        if (d.deviceClass >= 0)
            json += ", \"class\": " + std::to_string(d.deviceClass);
        if (!d.addressType.empty())
            json += ", \"address_type\": " + JsonText(d.addressType);
        if (d.appearance >= 0)
            json += ", \"appearance\": " + std::to_string(d.appearance);
        json += "}";
        return Result(Call(json));
    }

    // The "result" text of a reply, without quotes.
    static std::string Result(const std::string &reply)
    {
        const size_t at = reply.find("\"result\": ");
        if (reply.find("\"ok\": true") == std::string::npos || at == std::string::npos)
            return {};
        std::string r = reply.substr(at + 10);
        if (!r.empty() && r.back() == '}')
            r.pop_back();
        if (r.size() >= 2 && r.front() == '"' && r.back() == '"')
            r = r.substr(1, r.size() - 2);
        return r;
    }

    static std::string PathOf(const std::string &address, const std::string &adapter = "/org/bluez/hci0")
    {
        std::string path = adapter + "/dev_" + address;
        for (char &c : path)
            if (c == ':')
                c = '_';
        return path;
    }

    void Stop()
    {
        if (m_pid > 0) {
            Call("{\"op\": \"quit\"}");
            ::close(m_in);
            ::close(m_out);
            if (!WaitExit(m_pid, 3000)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
        if (m_busPid > 0) {
            ::kill(m_busPid, SIGTERM);
            ::waitpid(m_busPid, nullptr, 0);
            m_busPid = -1;
        }
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
    // Starts a child that is told to end (SIGTERM) when this process ends.
    static pid_t Spawn(const char *const args[], int *toChild, int *fromChild)
    {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (toChild && ::pipe2(in, O_CLOEXEC) != 0)
            return -1;
        if (::pipe2(out, O_CLOEXEC) != 0)
            return -1;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            if (toChild)
                ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execv(args[0], const_cast<char *const *>(args));
            ::_exit(127);
        }
        if (toChild) {
            ::close(in[0]);
            *toChild = in[1];
        }
        ::close(out[1]);
        *fromChild = out[0];
        return pid;
    }

    static std::string ReadLine(int fd, int timeoutMs)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return line;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char c;
            const ssize_t n = ::read(fd, &c, 1);
            if (n <= 0)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    static bool WaitExit(pid_t pid, int ms)
    {
        for (int waited = 0; waited < ms; waited += 10) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return true;
            ::usleep(10000);
        }
        return false;
    }

    pid_t m_busPid = -1;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

}  // namespace bluezstandin
