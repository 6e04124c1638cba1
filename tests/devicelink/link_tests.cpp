// CKV_Port and CSerialPort on a real pseudo-terminal, with the test playing
// the device on the master side.
#include "KVPort.h"
#include "PtyPair.h"
#include "WaitHook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The exact bytes the port must put on the line when its send buffer holds {0xF0}; ExpectRequest
// compares what the master side reads against them.
const std::vector<uint8_t> kIdentRequest{0x02, 0x01, 0xF0, 0x00, 0xF1};

// Each test gets a fresh pseudo-terminal pair and a port opened on its slave side with the monitor
// thread already running. The test reads and writes the master side in the device's place.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        // 19200 baud with parity 'N'. The last argument, 2048, is the limit that
        // WriteBufferOverflowIsDroppedWhole probes: a 2049-byte write is dropped and a 2048-byte
        // one goes through.
        ASSERT_TRUE(port.Open(pty.slavePath.c_str(), 19200, 'N', 8, 1, 0, 0x09, 2048));
        // Received bytes are gathered by this thread, so ReceivedLength and PollResponse depend on
        // it. MonitorStartsOnlyOnce expects a second start to fail.
        ASSERT_TRUE(port.StartMonitorThread());
        // 150 ms is the response time-out most tests run against. Tests that need a longer or
        // shorter wait set their own value before sending.
        port.SetTimeout(150);
    }

    // Starts a 0xF0 transaction on another thread; the test answers it.
    std::future<bool> Send()
    {
        // Assigning replaces whatever an earlier transaction left in the send buffer.
        port.SendBuffer() = {0xF0};
        // SendFrame blocks until an answer arrives or the time-out ends, so it runs on its own
        // thread while the test thread reads the request and writes the answer. The future yields
        // SendFrame's result.
        return std::async(std::launch::async, [this] { return port.SendFrame(); });
    }

    // Tests call this before writing an answer, so the answer always follows the request on the
    // line.
    void ExpectRequest() { ASSERT_EQ(pty.Read(kIdentRequest.size()), kIdentRequest); }

    PtyPair pty;
    CKV_Port port;
};

TEST_F(LinkTest, AnswerIsDeliveredAsPayload)
{
    auto sent = Send();
    ExpectRequest();
    pty.Write(ResponseFrame(0, {'K', 'V', '-', '1'}));
    ASSERT_TRUE(sent.get());
    kv::Bytes payload;
    // SendFrame only reports that a frame arrived. The payload, stripped of its framing, comes
    // from ReadResponse.
    ASSERT_TRUE(port.ReadResponse(payload));
    EXPECT_EQ(payload, (kv::Bytes{'K', 'V', '-', '1'}));
}

TEST_F(LinkTest, LongFormAnswer)
{
    // Each byte holds its index modulo 256, so a lost, repeated or reordered byte changes the
    // comparison.
    std::vector<uint8_t> big(3000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i);
    auto sent = Send();
    ExpectRequest();
    pty.Write(ResponseFrame(0, big));
    ASSERT_TRUE(sent.get());
    kv::Bytes payload;
    ASSERT_TRUE(port.ReadResponse(payload));
    EXPECT_EQ(payload, big);
}

TEST_F(LinkTest, GarbageBeforeTheFrameIsSkipped)
{
    auto sent = Send();
    ExpectRequest();
    // These bytes come before the frame and must be passed over while the port looks for the
    // frame's start.
    std::vector<uint8_t> bytes{0x55, 0xAA, 0x00, 0x33, 0x44, 0x77};
    const auto frame = ResponseFrame(0, {'o', 'k'});
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    pty.Write(bytes);
    ASSERT_TRUE(sent.get());
    kv::Bytes payload;
    ASSERT_TRUE(port.ReadResponse(payload));
    EXPECT_EQ(payload, (kv::Bytes{'o', 'k'}));
}

TEST_F(LinkTest, BodyMayArriveWithinTheSecondPhase)
{
    // Header late in the first phase, body within the second: the whole
    // answer takes longer than the time-out and still counts.
    const auto frame = ResponseFrame(0, {1, 2, 3, 4, 5, 6});
    auto sent = Send();
    ExpectRequest();
    // Worked timing: the header comes at about 100 ms, inside the 150 ms time-out, and the body at
    // about 200 ms, 50 ms past it. SendFrame must still succeed.
    std::this_thread::sleep_for(100ms);
    pty.Write({frame.begin(), frame.begin() + 5});
    std::this_thread::sleep_for(100ms);
    pty.Write({frame.begin() + 5, frame.end()});
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(sent.get());
    kv::Bytes payload;
    EXPECT_TRUE(port.ReadResponse(payload));
}

TEST_F(LinkTest, BodyThatNeverComesIsNoResponse)
{
    const auto frame = ResponseFrame(0, {1, 2, 3, 4, 5, 6});
    auto sent = Send();
    ExpectRequest();
    // Only the first six bytes are sent, and the rest never comes. An incomplete body ends the
    // wait with error 4, the same error as silence.
    pty.Write({frame.begin(), frame.begin() + 6});
    EXPECT_FALSE(sent.get());
    EXPECT_EQ(port.LastError(), 4);
}

TEST_F(LinkTest, SilenceIsNoResponse)
{
    auto sent = Send();
    ExpectRequest();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sent.get());
    // The check is 10 ms below the 150 ms time-out, so the wait must not end noticeably early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
    EXPECT_EQ(port.LastError(), 4);
}

// name becomes the test-name suffix through the lambda in INSTANTIATE_TEST_SUITE_P, bytes are what
// the device sends, and error is the LastError that ReadResponse must leave.
struct BadAnswer {
    const char *name;
    std::vector<uint8_t> bytes;
    int error;
};

class LinkBadAnswerTest : public LinkTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(LinkBadAnswerTest, FailsWithItsError)
{
    auto sent = Send();
    ExpectRequest();
    pty.Write(GetParam().bytes);
    // SendFrame succeeds for each of these answers; only ReadResponse rejects them.
    ASSERT_TRUE(sent.get());
    // SendFrame can return before the monitor thread has taken in every byte, for example trailing
    // bytes. This loop waits up to about 200 ms (100 × 2 ms) until the whole answer is received,
    // so ReadResponse judges it complete.
    for (int i = 0; i < 100 && port.ReceivedLength() < GetParam().bytes.size(); ++i)
        std::this_thread::sleep_for(2ms);
    kv::Bytes payload;
    EXPECT_FALSE(port.ReadResponse(payload));
    EXPECT_EQ(port.LastError(), GetParam().error);
}

std::vector<uint8_t> WithExtraByte()
{
    auto f = ResponseFrame(0, {'a'});
    // A valid frame with a one-byte payload followed by one stray byte; the case expects error 10.
    f.push_back(0x5A);
    return f;
}

// Trailing bytes whose XOR is 0 would leave the sum of the whole buffer
// intact: they must still not pass for part of the answer.
std::vector<uint8_t> WithTrailing(std::vector<uint8_t> tail)
{
    auto f = ResponseFrame(0, {'H', 'E', 'L', 'L', 'O'});
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

// A frame built with status 0x07 yields error 7, so the status is passed through as the error. Bad
// checksums and bytes past the frame all yield 10.
INSTANTIATE_TEST_SUITE_P(Answers, LinkBadAnswerTest,
                         ::testing::Values(BadAnswer{"Checksum", {0x02, 0x01, 0x00, 0x01, 'a', 0x00}, 10},
                                           BadAnswer{"Status7", ResponseFrame(0x07, {'x', 'y'}), 7},
                                           BadAnswer{"ExtraByteSpoilsTheSum", WithExtraByte(), 10},
                                           BadAnswer{"TrailingNulIsNoPayload", WithTrailing({0x00}), 10},
                                           BadAnswer{"TwoEqualTrailingBytesAreNoPayload", WithTrailing({0x33, 0x33}), 10}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LinkTest, EmptySendBufferIsError8)
{
    port.SendBuffer().clear();
    // Called directly rather than through Send(), because no device answer is written: the call
    // must fail with error 8.
    EXPECT_FALSE(port.SendFrame());
    EXPECT_EQ(port.LastError(), 8);
}

TEST_F(LinkTest, LineCutDuringAWaitEndsItWithError4)
{
    // The time-out is raised to 5 s, so a wait that ends within 2 s shows that closing the master
    // ended it.
    port.SetTimeout(5000);
    const int handle = port.GetHandle();
    EXPECT_GT(handle, 0);
    auto sent = Send();
    ExpectRequest();
    const auto start = std::chrono::steady_clock::now();
    pty.CloseMaster();
    EXPECT_FALSE(sent.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // not the 5 s time-out
    EXPECT_EQ(port.LastError(), 4);
    // The handle was above 0 while the port was open. It reads 0 now, so the port closed itself
    // when the line was cut.
    EXPECT_EQ(port.GetHandle(), 0);
}

TEST_F(LinkTest, LateAnswerIsNotTakenForTheNextRequest)
{
    // The first request fails after 300 ms; the second follows at once.
    port.SetTimeout(300);
    auto first = Send();
    ExpectRequest();
    EXPECT_FALSE(first.get());
    EXPECT_EQ(port.LastError(), 4);
    // The next request starts at once; the first one's answer comes 150 ms
    // after its wait failed.
    auto second = Send();
    std::this_thread::sleep_for(150ms);
    // The stale frame arrives before the second request is read from the line. The payload check
    // below requires it to be discarded rather than taken as the second request's answer.
    pty.Write(ResponseFrame(0, {'o', 'l', 'd'}));
    ExpectRequest();
    pty.Write(ResponseFrame(0, {'n', 'e', 'w'}));
    ASSERT_TRUE(second.get());
    kv::Bytes payload;
    ASSERT_TRUE(port.ReadResponse(payload));
    EXPECT_EQ(payload, (kv::Bytes{'n', 'e', 'w'}));
}

TEST_F(LinkTest, RequestAfterAQuietPauseFollowingAFailureIsNotHeldBack)
{
    port.SetTimeout(300);
    auto first = Send();
    ExpectRequest();
    EXPECT_FALSE(first.get());
    // 350 ms of quiet, longer than the 300 ms time-out. After it, the next request must reach the
    // line within 150 ms.
    std::this_thread::sleep_for(350ms);
    const auto start = std::chrono::steady_clock::now();
    auto second = Send();
    ExpectRequest();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    pty.Write(ResponseFrame(0, {'o', 'k'}));
    EXPECT_TRUE(second.get());
}

TEST_F(LinkTest, FloodOfNonFrameBytesKeepsToTheTimeout)
{
    port.SetTimeout(300);
    std::atomic<bool> flooding{true};
    // The device thread writes 64 KiB of 0x55 without pause. When a write fails, it waits up to 10
    // ms for room on the master and tries again.
    std::thread device([&] {
        const std::vector<uint8_t> noise(65536, 0x55);
        while (flooding)
            if (::write(pty.master, noise.data(), noise.size()) < 0) {
                pollfd p{pty.master, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
    });
    const auto start = std::chrono::steady_clock::now();
    port.SendBuffer() = {0xF0};
    const bool ok = port.SendFrame();
    const auto took = std::chrono::steady_clock::now() - start;
    // Flooding stops only after SendFrame has returned, so the whole wait runs under the flood.
    flooding = false;
    device.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(port.LastError(), 4);
    // Endless input with no frame in it must not stretch the wait. SendFrame gives up with error 4
    // within 1 s on a 300 ms time-out.
    EXPECT_LT(took, 1000ms);
}

TEST_F(LinkTest, ClosingFromAnotherThreadEndsTheWaitAtOnce)
{
    port.SetTimeout(5000);
    auto sent = Send();
    ExpectRequest();
    const auto start = std::chrono::steady_clock::now();
    // CloseTransport is called on the test thread while SendFrame waits on the async thread. The
    // wait must end in under 1 s, not after the 5 s time-out.
    port.CloseTransport();
    EXPECT_FALSE(sent.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(port.LastError(), 4);
}

TEST_F(LinkTest, PollResponseTakesOneFrameAndResynchronises)
{
    kv::Bytes payload;
    // Nothing has been received yet, so PollResponse returns false without waiting.
    EXPECT_FALSE(port.PollResponse(payload));
    std::vector<uint8_t> bytes{0x99};
    const auto a = ResponseFrame(0, {'A'});
    const auto b = ResponseFrame(0, {'B', 'B'});
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    pty.Write(bytes);
    // Waits up to about 1 s (200 × 5 ms) until the monitor thread holds all the bytes.
    for (int i = 0; i < 200 && port.ReceivedLength() < bytes.size(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(port.PollResponse(payload));  // drops the stray byte
    // Each call takes one step: after the stray byte was dropped, the calls return frame A, then
    // frame B, then false once the buffer is empty.
    ASSERT_TRUE(port.PollResponse(payload));
    EXPECT_EQ(payload, kv::Bytes{'A'});
    ASSERT_TRUE(port.PollResponse(payload));
    EXPECT_EQ(payload, (kv::Bytes{'B', 'B'}));
    EXPECT_FALSE(port.PollResponse(payload));
}

TEST_F(LinkTest, WriteBufferOverflowIsDroppedWhole)
{
    std::vector<uint8_t> tooMany(2049, 0x41);
    // 2049 bytes is one more than the 2048 given to Open. Nothing reaches the master within 200
    // ms, so the block is dropped whole, not cut down.
    port.QueueWrite(tooMany.data(), int(tooMany.size()));
    EXPECT_TRUE(pty.Read(1, 200).empty());
    std::vector<uint8_t> fits(2048, 0x42);
    port.QueueWrite(fits.data(), int(fits.size()));
    EXPECT_EQ(pty.Read(2048).size(), 2048u);
}

TEST_F(LinkTest, InterByteDelaySpacesTheBytes)
{
    port.SetInterByteDelay(50);
    // Length -1 takes the string up to its terminator; three bytes are expected. Each byte is read
    // on its own and timed.
    port.QueueWrite("abc", -1);
    std::vector<std::chrono::steady_clock::time_point> at;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pty.Read(1).size(), 1u);
        at.push_back(std::chrono::steady_clock::now());
    }
    // Half the delay: the reader's own wake-up may be late by some milliseconds.
    EXPECT_GE(at[1] - at[0], 25ms);
    EXPECT_GE(at[2] - at[1], 25ms);
}

TEST_F(LinkTest, MonitorStartsOnlyOnce)
{
    // SetUp already started the thread.
    EXPECT_FALSE(port.StartMonitorThread());
}

// Counts of hook calls, indexed by phase. RecordingHook returns 1 from the disable phase and
// remembers the argument of the restore call.
int g_calls[3];
int g_lastRestoreArg = -1;
int RecordingHook(int phase, int arg, void *)
{
    ++g_calls[phase];
    if (phase == KV_WAIT_RESTORE)
        g_lastRestoreArg = arg;
    return phase == KV_WAIT_DISABLE ? 1 : 0;
}

TEST_F(LinkTest, WaitHookDisablesDispatchesAndRestores)
{
    for (bool keepEnabled : {false, true}) {
        // The counts are reset on each pass, so each setting is judged on its own calls.
        std::fill(std::begin(g_calls), std::end(g_calls), 0);
        port.SetKeepMainWindowEnabled(keepEnabled);
        auto sent = std::async(std::launch::async, [this] {
            // The hook is installed on the thread that calls SendFrame and removed after it.
            SetWaitHook(RecordingHook, nullptr);
            port.SendBuffer() = {0xF0};
            const bool ok = port.SendFrame();
            SetWaitHook(nullptr, nullptr);
            return ok;
        });
        ExpectRequest();
        // A 50 ms wait before answering gives the waiting loop time to call the dispatch phase at
        // least twice.
        std::this_thread::sleep_for(50ms);
        pty.Write(ResponseFrame(0, {'o', 'k'}));
        ASSERT_TRUE(sent.get());
        EXPECT_GE(g_calls[KV_WAIT_DISPATCH], 2) << "the user interface is served during the wait";
        EXPECT_EQ(g_calls[KV_WAIT_DISABLE], keepEnabled ? 0 : 1);
        EXPECT_EQ(g_calls[KV_WAIT_RESTORE], keepEnabled ? 0 : 1);
        if (!keepEnabled) {
            // The restore call receives 1, the value this hook returned from the disable call.
            EXPECT_EQ(g_lastRestoreArg, 1);
        }
    }
}

TEST(SerialPort, OpenFailuresLeaveNothingOpen)
{
    CSerialPort port;
    // A failed open leaves the port unopened, so the monitor thread cannot start either.
    EXPECT_FALSE(port.Open("/dev/kv-no-such-port", 19200, 'N', 8, 1, 0, 0, 64));
    EXPECT_EQ(port.SystemError(), ENOENT);
    EXPECT_FALSE(port.StartMonitorThread());
    // /dev/null exists but is no terminal, so Open fails with ENOTTY.
    EXPECT_FALSE(port.Open("/dev/null", 19200, 'N', 8, 1, 0, 0, 64));  // not a terminal
    EXPECT_EQ(port.SystemError(), ENOTTY);
}

TEST(SerialPort, SecondOpenOfAHeldPortIsBusy)
{
    PtyPair pty;
    CSerialPort first, second;
    ASSERT_TRUE(first.Open(pty.slavePath.c_str(), 19200, 'N', 8, 1, 0, 0, 64));
    EXPECT_FALSE(second.Open(pty.slavePath.c_str(), 19200, 'N', 8, 1, 0, 0, 64));
    EXPECT_EQ(second.SystemError(), EBUSY);
    // Close releases the hold, and the second object can then open the port.
    first.Close();
    EXPECT_TRUE(second.Open(pty.slavePath.c_str(), 19200, 'N', 8, 1, 0, 0, 64));
}

TEST(SerialPort, RejectedConfigurationKeepsThePortOpen)
{
    PtyPair pty;
    CSerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath.c_str(), 19200, 'N', 8, 1, 0, 0, 64));
    port.Close();
    termios before{};
    // The port is opened with even parity, and the resulting settings are recorded in before.
    ASSERT_TRUE(port.Open(pty.slavePath.c_str(), 19200, 'E', 8, 1, 0, 0, 64));
    ASSERT_TRUE(port.GetConfig(before));
    port.Close();
    // 12345 baud does not exist: the port opens with the settings it had.
    ASSERT_TRUE(port.Open(pty.slavePath.c_str(), 12345, 'N', 8, 1, 0, 0, 64));
    termios after{};
    ASSERT_TRUE(port.GetConfig(after));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag & PARENB, before.c_cflag & PARENB);
}

}  // namespace
