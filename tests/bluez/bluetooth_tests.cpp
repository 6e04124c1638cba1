// Bluetooth device lists, pairing, removal and the classic link, end to end
// through the entry points against the BlueZ stand-in and the simulated
// device behind it.
#include "BluezStandIn.h"

#include "../devicelink/PtyPair.h"

#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "SDKApp.h"
#include "bluetooth/BTSocket.h"
#include "bluetooth/BluetoothDevices.h"
#include "kvsdk.h"
#include "platform/BluezClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;
using bluezstandin::DeviceSpec;
using bluezstandin::StandIn;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Splits a buffer of NUL-terminated names. It stops at length or at an empty name, which is a NUL
// where a name would begin. For example, "A\0BC\0\0" with length 7 gives "A" at 0, "BC" at 2, then
// stops at 5. An answer of length 1 holding only '\0' gives an empty list. emplace_back reads up
// to the next NUL, so each name must be terminated inside the buffer.
std::vector<std::string> Names(const char *buffer, int length)
{
    std::vector<std::string> names;
    for (int i = 0; i < length && buffer[i];) {
        names.emplace_back(buffer + i);
        i += int(names.back().size()) + 1;
    }
    return names;
}

std::vector<std::string> PairedNames()
{
    char buffer[1024];
    // ListPairedDevices returns the number of bytes it wrote, terminator included, and that count
    // bounds the split.
    return Names(buffer, ListPairedDevices(buffer, sizeof buffer));
}

long long MsSince(Clock::time_point start)
{
    // Measured on the steady clock, so the time bounds in the tests are not moved by changes to
    // the wall clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Bluetooth : public ::testing::Test {
protected:
    void SetUp() override
    {
        TheSDKApp().SetSettleDelay(0);
        // Start returns an empty string on success and otherwise the reason it failed.
        const std::string why = bluez.Start();
        if (!why.empty())
            GTEST_SKIP() << "BlueZ stand-in not available: " << why;
    }

    // A simulated device on a pseudo-terminal for the stand-in to bridge to.
    struct SimDevice {
        // The temporary folder the simulator serves; the destructor removes it with everything a
        // test wrote into it.
        fs::path root;
        std::unique_ptr<kvsim::DeviceSimulator> sim;
        std::unique_ptr<kvsim::PtyDeviceServer> server;
        ~SimDevice()
        {
            // The server is stopped before its folder is deleted, so it does not serve files that
            // are being removed.
            if (server)
                server->Stop();
            std::error_code ec;
            // The error_code overload reports failures instead of throwing, so cleanup cannot
            // throw out of a destructor.
            fs::remove_all(root, ec);
        }
    };
    // Starts one more simulated device and returns it. The folder name holds the process id and
    // the number of devices made so far, so several devices in one test never share a folder: the
    // second call in process 4242 uses kv-bt-4242-1. The returned reference stays valid as sims
    // grows, because the vector moves only the unique_ptrs. A server that fails to start is only
    // an EXPECT failure, so the test goes on.
    SimDevice &Simulate(const std::string &ident)
    {
        auto d = std::make_unique<SimDevice>();
        d->root = fs::temp_directory_path() / ("kv-bt-" + std::to_string(::getpid()) + "-" + std::to_string(sims.size()));
        fs::create_directories(d->root);
        d->sim = std::make_unique<kvsim::DeviceSimulator>(kvsim::SimConfig{.root = d->root.string(), .ident = ident});
        d->server = std::make_unique<kvsim::PtyDeviceServer>(*d->sim);
        EXPECT_TRUE(d->server->Start());
        sims.push_back(std::move(d));
        return *sims.back();
    }

    std::string AgentLog() { return StandIn::Result(bluez.Call("{\"op\": \"agent_log\"}")); }
    std::string Props(const std::string &path)
    {
        return StandIn::Result(bluez.Call("{\"op\": \"props\", \"path\": \"" + path + "\"}"));
    }

    // Members are destroyed in reverse order of declaration, so bluez goes before sims. This
    // ordering is what lets the simulated devices outlive the bridges.
    std::vector<std::unique_ptr<SimDevice>> sims;  // outlive the stand-in's bridges
    StandIn bluez;
};

// ---- Without Bluetooth ------------------------------------------------------

struct NoBluetoothCase {
    const char *what;
    bool bus;
    bool daemon;
};

class NoBluetooth : public ::testing::TestWithParam<NoBluetoothCase> {};

// Each entry point must give its empty or failing result, and all five calls together must finish
// within a second, without waiting for a daemon that is missing.
TEST_P(NoBluetooth, EveryCallAnswersAtOnceWithItsEmptyResult)
{
    StandIn bluez;
    const NoBluetoothCase c = GetParam();
    if (c.bus) {
        const std::string why = bluez.Start(c.daemon, false);
        if (!why.empty())
            GTEST_SKIP() << why;
    } else {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kv-no-bus", 1);
    }
    const auto start = Clock::now();
    // Only the first two bytes are 'x' and the rest are zero. The check on buffer[0] therefore
    // proves that ListPairedDevices wrote its terminator.
    char buffer[64] = {'x', 'x'};
    EXPECT_EQ(ListPairedDevices(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(SearchDevices(buffer, sizeof buffer, 4000), 1);
    EXPECT_EQ(PairDevice("RB-KV 1", "1234"), -1);
    EXPECT_EQ(RemoveDevice("RB-KV 1"), -1);
    EXPECT_EQ(OpenPort("RB-KV 1", 1382400, 0, 500), -3);
    // EXPECT failures do not return, so the environment variable below is always unset.
    EXPECT_LT(MsSince(start), 1000) << c.what;
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The generator replaces spaces because test names must be identifiers, so "bus without daemon"
// becomes bus_without_daemon.
INSTANTIATE_TEST_SUITE_P(, NoBluetooth,
                         ::testing::Values(NoBluetoothCase{"no bus", false, false},
                                           NoBluetoothCase{"bus without daemon", true, false},
                                           NoBluetoothCase{"daemon without adapter", true, true}),
                         [](const auto &info) {
                             std::string n = info.param.what;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

// ---- Lists -------------------------------------------------------------------

TEST_F(Bluetooth, PairedListHoldsTheFamilysDevicesClassicFirst)
{
    // The LE device is added first, yet the classic one is listed before it. Headset is dropped
    // for its name, KV-LE bare is dropped although it is paired and its name begins with KV-, and
    // RB-KV 9 is dropped because it is not paired.
    bluez.Add({.name = "KV-LE 7", .address = "C0:00:00:00:00:01", .classic = false, .paired = true, .proteus = true});
    bluez.Add({.name = "KV-LE bare", .address = "C0:00:00:00:00:02", .classic = false, .paired = true});
    bluez.Add({.name = "RB-KV 4711", .address = "00:11:22:33:44:01", .paired = true});
    bluez.Add({.name = "Headset", .address = "00:11:22:33:44:02", .paired = true});
    bluez.Add({.name = "RB-KV 9", .address = "00:11:22:33:44:03", .visible = false});
    EXPECT_EQ(PairedNames(), (std::vector<std::string>{"RB-KV 4711", "KV-LE 7"}));
}

// Only unpaired devices of the family are searched out. The paired RB-KV 1 and KV-LE paired are
// left out, as are Phone and Beacon. The classic result again comes first.
TEST_F(Bluetooth, SearchListsOnlyUnpairedDevicesOfTheFamily)
{
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    bluez.Add({.name = "RB-KV 2", .address = "00:11:22:33:44:02"});
    bluez.Add({.name = "Phone", .address = "00:11:22:33:44:03"});
    bluez.Add({.name = "KV-LE paired", .address = "C0:00:00:00:00:01", .classic = false, .paired = true, .proteus = true});
    bluez.Add({.name = "My KV Tag", .address = "C0:00:00:00:00:02", .classic = false, .pin = "482659"});
    bluez.Add({.name = "Beacon", .address = "C0:00:00:00:00:03", .classic = false});
    char buffer[256];
    const int n = SearchDevices(buffer, sizeof buffer, 1280);
    EXPECT_EQ(Names(buffer, n), (std::vector<std::string>{"RB-KV 2", "My KV Tag"}));

    // An LE device whose name does not begin with KV- pairs, but is not
    // listed as paired afterwards.
    EXPECT_EQ(PairDevice("My KV Tag", "0000"), 0);
    EXPECT_NE(Props(StandIn::PathOf("C0:00:00:00:00:02")).find("\"paired\": true"), std::string::npos);
    EXPECT_EQ(PairedNames(), (std::vector<std::string>{"RB-KV 1", "KV-LE paired"}));
}

TEST_F(Bluetooth, DevicesWithoutAClassOfDeviceAreToldApartByWhatTheyShow)
{
    // The daemon leaves Class out when the class of device is 0.
    SimDevice &device = Simulate("KV-BT Zero");
    bluez.Add({.name = "RB-KV zero", .address = "00:11:22:33:44:01", .paired = true,
               .pty = device.server->SlavePath(), .deviceClass = 0});
    bluez.Add({.name = "RB-KV plain", .address = "00:11:22:33:44:02", .paired = true, .serialPort = false,
               .deviceClass = 0});
    bluez.Add({.name = "KV-LE public", .address = "C0:00:00:00:00:01", .classic = false, .paired = true,
               .proteus = true, .addressType = "public", .appearance = 0x0200});
    bluez.Add({.name = "KV-LE random", .address = "C0:00:00:00:00:02", .classic = false, .paired = true,
               .proteus = true});
    EXPECT_EQ(PairedNames(),
              (std::vector<std::string>{"RB-KV zero", "RB-KV plain", "KV-LE public", "KV-LE random"}));
    const int h = OpenPort("RB-KV zero", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    char ident[32];
    // 10 is the length of "KV-BT Zero". The connection through the zero-class device reaches its
    // own simulator.
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), 10);
    EXPECT_STREQ(ident, "KV-BT Zero");
    EXPECT_EQ(ClosePort(h), 0);
}

TEST_F(Bluetooth, OnlyDevicesOfAPoweredAdapterCount)
{
    // Adds a second adapter, hci1, switched off. The op answers with the new adapter's path.
    ASSERT_EQ(StandIn::Result(bluez.Call(
                  "{\"op\": \"adapter\", \"path\": \"/org/bluez/hci1\", \"powered\": false}")),
              "/org/bluez/hci1");
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    bluez.Add({.name = "RB-KV off", .address = "00:11:22:33:44:02", .paired = true, .adapter = "/org/bluez/hci1"});
    bluez.Add({.name = "KV-LE off", .address = "C0:00:00:00:00:01", .classic = false, .paired = true,
               .proteus = true, .adapter = "/org/bluez/hci1"});
    bluez.Add({.name = "RB-KV found off", .address = "00:11:22:33:44:03", .visible = false,
               .adapter = "/org/bluez/hci1"});
    // hci0 is still powered, so the state is on. Everything registered on hci1 is ignored: it is
    // missing from the list, OpenPort gives -3 quickly and removal fails.
    EXPECT_EQ(GetBluetoothState(), KV_BLUETOOTH_ON);
    EXPECT_EQ(PairedNames(), std::vector<std::string>{"RB-KV 1"});
    const auto start = Clock::now();
    EXPECT_EQ(OpenPort("RB-KV off", 1382400, 0, 500), -3);
    EXPECT_EQ(OpenPort("KV-LE off", 1382400, 0, 500), -3);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(RemoveDevice("RB-KV found off"), -1);

    // With every adapter switched off the lists are empty.
    bluez.Call("{\"op\": \"power\", \"path\": \"/org/bluez/hci0\", \"powered\": false}");
    EXPECT_EQ(GetBluetoothState(), KV_BLUETOOTH_OFF);
    EXPECT_TRUE(PairedNames().empty());
    char buffer[256];
    // With no powered adapter the search answers at once with 1, which is just the terminator.
    EXPECT_EQ(SearchDevices(buffer, sizeof buffer, 1280), 1);
    bluez.Call("{\"op\": \"power\", \"path\": \"/org/bluez/hci0\", \"powered\": true}");
    EXPECT_EQ(GetBluetoothState(), KV_BLUETOOTH_ON);
}

// Every daemon answer is delayed by 600 ms. During a list call the hook must see at least one
// disable, the same number of restores, and repeated dispatches.
TEST_F(Bluetooth, ASlowDaemonIsWaitedForThroughTheWaitHook)
{
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    bluez.Call("{\"op\": \"config\", \"slow_ms\": 600}");
    // The array is indexed by the KV_WAIT_* phase values, following the order the comment gives.
    int calls[3] = {};  // disable, dispatch, restore
    SetWaitHook(
        [](int phase, int arg, void *user) {
            ++static_cast<int *>(user)[phase];
            // The disable phase returns 1; dispatch and restore hand back the arg they received.
            return phase == KV_WAIT_DISABLE ? 1 : arg;
        },
        calls);
    EXPECT_EQ(PairedNames(), std::vector<std::string>{"RB-KV 1"});
    SetWaitHook(nullptr, nullptr);
    EXPECT_GE(calls[KV_WAIT_DISABLE], 1);
    EXPECT_EQ(calls[KV_WAIT_DISABLE], calls[KV_WAIT_RESTORE]);
    // Every 10 ms while the daemon takes 600 ms (fewer on a busy machine).
    EXPECT_GE(calls[KV_WAIT_DISPATCH], 5);
}

TEST_F(Bluetooth, LeScanConsidersAtMostTheFirstHundredAddresses)
{
    // Adds 120 LE devices. Since i/256 is always 0, the addresses run from C0:00:00:00:00:00 to
    // C0:00:00:00:00:77. Add returns the device path, which is empty on failure.
    for (int i = 0; i < 120; ++i) {
        char address[18];
        std::snprintf(address, sizeof address, "C0:00:00:00:%02X:%02X", i / 256, i % 256);
        ASSERT_FALSE(bluez.Add({.name = "KV-" + std::to_string(i), .address = address, .classic = false}).empty());
    }
    std::vector<uint64_t> addresses;
    // The scan must stop at 100 addresses out of 120, and the sort followed by unique shows that
    // none of them was counted twice.
    EXPECT_EQ(kv::ScanLeAddresses(addresses, kv::kLeScanCapacity, 3000), 100);
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

TEST_F(Bluetooth, LeScanEndsOnTheThirdRepeatedAdvertisement)
{
    bluez.Add({.name = "KV-Tag", .address = "C0:00:00:00:00:01", .classic = false});
    std::vector<uint64_t> addresses;
    const auto start = Clock::now();
    // One device with a 10 s budget still has to give exactly one address.
    EXPECT_EQ(kv::ScanLeAddresses(addresses, kv::kLeScanCapacity, 10000), 1);
    // The stand-in repeats every 150 ms: three repeats end the scan long
    // before its time is up.
    EXPECT_LT(MsSince(start), 3000);
}

// ---- Pairing -------------------------------------------------------------------

TEST_F(Bluetooth, PairingAfterTheDaemonForgotTheFoundDeviceSearchesAgain)
{
    // The daemon forgets a found device a while after it last saw it (30 s
    // by default); the user may well pick it later than that.
    bluez.Call("{\"op\": \"config\", \"temporary_timeout_ms\": 1000}");
    const std::string classic = bluez.Add({.name = "RB-KV 2", .address = "00:11:22:33:44:02"});
    const std::string le = bluez.Add({.name = "KV-LE 3", .address = "C0:00:00:00:00:03", .classic = false,
                                      .pin = "482659", .proteus = true});
    char buffer[256];
    const int n = SearchDevices(buffer, sizeof buffer, 1280);
    ASSERT_EQ(Names(buffer, n), (std::vector<std::string>{"RB-KV 2", "KV-LE 3"}));
    for (const std::string &path : {classic, le}) {
        for (int i = 0; i < 100 && Props(path).find("\"exported\": false") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(Props(path).find("\"exported\": false"), std::string::npos) << path;
    }
    // Pairing still succeeds for both kinds, which shows the device is found again after the
    // daemon dropped it.
    EXPECT_EQ(PairDevice("RB-KV 2", "1234"), 0);
    EXPECT_EQ(PairDevice("KV-LE 3", "0000"), 0);
    EXPECT_EQ(PairedNames(), (std::vector<std::string>{"RB-KV 2", "KV-LE 3"}));
}

TEST_F(Bluetooth, ClassicPairingAnswersThePinCodeWithThePassword)
{
    const std::string path = bluez.Add({.name = "RB-KV 4711", .address = "00:11:22:33:44:01", .pin = "8027"});
    char buffer[64];
    SearchDevices(buffer, sizeof buffer, 1280);
    EXPECT_EQ(PairDevice("RB-KV 4711", "8027"), 0);
    EXPECT_NE(Props(path).find("\"paired\": true"), std::string::npos);
    EXPECT_NE(AgentLog().find("\"method\": \"RequestPinCode\", \"device\": \"" + path + "\", \"result\": \"answered\""),
              std::string::npos)
        << AgentLog();
    EXPECT_EQ(PairedNames(), std::vector<std::string>{"RB-KV 4711"});
}

TEST_F(Bluetooth, WrongPasswordFailsAfterTheLeAttempt)
{
    const std::string path = bluez.Add({.name = "RB-KV 4711", .address = "00:11:22:33:44:01", .pin = "8027"});
    char buffer[64];
    SearchDevices(buffer, sizeof buffer, 1280);
    const auto start = Clock::now();
    // The wrong PIN fails, but only after the LE attempt that follows the classic one. That is why
    // at least 4.5 s pass.
    EXPECT_EQ(PairDevice("RB-KV 4711", "1111"), -1);
    // The LE pairing scanned for the name before it gave up.
    EXPECT_GE(MsSince(start), 4500);
    EXPECT_NE(Props(path).find("\"paired\": false"), std::string::npos);
}

TEST_F(Bluetooth, AgentRejectsRequestsForAnotherDevice)
{
    const std::string other = bluez.Add({.name = "RB-KV 2", .address = "00:11:22:33:44:02", .pin = "8027", .paired = true});
    const std::string path = bluez.Add(
        {.name = "RB-KV 1", .address = "00:11:22:33:44:01", .pin = "8027", .visible = false, .askOther = other});
    EXPECT_EQ(PairDevice("RB-KV 1", "8027"), 0);
    const std::string log = AgentLog();
    // The agent must reject the request for the device it is not pairing and answer the one for
    // RB-KV 1.
    EXPECT_NE(log.find("\"device\": \"" + other + "\", \"result\": \"org.bluez.Error.Rejected\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"device\": \"" + path + "\", \"result\": \"answered\""), std::string::npos) << log;
}

TEST_F(Bluetooth, LePairingUsesTheSettablePin)
{
    const std::string path = bluez.Add({.name = "KV-Proteus", .address = "C0:00:00:00:00:01", .classic = false,
                                        .pin = "123456", .proteus = true});
    // A PIN with a non-digit, or one of seven digits, is refused. Six digits is accepted.
    EXPECT_EQ(SetLePairingPin("12a"), -1);
    EXPECT_EQ(SetLePairingPin("1234567"), -1);
    // The factory PIN does not fit this device.
    EXPECT_EQ(PairDevice("KV-Proteus", ""), -1);
    EXPECT_EQ(SetLePairingPin("123456"), 0);
    EXPECT_EQ(PairDevice("KV-Proteus", ""), 0);
    // nullptr resets the PIN to the factory value checked on the next line.
    EXPECT_EQ(SetLePairingPin(nullptr), 0);
    EXPECT_EQ(kv::LePairingPin(), "482659");
    EXPECT_EQ(PairedNames(), std::vector<std::string>{"KV-Proteus"});
    // The paired address comes back as a 48-bit number: C0:00:00:00:00:01 gives 0xC00000000001.
    EXPECT_EQ(kv::FindPairedLeAddress("KV-Proteus"), 0xC00000000001ull);
    EXPECT_NE(AgentLog().find("RequestPasskey"), std::string::npos);
    (void)path;
}

TEST_F(Bluetooth, PairingAndRemovalThatNeverAnswerFailAtTheLimit)
{
    // A silent device never answers, so both waits below end only at this 500 ms limit.
    kv::SetPairingLimit(500ms);
    bluez.Add({.name = "KV-Gone", .address = "C0:00:00:00:00:01", .classic = false, .proteus = true, .silent = true});
    bluez.Add({.name = "KV-Away", .address = "C0:00:00:00:00:02", .classic = false, .paired = true, .proteus = true,
               .silent = true});
    auto start = Clock::now();
    EXPECT_EQ(PairDevice("KV-Gone", ""), -1);
    // The scan ends early on repeated advertisements; the wait ends at the limit.
    EXPECT_GE(MsSince(start), 450);
    // The upper bounds leave room for the scan that comes before the pairing wait. Removal has no
    // scan, so its bound is tighter.
    EXPECT_LT(MsSince(start), 4000);
    start = Clock::now();
    EXPECT_EQ(RemoveDevice("KV-Away"), -1);
    EXPECT_GE(MsSince(start), 450);
    EXPECT_LT(MsSince(start), 2000);
    // A zero limit restores kPairingLimit, as the next line checks. The reset is needed because
    // the limit is not part of the fixture and stays set after this test.
    kv::SetPairingLimit(0ms);
    EXPECT_EQ(kv::PairingLimit(), kv::kPairingLimit);
}

// ---- Removal -------------------------------------------------------------------

TEST_F(Bluetooth, RemoveTakesAwayEitherKindAndFailsForUnknownNames)
{
    const std::string classic = bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    const std::string le = bluez.Add({.name = "KV-LE", .address = "C0:00:00:00:00:01", .classic = false, .paired = true, .proteus = true});
    EXPECT_EQ(RemoveDevice("RB-KV 1"), 0);
    EXPECT_EQ(RemoveDevice("KV-LE"), 0);
    // Names must match exactly. An unknown name fails, and so does a name that differs only in
    // case.
    EXPECT_EQ(RemoveDevice("RB-KV 3"), -1);
    EXPECT_EQ(RemoveDevice("rb-kv 1"), -1);
    EXPECT_NE(Props(classic).find("\"removed\": true"), std::string::npos);
    EXPECT_NE(Props(le).find("\"removed\": true"), std::string::npos);
    EXPECT_TRUE(PairedNames().empty());
}

// ---- The classic link ------------------------------------------------------------

TEST_F(Bluetooth, OpenByNameCarriesCommandsToTheDevice)
{
    SimDevice &device = Simulate("KV-BT Sim 1.0");
    // 3000 bytes of pattern i*7, wrapped into char, so the copy tests more than one read. The file
    // is written into the simulator's folder, where the device serves it from.
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    std::ofstream(device.root / "big.bin", std::ios::binary) << data;
    const std::string path = bluez.Add({.name = "RB-KV 4711", .address = "00:11:22:33:44:01", .paired = true,
                                        .pty = device.server->SlavePath()});

    const int h = OpenPort("RB-KV 4711", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    EXPECT_EQ(IsPortConnected(h), 1);
    char ident[32];
    // 13 is the length of "KV-BT Sim 1.0".
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), 13);
    EXPECT_STREQ(ident, "KV-BT Sim 1.0");
    // Answers longer than one read of 513 bytes arrive whole.
    const fs::path copy = device.root / "copy.bin";
    ASSERT_EQ(CopyFileFromDevice(h, "big.bin", copy.c_str()), 0);
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);
    EXPECT_EQ(ClosePort(h), 0);
    // After ClosePort the handle no longer counts as connected, and a second close of it fails
    // with -1.
    EXPECT_EQ(IsPortConnected(h), 0);
    EXPECT_EQ(ClosePort(h), -1);
}

TEST_F(Bluetooth, NamesThatFindNoClassicDeviceEndInMinusThree)
{
    SimDevice &device = Simulate("KV-BT Sim 1.0");
    bluez.Add({.name = "RB-KV 4711", .address = "00:11:22:33:44:01", .paired = true, .pty = device.server->SlavePath()});
    bluez.Add({.name = "KV-LE", .address = "C0:00:00:00:00:01", .classic = false, .paired = true, .proteus = true});
    // A lower-case name and the prefix "RB-KV 471" both miss the classic device and give -3.
    EXPECT_EQ(OpenPort("rb-kv 4711", 1382400, 0, 500), -3);
    EXPECT_EQ(OpenPort("RB-KV 471", 1382400, 0, 500), -3);
    // The LE device of that name is tried next; nothing answers behind its
    // radio module, so the identification fails.
    EXPECT_EQ(OpenPort("KV-LE", 1382400, 0, 500), -11);
    // None of the failed lookups opened a connection to the classic device.
    EXPECT_EQ(StandIn::Result(bluez.Call("{\"op\": \"connections\", \"path\": \"" + StandIn::PathOf("00:11:22:33:44:01") + "\"}")), "0");
}

TEST_F(Bluetooth, FailedConnectionEndsInMinusOne)
{
    // Known device, but the stream does not come: nobody serves it, or it
    // has no serial port profile and this machine has no RFCOMM sockets (or
    // the address does not answer).
    bluez.Add({.name = "RB-KV off", .address = "00:11:22:33:44:01", .paired = true});
    bluez.Add({.name = "RB-KV plain", .address = "00:11:22:33:44:02", .paired = true, .serialPort = false});
    // Both devices are known, so the result is -1 and not the -3 of an unknown name.
    EXPECT_EQ(OpenPort("RB-KV off", 1382400, 0, 500), -1);
    EXPECT_EQ(OpenPort("RB-KV plain", 1382400, 0, 500), -1);
}

TEST_F(Bluetooth, PeerClosingFailsTheNextWaitAtOnceAndTheHandleStopsResolving)
{
    SimDevice &device = Simulate("KV-BT Sim 1.0");
    const std::string path = bluez.Add({.name = "RB-KV 4711", .address = "00:11:22:33:44:01", .paired = true,
                                        .pty = device.server->SlavePath()});
    const int h = OpenPort("RB-KV 4711", 1382400, 0, 2000);
    ASSERT_GT(h, 0);
    // link holds what FindPort returned before the hangup, and the test sends through it later.
    auto link = TheSDKApp().FindPort(h);
    ASSERT_TRUE(link);
    bluez.Call("{\"op\": \"hangup\", \"path\": \"" + path + "\"}");
    for (int i = 0; i < 200 && TheSDKApp().FindPort(h); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(TheSDKApp().FindPort(h));
    // After the peer closes, the last link error is 3, and closing the handle that no longer
    // resolves gives -1.
    EXPECT_EQ(GetLastLinkError(h), 3);
    EXPECT_EQ(ClosePort(h), -1);

    const auto start = Clock::now();
    link->SendBuffer().assign({0xF0});
    // Sending after the peer has gone fails at once with error 4, well within 500 ms.
    EXPECT_FALSE(link->SendFrame());
    EXPECT_EQ(link->LastError(), 4);
    EXPECT_LT(MsSince(start), 500);
}

TEST_F(Bluetooth, ClassicLinksShareTheOneProfileRegistrationOfTheProcess)
{
    // The daemon registers the serial port profile once, for one client.
    SimDevice &first = Simulate("KV-BT One");
    SimDevice &second = Simulate("KV-BT Two");
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true, .pty = first.server->SlavePath()});
    bluez.Add({.name = "RB-KV 2", .address = "00:11:22:33:44:02", .paired = true, .pty = second.server->SlavePath()});
    char ident[32];
    // Two classic links are open at once, and each must reach its own simulator.
    const int a = OpenPort("RB-KV 1", 0, 0, 1000);
    const int b = OpenPort("RB-KV 2", 0, 0, 1000);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(ReadDeviceIdent(b, ident, sizeof ident), 0);
    EXPECT_STREQ(ident, "KV-BT Two");
    ASSERT_GT(ReadDeviceIdent(a, ident, sizeof ident), 0);
    EXPECT_STREQ(ident, "KV-BT One");
    // One closes, the other carries on; the first opens again beside it.
    EXPECT_EQ(ClosePort(a), 0);
    ASSERT_GT(ReadDeviceIdent(b, ident, sizeof ident), 0);
    EXPECT_STREQ(ident, "KV-BT Two");
    const int c = OpenPort("RB-KV 1", 0, 0, 1000);
    ASSERT_GT(c, 0);
    ASSERT_GT(ReadDeviceIdent(c, ident, sizeof ident), 0);
    EXPECT_STREQ(ident, "KV-BT One");
    EXPECT_EQ(ClosePort(b), 0);
    EXPECT_EQ(ClosePort(c), 0);
    // The last close gives the registration up, for other programs (the
    // request is sent without waiting for the answer).
    std::string log;
    for (int i = 0; i < 100; ++i) {
        log = StandIn::Result(bluez.Call("{\"op\": \"log\"}"));
        const size_t unregistered = log.rfind("UnregisterProfile");
        if (unregistered != std::string::npos && unregistered > log.rfind("ConnectProfile"))
            break;
        std::this_thread::sleep_for(20ms);
    }
    // The +1 maps npos, the largest size_t, to 0. A log without UnregisterProfile therefore fails,
    // while a log without ConnectProfile counts that entry as position 0.
    EXPECT_GT(log.rfind("UnregisterProfile") + 1, log.rfind("ConnectProfile") + 1) << log;
}

TEST_F(Bluetooth, SerialAndBluetoothLinksNeverShareAHandle)
{
    SimDevice &first = Simulate("KV-BT One");
    SimDevice &second = Simulate("KV-BT Two");
    SimDevice &serial = Simulate("KV-Serial");
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true, .pty = first.server->SlavePath()});
    bluez.Add({.name = "RB-KV 2", .address = "00:11:22:33:44:02", .paired = true, .pty = second.server->SlavePath()});
    const int a = OpenPort("RB-KV 1", 0, 0, 1000);
    const int b = OpenPort("RB-KV 2", 0, 0, 1000);
    // The third link opens the simulator's pseudo-terminal directly, as a serial port.
    const int c = OpenPort(serial.server->SlavePath().c_str(), 0, 0, 1000);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    char ident[32];
    const std::pair<int, const char *> expected[] = {{a, "KV-BT One"}, {b, "KV-BT Two"}, {c, "KV-Serial"}};
    for (const auto &[handle, text] : expected) {
        ASSERT_GT(ReadDeviceIdent(handle, ident, sizeof ident), 0);
        EXPECT_STREQ(ident, text);
    }
    // A freed Bluetooth handle is not taken by the next serial link while
    // the other links are open, and never equals an open link's handle.
    ClosePort(a);
    // Once a is closed, the first simulator's pseudo-terminal is opened as a serial link. Its
    // handle must still differ from those of the two links that remain open.
    const int d = OpenPort(first.server->SlavePath().c_str(), 0, 0, 1000);
    ASSERT_GT(d, 0);
    EXPECT_NE(d, b);
    EXPECT_NE(d, c);
    ClosePort(b);
    ClosePort(c);
    ClosePort(d);
}

// ---- The connector seam ------------------------------------------------------------

// Hands out one end of a socket pair and keeps the other, a peer that never
// answers a shutdown; or fails with a fixed result.
class PairConnector : public CBTStreamConnector {
public:
    // A nonzero result is returned by every Connect; with 0, a socket pair is made instead.
    int result = 0;
    int peer = -1;  // of the last connection
    // Every peer end ever handed out, each closed in the destructor. None is ever read, so a
    // graceful close of the link meets a silent peer.
    std::vector<int> peers;
    int Connect(const BtDeviceRecord &, std::chrono::milliseconds, const std::function<void()> &poll, int &fd,
                std::unique_ptr<kv::bluez::ProfileStream> &) override
    {
        // poll runs once per call, so each Connect counts as at least one dispatch of the wait
        // hook.
        if (poll)
            poll();
        if (result != 0)
            return result;
        int sv[2];
        // The ProfileStream argument is left untouched; the link gets sv[0] as its descriptor.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return -2;
        fd = sv[0];
        peer = sv[1];
        peers.push_back(peer);
        return 0;
    }
    ~PairConnector() override
    {
        for (int p : peers)
            ::close(p);
    }
};

struct HookCalls {
    int disable = 0, dispatch = 0, restore = 0, restoredWith = -1;
};

// Counts each phase. Disable returns 1 and dispatch returns 0. Any other phase counts as a
// restore, and the arg it receives is recorded in restoredWith.
int RecordHook(int phase, int arg, void *user)
{
    auto &calls = *static_cast<HookCalls *>(user);
    switch (phase) {
    case KV_WAIT_DISABLE: ++calls.disable; return 1;
    case KV_WAIT_DISPATCH: ++calls.dispatch; return 0;
    default: ++calls.restore; calls.restoredWith = arg; return 0;
    }
}

class BluetoothSeam : public Bluetooth {
protected:
    void SetUp() override
    {
        Bluetooth::SetUp();
        SetBTStreamConnector(&connector);
    }
    void TearDown() override
    {
        SetBTStreamConnector(nullptr);
        SetWaitHook(nullptr, nullptr);
    }
    PairConnector connector;
};

TEST_F(BluetoothSeam, ConnectFailuresGiveTheirResultAndEnableTheWindowAgain)
{
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    // Each failing result must pass unchanged through ConnectByName and leave handle 0. Every
    // disable must be matched by a restore that receives 1, the value disable returned.
    for (const int failure : {-2, -3, -4, -5}) {
        SCOPED_TRACE(failure);
        connector.result = failure;
        HookCalls calls;
        SetWaitHook(RecordHook, &calls);
        CKV_Port link;
        EXPECT_EQ(link.BtSocket().ConnectByName("RB-KV 1"), failure);
        EXPECT_EQ(link.GetHandle(), 0);
        EXPECT_GE(calls.disable, 1);
        EXPECT_EQ(calls.restore, calls.disable);
        EXPECT_EQ(calls.restoredWith, 1);
        EXPECT_GE(calls.dispatch, 1);
        SetWaitHook(nullptr, nullptr);
        // Without the hook and the link object, OpenPort gives -1 for each of these results alike.
        EXPECT_EQ(OpenPort("RB-KV 1", 0, 0, 500), -1);
    }
}

TEST_F(BluetoothSeam, GracefulCloseGivesASilentPeerAboutOneSecond)
{
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    CKV_Port link;
    ASSERT_EQ(link.BtSocket().ConnectByName("RB-KV 1"), 0);
    // The socket pair descriptor becomes the handle, so it is above 2.
    EXPECT_GT(link.GetHandle(), 2);
    EXPECT_TRUE(link.BtSocket().IsConnected());
    HookCalls calls;
    SetWaitHook(RecordHook, &calls);
    const auto start = Clock::now();
    link.CloseTransport();
    // The close waits about a second for the peer, which never shuts its side, and meanwhile the
    // hook keeps dispatching.
    EXPECT_GE(MsSince(start), 900);
    EXPECT_LT(MsSince(start), 1500);
    SetWaitHook(nullptr, nullptr);
    // The window stays alive meanwhile.
    EXPECT_GE(calls.disable, 1);
    EXPECT_EQ(calls.restore, calls.disable);
    EXPECT_GE(calls.dispatch, 5);
    EXPECT_EQ(link.GetHandle(), 0);
    // The peer saw the shutdown of the sending side.
    char byte;
    // recv returning 0 without blocking is end of file, so the link shut down its sending side.
    EXPECT_EQ(::recv(connector.peer, &byte, 1, MSG_DONTWAIT), 0);
}

TEST_F(BluetoothSeam, ReceivedBytesReachTheLinkInOrder)
{
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    CKV_Port link;
    ASSERT_EQ(link.BtSocket().ConnectByName("RB-KV 1"), 0);
    // 2000 bytes of pattern i*13, wrapped into uint8_t. The loop below waits up to 200 × 5 ms = 1
    // s for them to arrive.
    std::vector<uint8_t> sent(2000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i * 13);
    ASSERT_EQ(::send(connector.peer, sent.data(), sent.size(), 0), ssize_t(sent.size()));
    for (int i = 0; i < 200 && link.ReceivedLength() < sent.size(); ++i)
        std::this_thread::sleep_for(5ms);
    kv::Bytes got;
    // 4096 exceeds what was sent, so one take returns all 2000 bytes.
    link.TakeReceived(got, 4096);
    EXPECT_EQ(got, sent);
    ::shutdown(connector.peer, SHUT_RDWR);
    // After the peer shuts down, the link drops its handle on its own, within a second.
    for (int i = 0; i < 200 && link.GetHandle() != 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(link.GetHandle(), 0);
    EXPECT_FALSE(link.BtSocket().IsConnected());
}

// The default connector with the socket step replaced: hands out one end of
// a socket pair, as an RFCOMM socket to channel 1 would connect.
class SocketStepConnector : public CDefaultBTStreamConnector {
public:
    // Each device address passed to the socket step, in order. Only the last peer end is kept, and
    // it is closed in the destructor.
    std::vector<uint64_t> addresses;
    int peer = -1;
    ~SocketStepConnector() override
    {
        if (peer >= 0)
            ::close(peer);
    }

protected:
    int ConnectRfcomm(const BtDeviceRecord &device, std::chrono::milliseconds, const std::function<void()> &,
                      int &fd) override
    {
        addresses.push_back(device.addressValue);
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return -2;
        fd = sv[0];
        peer = sv[1];
        return 0;
    }
};

TEST_F(Bluetooth, ARegistrationHeldByAnotherProgramLeadsToTheSocket)
{
    // The daemon would hand our stream to the other program's profile.
    SocketStepConnector connector;
    // The connector is a local, so it is removed below before it goes out of scope.
    SetBTStreamConnector(&connector);
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    bluez.Call("{\"op\": \"hold_profile\"}");
    {
        CKV_Port link;
        EXPECT_EQ(link.BtSocket().ConnectByName("RB-KV 1"), 0);
        EXPECT_GT(link.GetHandle(), 0);
        ::shutdown(connector.peer, SHUT_RDWR);
    }
    SetBTStreamConnector(nullptr);
    // The socket step ran once, with the address 00:11:22:33:44:01 as the number 0x001122334401.
    EXPECT_EQ(connector.addresses, std::vector<uint64_t>{0x001122334401ull});
    const std::string log = StandIn::Result(bluez.Call("{\"op\": \"log\"}"));
    EXPECT_NE(log.find("RegisterProfile"), std::string::npos) << log;
    // The registration was attempted, but no ConnectProfile was sent. The stream came only from
    // the socket step.
    EXPECT_EQ(log.find("ConnectProfile"), std::string::npos) << log;
}

TEST_F(BluetoothSeam, NoBluetoothLinkTakesTheHandleOfAnOpenSerialLink)
{
    // Regression: Bluetooth links numbered from 1 up met the descriptor
    // number of a serial link once there were enough of them.
    bluez.Add({.name = "RB-KV 1", .address = "00:11:22:33:44:01", .paired = true});
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    CKV_Port serial;
    // A real serial link on a pseudo-terminal, whose handle the Bluetooth links must avoid.
    ASSERT_TRUE(serial.Open(pty.slavePath.c_str(), 19200, 'N', 8, 1, 0, 0, 2048));
    const int serialHandle = serial.GetHandle();
    ASSERT_GT(serialHandle, 0);
    std::vector<std::unique_ptr<CKV_Port>> links;
    // Opens serialHandle + 1 Bluetooth links: with serial handle 5, that is six links. Each is
    // compared with the serial handle and with every earlier link.
    for (int i = 0; i <= serialHandle; ++i) {
        links.push_back(std::make_unique<CKV_Port>());
        ASSERT_EQ(links.back()->BtSocket().ConnectByName("RB-KV 1"), 0);
        EXPECT_NE(links.back()->GetHandle(), serialHandle);
        for (size_t j = 0; j + 1 < links.size(); ++j)
            EXPECT_NE(links[j]->GetHandle(), links.back()->GetHandle());
    }
    // The peers shut down before the links vector is destroyed, so each link sees end of file
    // instead of a silent peer.
    for (int p : connector.peers)
        ::shutdown(p, SHUT_RDWR);  // so that the links close without waiting
}

}  // namespace
