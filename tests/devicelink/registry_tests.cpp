// The link entry points end to end against the simulated device on a real
// pseudo-terminal.
#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"
#include "SDKApp.h"
#include "kvsdk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test gets its own device root, named from the process id and the test's name, and a
// simulator with address 2 served on a pseudo-terminal. port is the slave path followed by ":2".
class SimulatedDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        TheSDKApp().SetSettleDelay(0);
        root = fs::temp_directory_path() / ("kv-registry-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root);
        sim = std::make_unique<kvsim::DeviceSimulator>(kvsim::SimConfig{.root = root.string(), .ident = "KV-LF Test 1.0", .address = 2});
        server = std::make_unique<kvsim::PtyDeviceServer>(*sim);
        ASSERT_TRUE(server->Start());
        port = server->SlavePath() + ":2";
    }
    void TearDown() override
    {
        server->Stop();
        fs::remove_all(root);
    }

    // Returns a handle above 0 on success, or a negative result.
    int Open(int timeout = 200) { return OpenPort(port.c_str(), 1382400, 0, timeout); }

    fs::path root;
    std::unique_ptr<kvsim::DeviceSimulator> sim;
    std::unique_ptr<kvsim::PtyDeviceServer> server;
    std::string port;
};

TEST_F(SimulatedDevice, OpenIdentifiesTheDeviceAndCloseReleasesThePort)
{
    const int h = Open();
    ASSERT_GT(h, 0);
    EXPECT_EQ(IsPortConnected(h), 1);
    EXPECT_EQ(GetLastLinkError(h), 0);
    char ident[32];
    // 14 is the length of the ident without its terminating NUL.
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), 14);
    EXPECT_STREQ(ident, "KV-LF Test 1.0");
    EXPECT_EQ(ClosePort(h), 0);
    // After the first close the handle is unknown: a second close fails, the last error is 3, and
    // the port no longer counts as connected.
    EXPECT_EQ(ClosePort(h), -1);
    EXPECT_EQ(GetLastLinkError(h), 3);
    EXPECT_EQ(IsPortConnected(h), 0);
    // The port is free again.
    const int again = Open();
    EXPECT_GT(again, 0);
    EXPECT_EQ(ClosePort(again), 0);
}

TEST_F(SimulatedDevice, DiscoveryLabelIsCutBeforeOpening)
{
    const std::string labelled = port + " [Qel Virtual COM]";
    // Baud 0 together with a bracketed label after the port name still opens the device.
    const int h = OpenPort(labelled.c_str(), 0, 0, 200);
    ASSERT_GT(h, 0);
    ClosePort(h);
}

TEST_F(SimulatedDevice, WrongAddressGetsNoAnswer)
{
    const std::string wrong = server->SlavePath() + ":3";
    // Address 3 gets no answer and the open fails with -11.
    EXPECT_EQ(OpenPort(wrong.c_str(), 0, 0, 100), -11);
    // ... and the port was closed again.
    const int h = Open();
    EXPECT_GT(h, 0);
    ClosePort(h);
}

TEST_F(SimulatedDevice, SilentDeviceFailsTheOpenAfterOneTimeout)
{
    sim->InjectFault({kvsim::FaultKind::Silence, 1});
    const auto start = std::chrono::steady_clock::now();
    // The device stays silent for one request. The open fails after at least the 150 ms time-out
    // but within 1.5 s, so it waits only once.
    EXPECT_EQ(Open(150), -11);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 1500ms);
    const int h = Open();
    EXPECT_GT(h, 0) << "the port must have been closed after the failed open";
    ClosePort(h);
}

TEST_F(SimulatedDevice, OpenResultsWithoutADevice)
{
    // The results without a device are: -2 for a time-out of -1, -1 with ENOENT from
    // OpenPortSystemError for a missing device, and -3 for com7. Unknown handles give error 3 and
    // -1.
    EXPECT_EQ(OpenPort(port.c_str(), 0, 0, -1), -2);
    EXPECT_EQ(OpenPort("/dev/kv-no-such-port", 0, 0, 100), -1);
    EXPECT_EQ(OpenPortSystemError(), ENOENT);
    EXPECT_EQ(OpenPort("com7", 0, 0, 100), -3);  // lower case: a Bluetooth name
    EXPECT_EQ(GetLastLinkError(12345), 3);
    EXPECT_EQ(SetKeepMainWindowEnabled(12345, 1), -1);
    EXPECT_EQ(GetLibraryVersion(), 205);
}

TEST_F(SimulatedDevice, DeviceFaultsBecomeLinkErrors)
{
    const int h = Open();
    ASSERT_GT(h, 0);
    char ident[32];
    struct Case {
        kvsim::FaultSpec fault;
        int error;
    } cases[] = {
        {{kvsim::FaultKind::BadChecksum, 1}, 10},
        {{kvsim::FaultKind::Status, 1, 7}, 7},
        {{kvsim::FaultKind::Silence, 1}, 4},
    };
    for (const Case &c : cases) {
        // Each fault has a count of 1, so it spoils only the next read. The read after it must
        // work again.
        sim->InjectFault(c.fault);
        EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), -1);
        EXPECT_EQ(GetLastLinkError(h), c.error);
        // The next transaction works again.
        EXPECT_GT(ReadDeviceIdent(h, ident, sizeof ident), 0);
    }
    // The Garbage and Split faults must not make the read fail.
    sim->InjectFault({kvsim::FaultKind::Garbage, 1, 9});
    EXPECT_GT(ReadDeviceIdent(h, ident, sizeof ident), 0);
    // Header first, the body later within the second phase.
    sim->InjectFault({kvsim::FaultKind::Split, 1, 5, 150});
    EXPECT_GT(ReadDeviceIdent(h, ident, sizeof ident), 0);
    // A 14-byte buffer holds the ident but not its terminator, which gives -1 with error 5.
    EXPECT_EQ(ReadDeviceIdent(h, ident, 14), -1) << "no room for the NUL";
    EXPECT_EQ(GetLastLinkError(h), 5);
    ClosePort(h);
}

TEST_F(SimulatedDevice, CutLineEndsTheLink)
{
    // The 2 s time-out makes an ending within 1.5 s show that the cut line, not the time-out,
    // ended the read.
    const int h = Open(2000);
    ASSERT_GT(h, 0);
    sim->InjectFault({kvsim::FaultKind::CutLine, 1});
    char ident[32];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadDeviceIdent(h, ident, sizeof ident), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // The link now answers to no handle.
    EXPECT_EQ(GetLastLinkError(h), 3);
    EXPECT_EQ(ClosePort(h), -1);
    EXPECT_EQ(IsPortConnected(h), 0);
}

size_t CountEntries(const char *folder)
{
    // Used on /proc/self/fd and /proc/self/task to count the process's open descriptors and
    // threads.
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST_F(SimulatedDevice, DeadLinksReleaseTheirDescriptorAndThread)
{
    const auto openAndUnplug = [this] {
        const int h = Open();
        ASSERT_GT(h, 0);
        server->CutLine();
        // Waits up to 2 s (400 × 5 ms) until the link has dropped its handle, which shows as error
        // 3.
        for (int i = 0; i < 400 && GetLastLinkError(h) != 3; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(GetLastLinkError(h), 3);
        // The restarted server gets a new slave path, so port is rebuilt from it.
        ASSERT_TRUE(server->Start());
        port = server->SlavePath() + ":2";
    };
    // One round runs before the baseline is taken, so anything allocated once is included in it.
    // Twenty more rounds must not raise either count.
    openAndUnplug();
    const size_t fds = CountEntries("/proc/self/fd");
    const size_t threads = CountEntries("/proc/self/task");
    for (int i = 0; i < 20; ++i)
        openAndUnplug();
    EXPECT_LE(CountEntries("/proc/self/fd"), fds);
    EXPECT_LE(CountEntries("/proc/self/task"), threads);
}

TEST_F(SimulatedDevice, RequestsUpToTheLargestFrameAreSent)
{
    const int h = Open(2000);
    ASSERT_GT(h, 0);
    for (int size : {2043, 65535}) {
        ASSERT_EQ(OpenDeviceFileForWrite(h, "big.bin"), 0);
        const std::vector<unsigned char> data(size_t(size), 0xA5);
        // Each size is written as one block. The file the simulator stores must have exactly that
        // length.
        EXPECT_EQ(WriteDeviceFileBlock(h, data.data(), size), 0) << size << " bytes";
        EXPECT_EQ(CloseDeviceFile(h), 0);
        EXPECT_EQ(fs::file_size(root / "big.bin"), uintmax_t(size));
    }
    ClosePort(h);
}

TEST_F(SimulatedDevice, RawAccessAndPolledFrames)
{
    const int h = Open();
    ASSERT_GT(h, 0);
    const unsigned char request[] = {0x02, 0x02, 0xF0, 0x00, 0xF2};  // 0xF0 to address 2
    EXPECT_EQ(WriteRaw(h, request, sizeof request), 0);
    unsigned char payload[64];
    int n = 0;
    for (int i = 0; i < 200 && n == 0; ++i) {
        // PollFrame returns 0 until a whole frame has arrived; this loop waits up to about 1 s.
        n = PollFrame(h, payload, sizeof payload);
        if (n == 0)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(n, 14);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(payload), 14), "KV-LF Test 1.0");

    // Too small a buffer: -1 with error 5.
    EXPECT_EQ(WriteRaw(h, request, sizeof request), 0);
    // A 4-byte buffer cannot hold the 14-byte payload.
    for (int i = 0; i < 200 && (n = PollFrame(h, payload, 4)) == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(GetLastLinkError(h), 5);

    EXPECT_EQ(WriteRaw(h, request, sizeof request), 0);
    int byte = 0;
    // PollFrameByte returns the first payload byte, and 0 while no frame is there.
    for (int i = 0; i < 200 && (byte = PollFrameByte(h)) == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(byte, 'K');

    EXPECT_EQ(WriteRaw(h, request, sizeof request), 0);
    unsigned char raw[64];
    int got = 0;
    // 19 bytes are the 14-byte payload plus 5 bytes of framing. ReadRaw returns them as they came
    // and may deliver them in pieces.
    for (int i = 0; i < 200 && got < 19; ++i) {
        const int r = ReadRaw(h, raw + got, int(sizeof raw) - got);
        got += r > 0 ? r : 0;
        if (got < 19)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(got, 19);  // the whole frame, unframed
    EXPECT_EQ(raw[0], 0x02);
    // Handle 9999 was never issued: the raw calls return -1, and PollFrameByte returns 0.
    EXPECT_EQ(ReadRaw(9999, raw, 1), -1);
    EXPECT_EQ(WriteRaw(9999, raw, 1), -1);
    EXPECT_EQ(PollFrameByte(9999), 0);
    ClosePort(h);
}

TEST_F(SimulatedDevice, LinksLeftOpenAreClosedWithTheRegistry)
{
    const int h = Open();
    ASSERT_GT(h, 0);
    // CloseAll closes a link left open. Its handle becomes unknown (error 3), and the port can be
    // opened again.
    TheSDKApp().CloseAll();
    EXPECT_EQ(GetLastLinkError(h), 3);
    const int again = Open();
    EXPECT_GT(again, 0) << "the port was released";
    ClosePort(again);
}

}  // namespace
