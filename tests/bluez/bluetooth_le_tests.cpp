// The Bluetooth LE link over the Proteus GATT stream, end to end against the
// BlueZ stand-in, whose Proteus module is bridged to the simulated device.
#include "BluezStandIn.h"

#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "SDKApp.h"
#include "TraceChannel.h"
#include "bluetooth/BT4SocketThread.h"
#include "bluetooth/LinkIdPool.h"
#include "bluetooth/Proteus.h"
#include "kvsdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using bluezstandin::DeviceSpec;
using bluezstandin::StandIn;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Returns the milliseconds elapsed on the steady clock since `start`, used for the timing bounds
// below.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls `pred` every 5 ms. It returns true as soon as `pred` holds, and false only once the
// deadline has passed with `pred` still false. Because `pred` is checked before the deadline, a
// condition that becomes true at the last poll still counts.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// This is the default address for AddDevice. The trace lines show it without colons, as
// C00000000001.
constexpr const char *kAddress = "C0:00:00:00:00:01";

// Each test gets its own StandIn and its own simulated device behind a pty server. The files the
// device serves live under `root / "device"`.
class BluetoothLe : public ::testing::Test {
protected:
    void SetUp() override
    {
        TheSDKApp().SetSettleDelay(0);
        // Start returns an empty string on success and otherwise the reason. In that case the test
        // is skipped before any device or directory exists.
        const std::string why = bluez.Start();
        if (!why.empty())
            GTEST_SKIP() << "BlueZ stand-in not available: " << why;
        // The directory name holds the process id and the test name, so concurrent runs and
        // separate tests never share files. remove_all clears leftovers from an earlier run with
        // the same name.
        root = fs::temp_directory_path() / ("kv-le-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "device");
        sim = std::make_unique<kvsim::DeviceSimulator>(
            kvsim::SimConfig{.root = (root / "device").string(), .ident = "KV-LE Sim 2.1"});
        server = std::make_unique<kvsim::PtyDeviceServer>(*sim);
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override
    {
        // Limits that a test changed through SetLimits are reset here, so the next test does not
        // inherit them.
        CProteus::SetLimits(0ms, 0ms);
        bluez.Stop();
        // `server` is null when SetUp skipped before creating it.
        if (server)
            server->Stop();
        std::error_code ec;
        // This overload takes an error_code, so a failed removal does not throw out of TearDown.
        fs::remove_all(root, ec);
    }

    // A paired LE device with the Proteus service in front of the simulator.
    std::string AddDevice(DeviceSpec spec = {})
    {
        // Only the name and address fall back to defaults. The LE, paired, Proteus and pty fields
        // are always overwritten, so callers can vary just the other spec fields. The device path
        // returned by Add is the `path` that Op needs.
        if (spec.name.empty())
            spec.name = "KV-LE 1";
        if (spec.address.empty())
            spec.address = kAddress;
        spec.classic = false;
        spec.paired = true;
        spec.proteus = true;
        spec.pty = server->SlavePath();
        return bluez.Add(spec);
    }

    // Builds the JSON request by concatenation, with no escaping, so `op` and `path` must not
    // contain quotes. `extra` must begin with ", ". For example, Op("notify", P, ", \"hex\":
    // \"0177\"") sends {"op": "notify", "path": "P", "hex": "0177"}, and Result extracts the
    // answer's result.
    std::string Op(const std::string &op, const std::string &path, const std::string &extra = "")
    {
        return StandIn::Result(
            bluez.Call("{\"op\": \"" + op + "\", \"path\": \"" + path + "\"" + extra + "}"));
    }

    StandIn bluez;
    fs::path root;
    std::unique_ptr<kvsim::DeviceSimulator> sim;
    std::unique_ptr<kvsim::PtyDeviceServer> server;
};

std::string ReadFile(const fs::path &path)
{
    // Reads the whole file as bytes. A missing file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds deterministic test data where byte i is i*seed + i/251, truncated to char. With seed 7
// this gives 0, 7, 14, …. At i = 251 the byte is 1757+1 = 1758, which is 222 mod 256. The i/251
// term keeps the sequence from repeating every 256 bytes.
std::string Pattern(size_t size, int seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = char(i * seed + i / 251);
    return data;
}

// ---- Opening, commands, files ---------------------------------------------------

TEST_F(BluetoothLe, OpenByNameCarriesCommandsAndFilesBothWays)
{
    const std::string path = AddDevice();
    const std::string fromDevice = Pattern(5000, 7);
    // A file written under the device directory is served by the simulator as "big.bin".
    std::ofstream(root / "device" / "big.bin", std::ios::binary) << fromDevice;

    // A positive return is the handle. The fourth argument is the time-out in milliseconds, and
    // failures come back as negative codes such as -3 and -11 below.
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    EXPECT_EQ(IsPortConnected(h), 1);
    char ident[32];
    // The return value is the ident's length: "KV-LE Sim 2.1" has 13 characters.
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), 13);
    EXPECT_STREQ(ident, "KV-LE Sim 2.1");

    // Answers of many notifications, requests of several chunks.
    ASSERT_EQ(CopyFileFromDevice(h, "big.bin", (root / "got.bin").c_str()), 0);
    EXPECT_EQ(ReadFile(root / "got.bin"), fromDevice);
    const std::string toDevice = Pattern(4000, 13);
    std::ofstream(root / "up.bin", std::ios::binary) << toDevice;
    ASSERT_EQ(CopyFileToDevice(h, (root / "up.bin").c_str(), "up.bin"), 0);
    EXPECT_EQ(ReadFile(root / "device" / "up.bin"), toDevice);

    // Every write is the header 0x01 and at most 200 bytes; the first one
    // was the identification request of the open, 5 bytes in one chunk.
    const std::string writes = Op("writes", path);
    // `writes` is a list of [length, header] pairs. rfind with position 0 works as a starts-with
    // test. The first entry's length 6 is the header byte plus the 5-byte request.
    EXPECT_EQ(writes.rfind("[[6, 1], ", 0), 0u) << writes;
    // A full chunk shows up as length 201, which is 200 data bytes plus the header.
    EXPECT_NE(writes.find("[201, 1]"), std::string::npos) << writes;
    // Visits each '[' after the outer one. atoi reads the length, which must lie between 2 and 201
    // (header plus 1 to 200 bytes). The four characters from the next comma must be ", 1]".
    for (size_t at = 0; (at = writes.find('[', at + 1)) != std::string::npos;) {
        const int length = std::atoi(writes.c_str() + at + 1);
        EXPECT_GE(length, 2);
        EXPECT_LE(length, 201);
        EXPECT_EQ(writes.substr(writes.find(',', at), 4), ", 1]");
    }

    EXPECT_EQ(ClosePort(h), 0);
    EXPECT_EQ(IsPortConnected(h), 0);
    // After a successful close the handle has been given back, so closing it again returns -1.
    EXPECT_EQ(ClosePort(h), -1);
}

TEST_F(BluetoothLe, NamesWithoutAPairedProteusDeviceEndInMinusThree)
{
    // The devices cover three cases: paired without the Proteus service, Proteus but not paired,
    // and a name nobody has. All three must fail with -3.
    bluez.Add({.name = "KV-Bare", .address = "C0:00:00:00:00:09", .classic = false, .paired = true});
    bluez.Add({.name = "KV-New", .address = "C0:00:00:00:00:08", .classic = false, .proteus = true});
    for (const char *name : {"KV-Bare", "KV-New", "KV-Nobody"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenPort(name, 1382400, 0, 500), -3);
    }
}

TEST_F(BluetoothLe, SwitchedOffDeviceEndsInMinusElevenAfterTheConnectLimit)
{
    // Because `present` is false, the device never answers. The open must wait the whole connect
    // limit, give or take 50 ms below and 2 s above, and then fail with -11 after exactly one
    // Connect.
    const std::string path = AddDevice({.present = false});
    const auto start = Clock::now();
    EXPECT_EQ(OpenPort("KV-LE 1", 1382400, 0, 500), -11);
    EXPECT_GE(MsSince(start), CProteus::kConnectLimit.count() - 50);
    EXPECT_LT(MsSince(start), CProteus::kConnectLimit.count() + 2000);
    EXPECT_NE(Op("gatt", path).find("\"connects\": 1"), std::string::npos);
}

TEST_F(BluetoothLe, AConnectThatTimedOutIsCancelled)
{
    // The daemon keeps trying for 20 s and refuses every other Connect
    // meanwhile; the device would connect later for nobody.
    const std::string path = AddDevice({.present = false});
    // Short limits keep the test fast, and the 300 ms limit expires long before the daemon's own
    // 20 s attempt would.
    CProteus::SetLimits(300ms, 300ms);
    EXPECT_EQ(OpenPort("KV-LE 1", 1382400, 0, 500), -11);
    // After the failed open, the attempt that the link started must be cancelled at the daemon
    // within 2 s.
    EXPECT_TRUE(WaitUntil([&] { return Op("gatt", path).find("\"attempt\": false") != std::string::npos; }, 2s))
        << Op("gatt", path);
    // The device comes back: nobody connects it, and the next open does.
    Op("on", path);
    // Switching the device on does not connect it, because no attempt is pending anymore.
    EXPECT_NE(Op("gatt", path).find("\"connected\": false"), std::string::npos);
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ClosePort(h), 0);
}

TEST_F(BluetoothLe, AConnectThatIsInProgressIsWaitedFor)
{
    // Another program is connecting the switched-off device; it comes on a
    // moment after our open began.
    const std::string path = AddDevice({.present = false});
    // Another client's Connect is now pending, so our open finds a connection in progress and must
    // wait instead of failing.
    Op("connect_other", path);
    std::thread comesOn([&] {
        std::this_thread::sleep_for(400ms);
        Op("on", path);
    });
    const auto start = Clock::now();
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    comesOn.join();
    ASSERT_GT(h, 0) << Op("gatt", path);
    // The device comes on after 400 ms, so an elapsed time of at least 350 ms (50 ms slack) shows
    // the open really waited for it.
    EXPECT_GE(MsSince(start), 350);
    char ident[32];
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), 13);
    EXPECT_EQ(ClosePort(h), 0);
}

TEST_F(BluetoothLe, ClosingLeavesAConnectionThatAnotherProgramMade)
{
    // (A connection that the link made ends with it: see the close tests.)
    const std::string path = AddDevice();
    // "true" means the other client's connection succeeded before the link opened.
    ASSERT_EQ(Op("connect_other", path), "true");
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ClosePort(h), 0);
    // Gives the link time to disconnect if it were going to, before the state is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(Op("gatt", path).find("\"connected\": true"), std::string::npos) << Op("gatt", path);
    // The daemon's call log must hold no Disconnect call at all.
    EXPECT_EQ(StandIn::Result(bluez.Call("{\"op\": \"log\"}")).find("Disconnect"), std::string::npos);
}

// ---- The byte stream ---------------------------------------------------------------

TEST_F(BluetoothLe, AnotherSubscriberDoesNotDoubleTheNotifications)
{
    // With StartNotify the daemon would report every notification once per
    // subscribed client on the one Value property.
    const std::string path = AddDevice();
    const std::string fromDevice = Pattern(3000, 11);
    std::ofstream(root / "device" / "big.bin", std::ios::binary) << fromDevice;
    // A second client is connected and subscribed before the open, so the notifications arrive
    // while two subscribers exist.
    ASSERT_EQ(Op("connect_other", path), "true");
    Op("subscribe_other", path);
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    char ident[32];
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), 13);
    EXPECT_STREQ(ident, "KV-LE Sim 2.1");
    ASSERT_EQ(CopyFileFromDevice(h, "big.bin", (root / "got.bin").c_str()), 0);
    EXPECT_EQ(ReadFile(root / "got.bin"), fromDevice);
    EXPECT_EQ(ClosePort(h), 0);
}

TEST_F(BluetoothLe, WhereAcquireNotifyIsRefusedStartNotifyCarriesTheAnswers)
{
    const std::string path = AddDevice();
    // With AcquireNotify refused by the daemon, the link falls back to StartNotify, and the call
    // log proves that it did.
    bluez.Call("{\"op\": \"config\", \"acquire_notify\": false}");
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    char ident[32];
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), 13);
    EXPECT_NE(StandIn::Result(bluez.Call("{\"op\": \"log\"}")).find("StartNotify"), std::string::npos);
    EXPECT_EQ(ClosePort(h), 0);
}


TEST_F(BluetoothLe, FramesAreWrittenInChunksOfAtMostTwoHundredBytes)
{
    const std::string path = AddDevice();
    // These tests drive the LE worker of a port object directly, without the handle registry.
    CKV_Port link;
    ASSERT_TRUE(link.LeWorker().StartConnection("KV-LE 1"));
    // The handle is a descriptor, and 0, 1 and 2 are taken by the standard streams.
    EXPECT_GT(link.GetHandle(), 2);
    const struct {
        size_t frame;
        const char *writes;
    } cases[] = {
        {5, "[6, 1]"},
        {450, "[201, 1], [201, 1], [51, 1]"},
        {200, "[201, 1]"},
        {201, "[201, 1], [2, 1]"},
    };
    // The daemon's write log accumulates over the test, so `expected` grows case by case and each
    // wait compares the whole list. A 450-byte frame is 200+200+50 bytes, which gives [201, 1],
    // [201, 1], [51, 1]. A 201-byte frame is 200+1, which gives [201, 1], [2, 1].
    std::string expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        expected += (expected.empty() ? "" : ", ") + std::string(c.writes);
        std::vector<uint8_t> frame(c.frame, 0xEE);
        link.LeWorker().QueueFrame(frame.data(), frame.size());
        EXPECT_TRUE(WaitUntil([&] { return Op("writes", path) == "[" + expected + "]"; }, 3s)) << Op("writes", path);
    }
}

TEST_F(BluetoothLe, NotificationsDeliverTheirPayloadByHeader)
{
    const std::string path = AddDevice();
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    // Each case sends a hex payload and lists the bytes that must be delivered. Header 01 and
    // header 04 hand on everything after the header byte. Header 02, an unknown header ff, a bare
    // header and an empty notification deliver nothing.
    const struct {
        const char *hex;
        std::vector<uint8_t> delivered;
    } cases[] = {
        {"010201f0", {0x02, 0x01, 0xF0}},
        {"04aabb", {0xAA, 0xBB}},
        {"02aabb", {}},
        {"01", {}},
        {"", {}},
        {"ff01", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(Op("notify", path, std::string(", \"hex\": \"") + c.hex + "\""), "true");
        // A marker after it shows when the notification has been handled.
        EXPECT_EQ(Op("notify", path, ", \"hex\": \"0177\""), "true");
        std::vector<uint8_t> got;
        // Reads until the 0x77 marker appears. A negative ReadRaw result counts as zero bytes
        // read, and the marker is popped off before the comparison.
        ASSERT_TRUE(WaitUntil([&] {
            unsigned char buffer[64];
            const int n = ReadRaw(h, buffer, sizeof buffer);
            got.insert(got.end(), buffer, buffer + std::max(n, 0));
            return !got.empty() && got.back() == 0x77;
        }, 2s));
        got.pop_back();
        EXPECT_EQ(got, c.delivered);
    }
    ClosePort(h);
}

TEST_F(BluetoothLe, AnswersSplitOverManySmallNotificationsAreReassembled)
{
    // With `notifySize` set to 3, the answers reach the link in many notifications of at most 3
    // bytes each.
    AddDevice({.notifySize = 3});
    std::ofstream(root / "device" / "small.bin", std::ios::binary) << Pattern(700, 5);
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    char ident[32];
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), 13);
    ASSERT_EQ(CopyFileFromDevice(h, "small.bin", (root / "small.bin").c_str()), 0);
    EXPECT_EQ(ReadFile(root / "small.bin"), Pattern(700, 5));
    ClosePort(h);
}

TEST_F(BluetoothLe, WithoutTheNotifyPropertyTheLinkOpensButCommandsTimeOut)
{
    // Without the notify property, the connection succeeds but no answer can ever reach the link.
    const std::string path = AddDevice({.notify = false});
    CKV_Port link;
    link.SetTimeout(300);
    ASSERT_TRUE(link.LeWorker().StartConnection("KV-LE 1"));
    EXPECT_TRUE(link.LeWorker().Socket().IsConnected());
    const auto start = Clock::now();
    link.SendBuffer().assign({0xF0});
    // SendFrame fails only after the 300 ms time-out and leaves error code 4. The lower bound of
    // 290 ms allows for clock granularity.
    EXPECT_FALSE(link.SendFrame());
    EXPECT_EQ(link.LastError(), 4);
    EXPECT_GE(MsSince(start), 290);
    // The request went out all the same.
    EXPECT_EQ(Op("writes", path), "[[6, 1]]");
    // And through the registry: the whole open ends in -11.
    EXPECT_EQ(OpenPort("KV-LE 1", 1382400, 0, 300), -11);
}

// ---- Going away and coming back ---------------------------------------------------

struct AwayCase {
    // The case text is also the source of the test name.
    const char *what;
    bool comesBack;
    bool reconnects;  // the daemon connects it again by itself
};

// Parameterised fixture, so each AwayCase reuses the full device setup.
class LeAway : public BluetoothLe, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(LeAway, CommandAfterTheDeviceWentAwayWhileIdle)
{
    const AwayCase c = GetParam();
    // The 800 ms reconnection limit outlasts the 400 ms time-out given to the open below.
    CProteus::SetLimits(800ms, 800ms);
    const std::string path = AddDevice();
    // The time-out ends before a reconnection that never comes gives up.
    const int h = OpenPort("KV-LE 1", 1382400, 0, 400);
    ASSERT_GT(h, 0);
    Op("off", path);
    // The link reports the loss by itself, without any command being sent.
    ASSERT_TRUE(WaitUntil([&] { return IsPortConnected(h) == 0; }, 2s));
    if (c.comesBack)
        Op("on", path, c.reconnects ? ", \"reconnect\": true" : "");
    if (c.reconnects) {
        ASSERT_TRUE(WaitUntil([&] { return IsPortConnected(h) == 1; }, 2s));
    }

    char ident[32];
    // The command itself reopens the link when the device has come back without the daemon
    // reconnecting it.
    const int n = ReadDeviceIdent(h, ident, sizeof ident);
    if (c.comesBack) {
        EXPECT_EQ(n, 13);
        EXPECT_STREQ(ident, "KV-LE Sim 2.1");
        EXPECT_EQ(IsPortConnected(h), 1);
        EXPECT_EQ(ClosePort(h), 0);
    } else {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(GetLastLinkError(h), 4);
        // The failed reopen gives the handle up.
        EXPECT_TRUE(WaitUntil([&] { return GetLastLinkError(h) == 3; }, 3s));
        EXPECT_EQ(ClosePort(h), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(, LeAway,
                         ::testing::Values(AwayCase{"back, reopened by the next send", true, false},
                                           AwayCase{"back and reconnected by the daemon", true, true},
                                           AwayCase{"stays away", false, false}),
                         [](const auto &info) {
                             // gtest names allow only alphanumerics and '_', so every other
                             // character becomes '_'. "stays away" becomes "stays_away".
                             std::string n = info.param.what;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// ---- Closing ---------------------------------------------------------------------------

TEST_F(BluetoothLe, CloseWhileConnectedEndsWithinASecondAndGivesTheHandleBack)
{
    const std::string path = AddDevice();
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    const auto start = Clock::now();
    // The close must return within 1000 ms.
    EXPECT_EQ(ClosePort(h), 0);
    EXPECT_LT(MsSince(start), 1000);
    // The identifier is a descriptor that the pool holds while it is taken.
    EXPECT_EQ(::fcntl(h, F_GETFD), -1);
    // Notifications off and the device let go.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string s = Op("gatt", path);
        // Both conditions must hold: the device is disconnected, and no notification session is
        // left at the daemon.
        return s.find("\"connected\": false") != std::string::npos && s.find("\"sessions\": 0") != std::string::npos;
    }, 2s)) << Op("gatt", path);
}

int CountingHook(int phase, int arg, void *user)
{
    // `calls` is indexed by phase. The disable phase answers 1, and the other phases pass `arg`
    // through unchanged.
    auto *calls = static_cast<int *>(user);  // disable, dispatch, restore
    ++calls[phase];
    return phase == KV_WAIT_DISABLE ? 1 : arg;
}

TEST_F(BluetoothLe, GivingUpOnASlowDaemonEndsTheWorkerAtOnce)
{
    // The daemon takes 3 s for every answer: the worker is still inside a
    // call when the open gives up, and the close must not sit it out.
    AddDevice();
    bluez.Call("{\"op\": \"config\", \"slow_ms\": 3000}");
    // A 300 ms start limit makes StartConnection give up while the worker is still inside a 3 s
    // daemon call. The limit is reset to 0 right after.
    CBT4SocketThread::SetStartLimit(300ms);
    CKV_Port link;
    EXPECT_FALSE(link.LeWorker().StartConnection("KV-LE 1"));
    CBT4SocketThread::SetStartLimit(0ms);
    int calls[3] = {};
    SetWaitHook(CountingHook, calls);
    const auto start = Clock::now();
    link.CloseTransport();
    const long long took = MsSince(start);
    SetWaitHook(nullptr, nullptr);
    EXPECT_LT(took, 1000);
    // Equal counts show that every wait disable during the close was matched by a restore.
    EXPECT_EQ(calls[KV_WAIT_DISABLE], calls[KV_WAIT_RESTORE]);
    EXPECT_EQ(link.GetHandle(), 0);
}

TEST_F(BluetoothLe, AWriteThatIsNeverAcknowledgedFailsAtItsLimit)
{
    // The daemon never acknowledges a write, so the send fails at the link's time-out while the
    // worker keeps waiting for the acknowledgement.
    AddDevice({.noAck = true});
    CKV_Port link;
    link.SetTimeout(200);
    ASSERT_TRUE(link.LeWorker().StartConnection("KV-LE 1"));
    const auto start = Clock::now();
    link.SendBuffer().assign({0xF0});
    EXPECT_FALSE(link.SendFrame());
    EXPECT_EQ(link.LastError(), 4);
    // The worker gives up after the write's limit: the link is dead then.
    EXPECT_TRUE(WaitUntil([&] { return link.GetHandle() == 0; }, 5s));
    EXPECT_GE(MsSince(start), CProteus::kGattLimit.count() - 50);
    EXPECT_LT(MsSince(start), CProteus::kGattLimit.count() + 1000);
    const auto closing = Clock::now();
    link.CloseTransport();
    EXPECT_LT(MsSince(closing), 1000);
}

// ---- Trace lines -------------------------------------------------------------------------

class LeTrace : public BluetoothLe {
protected:
    // Trace lines arrive on a local socket named by an environment variable. A collector thread
    // gathers them for as long as the test runs.
    void SetUp() override
    {
        BluetoothLe::SetUp();
        // When the base SetUp skipped the test, there is no root and no device, so nothing else is
        // set up.
        if (IsSkipped())
            return;
        socketPath = (root / "trace.sock").string();
        ::setenv(kvtrace::kSocketPathVariable, socketPath.c_str(), 1);
        std::string error;
        ASSERT_TRUE(receiver.Open(socketPath, &error)) << error;
        // Read all along: a sender waits while the receiver's queue is full.
        collector = std::thread([this] {
            std::string text;
            while (!stop) {
                // Receive waits up to 50 ms and returns 1 when a line arrived. The short wait lets
                // the loop notice `stop` soon after TearDown sets it.
                if (receiver.Receive(text, 50) == 1) {
                    std::lock_guard lock(linesLock);
                    collected.push_back(text);
                }
            }
        });
    }
    void TearDown() override
    {
        // The collector is stopped and joined before the receiver closes, so it never reads from a
        // closed receiver.
        stop = true;
        if (collector.joinable())
            collector.join();
        receiver.Close();
        ::unsetenv(kvtrace::kSocketPathVariable);
        BluetoothLe::TearDown();
    }
    std::vector<std::string> Lines()
    {
        // Waits 200 ms for lines still in flight, then returns a copy taken under the lock.
        std::this_thread::sleep_for(200ms);
        std::lock_guard lock(linesLock);
        return collected;
    }
    static bool Has(const std::vector<std::string> &lines, const std::string &line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static bool HasPrefix(const std::vector<std::string> &lines, const std::string &prefix)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    }
    std::string socketPath;
    kvtrace::Receiver receiver;
    std::thread collector;
    std::atomic<bool> stop{false};
    std::mutex linesLock;
    std::vector<std::string> collected;
};

TEST_F(LeTrace, OpenReconnectAndCloseAreTraced)
{
    // An MTU of 185 is smaller than a 201-byte write, so the link traces that it is too small.
    const std::string path = AddDevice({.mtu = 185});
    const int h = OpenPort("KV-LE 1", 1382400, 0, 1000);
    ASSERT_GT(h, 0);
    Op("off", path);
    ASSERT_TRUE(WaitUntil([&] { return IsPortConnected(h) == 0; }, 2s));
    // The link sees the loss before its StopNotify reaches the daemon; an old
    // session still counted there would pass the wait below too early.
    ASSERT_TRUE(WaitUntil([&] { return Op("gatt", path).find("\"sessions\": 0") != std::string::npos; }, 2s));
    Op("on", path, ", \"reconnect\": true");
    // Notifications are switched on again after the connection event.
    ASSERT_TRUE(WaitUntil([&] { return Op("gatt", path).find("\"sessions\": 1") != std::string::npos; }, 2s));
    // An empty notification produces the "ReceiveData Datasize 0" line checked below.
    EXPECT_EQ(Op("notify", path, ", \"hex\": \"\""), "true");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ClosePort(h), 0);
    const auto lines = Lines();
    std::string all;
    for (const auto &l : lines)
        all += l;
    EXPECT_TRUE(HasPrefix(lines, "Proteus Construktor <")) << all;
    // In the traces the MAC address appears without its colons.
    EXPECT_TRUE(Has(lines, "Verbinden zu <KV-LE 1> MAC: C00000000001\n")) << all;
    EXPECT_TRUE(Has(lines, "<KV-LE 1> verbunden MAC: C00000000001\n")) << all;
    EXPECT_TRUE(Has(lines, "<KV-LE 1> MTU 185\n")) << all;
    EXPECT_TRUE(HasPrefix(lines, "<KV-LE 1> MTU 185 zu klein fuer 201 Bytes")) << all;
    EXPECT_TRUE(Has(lines, "<KV-LE 1> geöffnet\n")) << all;
    EXPECT_TRUE(Has(lines, "Event: Disconnected from device with MAC: C00000000001.\n")) << all;
    EXPECT_TRUE(Has(lines, "Event: Connected to device with MAC: C00000000001.\n")) << all;
    EXPECT_TRUE(Has(lines, "ValueChanged für <KV-LE 1> entfernt\n")) << all;
    EXPECT_TRUE(Has(lines, "<KV-LE 1> getrennt\n")) << all;
    EXPECT_TRUE(Has(lines, "ReceiveData Datasize 0\n")) << all;
    EXPECT_TRUE(HasPrefix(lines, "Proteus CloseDevice<")) << all;
    EXPECT_TRUE(HasPrefix(lines, "Proteus Destruktor <")) << all;
}

TEST_F(LeTrace, FailedOpensSayWhy)
{
    AddDevice({.present = false});
    CProteus::SetLimits(300ms, 300ms);
    // The unknown name fails for lack of an address with -3. The absent device fails for lack of
    // an LE device with -11, and each failure has its own trace line.
    EXPECT_EQ(OpenPort("KV-Nobody", 1382400, 0, 500), -3);
    EXPECT_EQ(OpenPort("KV-LE 1", 1382400, 0, 500), -11);
    const auto lines = Lines();
    EXPECT_TRUE(Has(lines, "<KV-Nobody> nicht verbunden (keine Adresse)\n"));
    EXPECT_TRUE(Has(lines, "<KV-LE 1> nicht verbunden (kein LEDevice)\n"));
}

}  // namespace
