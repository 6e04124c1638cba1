// kvctl devices, search, pair and unpair: the Bluetooth devices of the family.
// Device commands reach a Bluetooth device with -p NAME.
#include "Cli.h"
#include "JsonOutput.h"

#include "kvsdk.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kvctl {

namespace {

constexpr int kDefaultSearchMs = 4000;
constexpr size_t kMaxPassword = 16;

// The names one a line, or as [{"name", "label", "kind"}]. The library's
// lists do not tell classic from LE devices, and Bluetooth names carry no label.
int PrintNames(const Options &o, const std::vector<char> &list, const char *none)
{
    if (o.json) {
        Json devices = Json::array();
        for (const char *entry = list.data(); *entry; entry += std::strlen(entry) + 1) {
            Json device = Json::object();
            PutDeviceText(device, "name", entry);
            device["label"] = nullptr;
            device["kind"] = "bluetooth";
            devices.push_back(device);
        }
        PrintJson(devices);
        return kOk;
    }
    if (list[0] == '\0') {
        std::fprintf(stderr, "kvctl: %s\n", none);
        return kOk;
    }
    for (const char *entry = list.data(); *entry; entry += std::strlen(entry) + 1)
        std::printf("%s\n", EscapeDeviceText(entry).c_str());
    return kOk;
}

// One line from fd without its line end; false at the end of input.
bool ReadLine(int fd, std::string &line)
{
    line.clear();
    char c;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) == 1 && c != '\n')
        line += c;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return n == 1 || !line.empty();
}

// The password from the controlling terminal without echo; where there is
// none (a script), one line from standard input. Never from the command line,
// where other users could read it.
bool ReadPassword(const std::string &name, std::string &password)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return ReadLine(0, password);
    termios saved{};
    const bool terminal = ::tcgetattr(tty, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const std::string prompt = "Password for " + name + ": ";
    [[maybe_unused]] const ssize_t w = ::write(tty, prompt.data(), prompt.size());
    const bool ok = ReadLine(tty, password);
    if (terminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return ok;
}

}  // namespace

int CmdDevices(const Options &o, const Args &args)
{
    if (!args.empty())
        return Complain(kUsage, "devices takes no arguments");
    std::vector<char> list(64 * 1024);
    ListPairedDevices(list.data(), int(list.size()));
    return PrintNames(o, list, "no paired Bluetooth devices");
}

int CmdSearch(const Options &o, const Args &args)
{
    int timeout = kDefaultSearchMs;
    if (args.size() == 2 && args[0] == "-t") {
        const auto t = ParseInteger(args[1], 0, 60000);
        if (!t)
            return Complain(kUsage, "search -t takes a search time in milliseconds (0 to 60000)");
        timeout = int(*t);
    } else if (!args.empty()) {
        return Complain(kUsage, "usage: search [-t MS]");
    }
    std::vector<char> list(64 * 1024);
    if (SearchDevices(list.data(), int(list.size()), timeout) < 0)
        return Complain(kFailed, "the Bluetooth search failed");
    return PrintNames(o, list, "no Bluetooth devices found");
}

int CmdPair(const Options &, const Args &args)
{
    const bool ask = args.size() == 2 && args[1] == "--password";
    if (args.empty() || args[0].empty() || (args.size() == 2 && !ask) || args.size() > 2)
        return Complain(kUsage, "usage: pair NAME [--password]");
    const std::string &name = args[0];
    std::string password;
    if (ask) {
        if (!ReadPassword(name, password) || password.empty() || password.size() > kMaxPassword)
            return Complain(kUsage, "the password has 1 to 16 characters");
    }
    const int r = PairDevice(name.c_str(), password.c_str());
    password.assign(password.size(), '\0');
    if (r != 0)
        return Complain(kFailed, "pairing " + EscapeDeviceText(name) + " failed");
    return kOk;
}

int CmdUnpair(const Options &, const Args &args)
{
    if (args.size() != 1 || args[0].empty())
        return Complain(kUsage, "usage: unpair NAME");
    if (RemoveDevice(args[0].c_str()) != 0)
        return Complain(kFailed, "cannot remove " + EscapeDeviceText(args[0]) + ": no paired Bluetooth device of that name");
    return kOk;
}

}  // namespace kvctl
