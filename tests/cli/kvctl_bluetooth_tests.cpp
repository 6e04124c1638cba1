// kvctl's Bluetooth commands end to end: the real program against the BlueZ
// stand-in, with the simulated device behind a paired classic device.
#include "BluezStandIn.h"

#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using bluezstandin::StandIn;

namespace {

// Result of one kvctl run: status stays -1 when the pipe cannot be made or kvctl ends by a signal;
// out and err hold everything it wrote.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs kvctl without a controlling terminal, input on its standard input.
Outcome Kvctl(const std::vector<std::string> &args, const std::string &input = {})
{
    Outcome run;
    // The file names depend only on the test process id, so calls must not overlap; each call
    // removes its files before it returns.
    const fs::path out = fs::temp_directory_path() / ("kvctl-bt-out-" + std::to_string(::getpid()));
    const fs::path err = fs::temp_directory_path() / ("kvctl-bt-err-" + std::to_string(::getpid()));
    int in[2];
    if (::pipe(in) != 0)
        return run;
    // The child starts its own session with setsid, so it has no controlling terminal. Its
    // standard input is the read end of the pipe, and its stdout and stderr go to the two
    // temporary files.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        // Status 126 means the output files could not be opened and 127 means exec failed; the
        // tests read either one as a failed command.
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
            ::_exit(126);
        std::vector<char *> argv{const_cast<char *>(KVCTL)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KVCTL, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // The whole input is written and the write end is closed before waiting, so kvctl sees end of
    // file after the given text, as with "8027\n" for a password prompt.
    [[maybe_unused]] const ssize_t w = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const fs::path &p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    run.out = slurp(out);
    run.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

class KvctlBluetooth : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = bluez.Start();
        if (!why.empty())
            GTEST_SKIP() << "BlueZ stand-in not available: " << why;
        root = fs::temp_directory_path() / ("kvctl-bt-" + std::to_string(::getpid()));
        fs::create_directories(root);
        sim = std::make_unique<kvsim::DeviceSimulator>(kvsim::SimConfig{.root = root.string(), .ident = "KV-BT Sim 2.05"});
        server = std::make_unique<kvsim::PtyDeviceServer>(*sim);
        ASSERT_TRUE(server->Start());
        // The paired device is backed by the simulator's pseudo-terminal, so device commands
        // addressed to "RB-KV 4711" reach the simulator. The unpaired device has only a PIN, so it
        // appears in searches and can be paired with "8027".
        bluezstandin::DeviceSpec paired{.name = "RB-KV 4711", .address = "00:11:22:33:44:01", .paired = true};
        paired.pty = server->SlavePath();
        bluez.Add(paired);
        bluezstandin::DeviceSpec found{.name = "RB-KV 2", .address = "00:11:22:33:44:02", .pin = "8027"};
        bluez.Add(found);
    }
    void TearDown() override
    {
        bluez.Stop();
        if (server)
            server->Stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    StandIn bluez;
    fs::path root;
    std::unique_ptr<kvsim::DeviceSimulator> sim;
    std::unique_ptr<kvsim::PtyDeviceServer> server;
};

TEST_F(KvctlBluetooth, SearchPairListAndUnpair)
{
    EXPECT_EQ(Kvctl({"devices"}).out, "RB-KV 4711\n");
    // Only the unpaired device is expected from the search, so a device that is already paired is
    // not offered again.
    const Outcome search = Kvctl({"search", "-t", "1280"});
    EXPECT_EQ(search.status, 0);
    EXPECT_EQ(search.out, "RB-KV 2\n");

    const Outcome pair = Kvctl({"pair", "RB-KV 2", "--password"}, "8027\n");
    EXPECT_EQ(pair.status, 0) << pair.err;
    // The password read from stdin must never show up in the output.
    EXPECT_EQ(pair.out.find("8027"), std::string::npos);
    EXPECT_EQ(Kvctl({"devices"}).out, "RB-KV 4711\nRB-KV 2\n");

    EXPECT_EQ(Kvctl({"unpair", "RB-KV 2"}).status, 0);
    // Unpairing a device that is no longer paired fails with status 1, and the message names the
    // device.
    const Outcome again = Kvctl({"unpair", "RB-KV 2"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("RB-KV 2"), std::string::npos);
    EXPECT_EQ(Kvctl({"devices"}).out, "RB-KV 4711\n");
}

TEST_F(KvctlBluetooth, DeviceListsAsJson)
{
    using nlohmann::json;
    const Outcome devices = Kvctl({"--json", "devices"});
    EXPECT_EQ(devices.status, 0) << devices.err;
    EXPECT_EQ(json::parse(devices.out), json::parse(R"([{"name": "RB-KV 4711", "label": null, "kind": "bluetooth"}])"));
    const Outcome search = Kvctl({"--json", "search", "-t", "1280"});
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(json::parse(search.out), json::parse(R"([{"name": "RB-KV 2", "label": null, "kind": "bluetooth"}])"));
}

TEST_F(KvctlBluetooth, DeviceCommandsReachADeviceByItsName)
{
    const Outcome ident = Kvctl({"-p", "RB-KV 4711", "ident"});
    EXPECT_EQ(ident.status, 0) << ident.err;
    EXPECT_EQ(ident.out, "KV-BT Sim 2.05\n");
    // An unknown name is neither a serial port nor a known Bluetooth device, so kvctl reports both
    // lookups failing.
    const Outcome unknown = Kvctl({"-p", "RB-KV 0815", "ident"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no serial port and no Bluetooth device"), std::string::npos) << unknown.err;
}

TEST_F(KvctlBluetooth, WrongCommandLines)
{
    // Each case is a usage error and must give status 2: a missing name, a password given as an
    // argument, a non-numeric timeout, or an extra argument.
    const std::vector<std::vector<std::string>> cases = {
        {"pair"}, {"pair", "RB-KV 2", "8027"}, {"unpair"}, {"search", "-t", "x"}, {"devices", "x"}};
    for (const auto &args : cases)
        EXPECT_EQ(Kvctl(args).status, 2) << args[0];
    // An empty password is refused before anything is paired.
    EXPECT_EQ(Kvctl({"pair", "RB-KV 2", "--password"}, "\n").status, 2);
}

}  // namespace
