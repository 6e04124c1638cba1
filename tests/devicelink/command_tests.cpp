// The command wrappers: the request each one puts on the wire (read back
// from the simulated device's request log), and how each result kind turns
// an answer into a result (against a scripted device that answers whatever
// the case asks for).
#include "Frame.h"
#include "PtyPair.h"
#include "SimulatedLink.h"

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/time.h>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of text without a terminating NUL. Embedded NULs are kept when the string was built
// with a length.
Bytes TextBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Raw arrays for the wrappers that take a pointer to five or fifteen bytes, and vector copies for
// the expected payloads.
const unsigned char kFive[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const unsigned char kFifteen[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const Bytes kFiveBytes(kFive, kFive + 5);
const Bytes kFifteenBytes(kFifteen, kFifteen + 15);

// ---- Wire layouts ------------------------------------------------------------

struct WireCase {
    const char *name;
    // Gets the link handle and a 2048-byte buffer, and returns whatever the wrapper returns.
    std::function<int(int handle, unsigned char *out)> call;
    uint8_t command;
    Bytes payload;
    // command is the expected command byte, payload the request bytes after it, and result the
    // wrapper's expected return value.
    int result;
    Bytes answer = {};  // expected at the front of out, when given
    // Runs before the call on the same link (open a file, start a listing).
    std::function<void(int handle)> setup = {};
};

// Test names in listings show the case name, not its bytes.
void PrintTo(const WireCase &c, std::ostream *os)
{
    *os << c.name;
}

// 01.02.2024 03:04:05 local time, the time stamp of the device file a.bin.
std::time_t FixedLocalTime()
{
    // tm_mon counts from 0 and tm_year from 1900, so these fields are 1 February 2024. tm_isdst =
    // -1 lets mktime decide daylight saving, so the stamp reads back as the same local time.
    std::tm tm {};
    tm.tm_mday = 1;
    tm.tm_mon = 1;
    tm.tm_year = 124;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// An ASSERT in a helper returns only from the helper; the failure is still recorded and the case
// goes on.
void OpenForRead(int h) { ASSERT_EQ(OpenDeviceFileForRead(h, "a.bin"), 0); }
void OpenForWrite(int h) { ASSERT_EQ(OpenDeviceFileForWrite(h, "w.bin"), 0); }

// Encodings the table pins down: multi-byte numbers go low byte first (300 → 2C 01 00 00, 0x123456
// → 56 34 12). CommandF2 and the key number keep only their low byte (0x1F2 → F2, 0x10C → 0C), and
// the D0 value keeps three bytes. CommandD7 sends only its first argument for 0x1000000 and
// 0xFFFFFFFF. Command25Type2x picks 0x21 below 33 and 0x22 from 33, comparing signed, so -1 goes
// out as FF with 0x21. Rename and file-time names are NUL-separated, and D5 appends a NUL that D1
// does not.
const WireCase kWireCases[] = {
    // Device information and clock
    {"ReadDeviceIdent", [](int h, unsigned char *o) { return ReadDeviceIdent(h, reinterpret_cast<char *>(o), 64); }, 0xF0, {}, 17, TextBytes("KV-LF/HF Sim 2.05")},
    {"CommandF2SendsLowByte", [](int h, unsigned char *) { return CommandF2(h, 0x1F2); }, 0xF2, {0xF2}, 0},
    {"CommandF4", [](int h, unsigned char *) { return CommandF4(h); }, 0xF4, {}, 0},
    {"CommandF7Word", [](int h, unsigned char *) { return CommandF7Word(h); }, 0xF7, {}, 0x0205},
    {"CommandF8", [](int h, unsigned char *o) { return CommandF8(h, o, 16); }, 0xF8, {}, 6, {'K', 'V', 2, 5, 0, 1}},
    {"SetDeviceClock", [](int h, unsigned char *) { return SetDeviceClock(h, "01.02.2024 03:04:05"); }, 0xF9, Concat({{0x01}, TextBytes("01.02.2024 03:04:05")}), 0},
    {"ReadDeviceClock", [](int h, unsigned char *o) { return ReadDeviceClock(h, reinterpret_cast<char *>(o), 64); }, 0xFA, {0x01}, 20},
    // Device file system
    {"OpenDeviceDirectory", [](int h, unsigned char *) { return OpenDeviceDirectory(h, "/Log"); }, 0x11, TextBytes("/Log"), 0},
    {"OpenDeviceDirectoryRoot", [](int h, unsigned char *) { return OpenDeviceDirectory(h, ""); }, 0x11, {}, 0},
    {"ReadDeviceDirectoryEntry", [](int h, unsigned char *o) { return ReadDeviceDirectoryEntry(h, reinterpret_cast<char *>(o), 100); }, 0x12, {}, 30,
     TextBytes("a.bin;1500;01.02.2024;03:04:05"), [](int h) { ASSERT_EQ(OpenDeviceDirectory(h, ""), 0); }},
    {"OpenDeviceFileForRead", [](int h, unsigned char *) { return OpenDeviceFileForRead(h, "a.bin"); }, 0x13, TextBytes("a.bin"), 0},
    {"OpenDeviceFileForWrite", [](int h, unsigned char *) { return OpenDeviceFileForWrite(h, "/Log/n.txt"); }, 0x14, TextBytes("/Log/n.txt"), 0},
    {"CloseDeviceFile", [](int h, unsigned char *) { return CloseDeviceFile(h); }, 0x15, {}, 0},
    {"SeekDeviceFile300", [](int h, unsigned char *) { return SeekDeviceFile(h, 300); }, 0x16, {0x2C, 0x01, 0x00, 0x00}, 0, {}, OpenForRead},
    {"SeekDeviceFileAll32Bits", [](int h, unsigned char *) { return SeekDeviceFile(h, 0x87654321u); }, 0x16, {0x21, 0x43, 0x65, 0x87}, -1, {}, OpenForRead},
    {"ReadDeviceFileBlock1024", [](int h, unsigned char *o) { return ReadDeviceFileBlock(h, o, 1024); }, 0x17, {0x00, 0x04}, 1024, {}, OpenForRead},
    {"ReadDeviceFileBlock4", [](int h, unsigned char *o) { return ReadDeviceFileBlock(h, o, 4); }, 0x17, {0x04, 0x00}, 4, {0, 7, 14, 21}, OpenForRead},
    {"WriteDeviceFileBlock", [](int h, unsigned char *) { static const unsigned char d[] = {1, 2, 3}; return WriteDeviceFileBlock(h, d, 3); }, 0x18, {1, 2, 3}, 0, {}, OpenForWrite},
    {"WriteDeviceFileBlockLongFrame", [](int h, unsigned char *) { static const Bytes d(300, 0x5A); return WriteDeviceFileBlock(h, d.data(), 300); }, 0x18, Bytes(300, 0x5A), 0, {}, OpenForWrite},
    {"DeleteDeviceFile", [](int h, unsigned char *) { return DeleteDeviceFile(h, "a.bin"); }, 0x19, TextBytes("a.bin"), 0},
    {"RenameDeviceFile", [](int h, unsigned char *) { return RenameDeviceFile(h, "a.bin", "b.bin"); }, 0x1A, TextBytes(std::string("a.bin\0b.bin", 11)), 0},
    {"SetDeviceFileTime", [](int h, unsigned char *) { return SetDeviceFileTime(h, "a.bin", "01.02.2024 03:04:05"); }, 0x1B, TextBytes(std::string("a.bin\0" "01.02.2024 03:04:05", 25)), 0},
    // Keys
    {"WriteKeyLF", [](int h, unsigned char *) { static const unsigned char k[] = {0x4D, 0x3C, 0x2B, 0x1A}; return WriteKey(h, 2, k, 4); }, 0x80, {2, 0x4D, 0x3C, 0x2B, 0x1A}, 0},
    {"WriteKeyHFSendsLowByteOfNumber", [](int h, unsigned char *) { static const unsigned char k[] = {0xAB, 5, 4, 3, 2, 1}; return WriteKey(h, 0x10C, k, 6); }, 0x80, {12, 0xAB, 5, 4, 3, 2, 1}, 0},
    // The simulated device refuses a key without bytes; the request is still the number alone.
    {"WriteKeyWithoutBytes", [](int h, unsigned char *) { return WriteKey(h, 3, nullptr, 0); }, 0x80, {3}, -1},
    // Commands without a caller in the programs
    {"Command21", [](int h, unsigned char *o) { return Command21(h, 1, 0x102, o, 16); }, 0x21, {1, 2}, 4, {1, 2, 3, 0x5A}},
    {"Command22", [](int h, unsigned char *o) { return Command22(h, 0x10, 0x20, 0x30, 5, o); }, 0x22, {0x10, 0x20, 0x30, 5}, 5, {0, 0, 0, 0, 0}},
    {"Command23", [](int h, unsigned char *) { static const unsigned char d[] = {7, 8, 9}; return Command23(h, 0x10, 0x20, 0x30, 3, d); }, 0x23, {0x10, 0x20, 0x30, 7, 8, 9}, 0},
    {"Command24Type01", [](int h, unsigned char *o) { return Command24Type01(h, o); }, 0x24, {0x01}, 5},
    {"Command24Type10", [](int h, unsigned char *o) { return Command24Type10(h, o); }, 0x24, {0x10}, 15},
    {"Command24Type11", [](int h, unsigned char *o) { return Command24Type11(h, o); }, 0x24, {0x11}, 15},
    {"Command24Type12", [](int h, unsigned char *o) { return Command24Type12(h, o); }, 0x24, {0x12}, 15},
    {"Command24Type13", [](int h, unsigned char *o) { return Command24Type13(h, o); }, 0x24, {0x13}, 5},
    {"Command24Type20", [](int h, unsigned char *o) { return Command24Type20(h, o); }, 0x24, {0x20}, 5},
    {"Command24Type21", [](int h, unsigned char *o) { return Command24Type21(h, o); }, 0x24, {0x21}, 5},
    {"Command24Type22", [](int h, unsigned char *o) { return Command24Type22(h, o); }, 0x24, {0x22}, 5},
    {"Command24Indexed", [](int h, unsigned char *o) { return Command24Indexed(h, 0x10, 0x1234, o, 8); }, 0x24, {0x10, 0x34, 0x12}, 4, {0x10, 0x34, 0x12, 0x00}},
    {"Command25Type01", [](int h, unsigned char *) { return Command25Type01(h, 1, 2, kFive); }, 0x25, Concat({{1, 2, 0x01}, kFiveBytes}), 0},
    {"Command25Type11", [](int h, unsigned char *) { return Command25Type11(h, 1, 2, kFifteen); }, 0x25, Concat({{1, 2, 0x11}, kFifteenBytes}), 0},
    {"Command25Type12", [](int h, unsigned char *) { return Command25Type12(h, 1, 2, kFifteen); }, 0x25, Concat({{1, 2, 0x12}, kFifteenBytes}), 0},
    {"Command25Type13", [](int h, unsigned char *) { return Command25Type13(h, 1, 2, kFive); }, 0x25, Concat({{1, 2, 0x13}, kFiveBytes}), 0},
    {"Command25Type2xBelow33Is21", [](int h, unsigned char *) { return Command25Type2x(h, 32, 2, kFive); }, 0x25, Concat({{32, 2, 0x21}, kFiveBytes}), 0},
    {"Command25Type2x33Is22", [](int h, unsigned char *) { return Command25Type2x(h, 33, 2, kFive); }, 0x25, Concat({{33, 2, 0x22}, kFiveBytes}), 0},
    {"Command25Type2xComparesSigned", [](int h, unsigned char *) { return Command25Type2x(h, -1, 2, kFive); }, 0x25, Concat({{0xFF, 2, 0x21}, kFiveBytes}), 0},
    {"CommandD0", [](int h, unsigned char *) { return CommandD0(h); }, 0xD0, {}, 0},
    {"CommandD0Bytes", [](int h, unsigned char *) { return CommandD0Bytes(h, 1, 2, 3, 4); }, 0xD0, {1, 2, 3, 4}, 0},
    {"CommandD0BytesValueTruncatesTo24Bits", [](int h, unsigned char *) { return CommandD0BytesValue(h, 1, 2, 3, 4, 0x7F123456); }, 0xD0, {1, 2, 3, 4, 0x56, 0x34, 0x12}, 0},
    {"CommandD1Text", [](int h, unsigned char *) { return CommandD1Text(h, 1, 2, "ab"); }, 0xD1, {1, 2, 'a', 'b'}, 0},
    {"CommandD1NullText", [](int h, unsigned char *) { return CommandD1Text(h, 1, 2, nullptr); }, 0xD1, {1, 2}, 0},
    {"CommandD2", [](int h, unsigned char *) { return CommandD2(h, 0x1FF); }, 0xD2, {0xFF}, 0},
    {"CommandD3", [](int h, unsigned char *) { return CommandD3(h); }, 0xD3, {}, 0},
    {"CommandD3ByteReadsBackD2", [](int h, unsigned char *) { return CommandD3Byte(h, 7); }, 0xD3, {7}, 0xC8, {}, [](int h) { ASSERT_EQ(CommandD2(h, 0xC8), 0); }},
    {"CommandD4Words", [](int h, unsigned char *) { return CommandD4Words(h, 0x1234, 0x1ABCD); }, 0xD4, {0x34, 0x12, 0xCD, 0xAB}, 0},
    {"CommandD5TextWithNul", [](int h, unsigned char *) { return CommandD5Text(h, 1, 2, "ab"); }, 0xD5, {1, 2, 'a', 'b', 0}, 0},
    {"CommandD6", [](int h, unsigned char *) { return CommandD6(h, 0x123456); }, 0xD6, {0x56, 0x34, 0x12}, 0},
    {"CommandD7WithValue", [](int h, unsigned char *) { return CommandD7(h, 5, 0xFFFFFF); }, 0xD7, {5, 0xFF, 0xFF, 0xFF}, 0},
    {"CommandD7Value2Pow24SendsOnlyB", [](int h, unsigned char *) { return CommandD7(h, 5, 0x1000000); }, 0xD7, {5}, 0},
    {"CommandD7AllOnesSendsOnlyB", [](int h, unsigned char *) { return CommandD7(h, 5, 0xFFFFFFFFu); }, 0xD7, {5}, 0},
    {"CommandD8", [](int h, unsigned char *) { return CommandD8(h, 1, 2, 3, 4, 0x01ABCDEF); }, 0xD8, {1, 2, 3, 4, 0xEF, 0xCD, 0xAB}, 0},
    {"CommandD9", [](int h, unsigned char *) { return CommandD9(h, 1, 2, 3, 4, 0x123456); }, 0xD9, {1, 2, 3, 4, 0x56, 0x34, 0x12}, 0},
    {"CommandDAFlag0", [](int h, unsigned char *) { return CommandDAFlag0(h, 1, 2, 3, 0x123456); }, 0xDA, {1, 2, 3, 0x00, 0x56, 0x34, 0x12}, 0},
    {"CommandDAFlag1", [](int h, unsigned char *) { return CommandDAFlag1(h, 1, 2, 3, 0x123456); }, 0xDA, {1, 2, 3, 0x01, 0x56, 0x34, 0x12}, 0},
    {"ExecuteCommand", [](int h, unsigned char *o) { static const unsigned char d[] = {9, 8}; return ExecuteCommand(h, 0x21, d, 2, o, 16); }, 0x21, {9, 8}, 4, {9, 8, 1, 0x5A}},
};

// gtest constructs the fixture before calling SetUp, so the time-out set in this constructor is
// the one SetUp's OpenPort uses.
class WireLayout : public SimulatedLink, public ::testing::WithParamInterface<WireCase> {
protected:
    // Every case is answered; a generous time-out keeps a loaded machine
    // from failing the open or a wrapper.
    WireLayout() { timeoutMs = 1000; }
};

TEST_P(WireLayout, SendsTheTableLayoutAndDecodesTheAnswer)
{
    const WireCase &c = GetParam();
    // Every case sees a 1500-byte a.bin, so a listing entry reads a.bin;1500;01.02.2024;03:04:05
    // and the first block bytes are 0, 7, 14, 21.
    PutDeviceFile("a.bin", 1500);
    const std::time_t stamp = FixedLocalTime();
    const timeval times[2] = {{stamp, 0}, {stamp, 0}};
    // utimes sets both the access and the modification time to the fixed stamp.
    ASSERT_EQ(::utimes((root / "a.bin").c_str(), times), 0);
    if (c.setup)
        c.setup(handle);
    // Clearing after setup leaves only the wrapper's own request in the log, which the count of
    // one relies on.
    sim->ClearRequests();

    // 2048 bytes holds the largest answer, the 1024-byte block.
    unsigned char out[2048];
    EXPECT_EQ(c.call(handle, out), c.result) << "last error " << GetLastLinkError(handle);
    const auto requests = sim->Requests();
    ASSERT_EQ(requests.size(), 1u) << "one transaction per wrapper";
    EXPECT_EQ(requests[0].command, c.command);
    EXPECT_EQ(requests[0].payload, c.payload);
    if (!c.answer.empty()) {
        // The compared prefix must lie within the bytes the wrapper reports having written.
        ASSERT_GE(c.result, int(c.answer.size()));
        EXPECT_EQ(Bytes(out, out + c.answer.size()), c.answer);
    }
}

INSTANTIATE_TEST_SUITE_P(Wrappers, WireLayout, ::testing::ValuesIn(kWireCases),
                         [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

TEST_F(SimulatedLink, DeviceStatusBecomesTheLastError)
{
    // A missing file is refused, and the status byte of the refusing answer, 0x21 here, becomes
    // the last error.
    EXPECT_EQ(OpenDeviceFileForRead(handle, "missing.bin"), -1);
    EXPECT_EQ(GetLastLinkError(handle), 0x21);
}

TEST_F(SimulatedLink, RequestsTheFrameCannotCarryAreRefusedUnsent)
{
    // 65536 does not fit the two-byte length field, whose maximum is 65535.
    const Bytes big(65536, 1);
    ASSERT_EQ(OpenDeviceFileForWrite(handle, "w.bin"), 0);
    sim->ClearRequests();
    EXPECT_EQ(WriteDeviceFileBlock(handle, big.data(), int(big.size())), -1);
    EXPECT_EQ(GetLastLinkError(handle), 8);
    EXPECT_EQ(WriteKey(handle, 1, nullptr, 4), -1);
    EXPECT_EQ(Command25Type01(handle, 1, 2, nullptr), -1);
    // Oversized data, and null data with a nonzero length, are refused with -1; the empty log
    // shows that none of them reached the wire.
    EXPECT_TRUE(sim->Requests().empty());
}

TEST(CommandWrappers, UnknownHandleFailsWithoutStoringAnError)
{
    unsigned char buffer[32];
    char text[32];
    // This handle was never opened, so each wrapper returns -1 whatever its arguments, and
    // GetLastLinkError answers 3 for it.
    const int h = 987654;
    EXPECT_EQ(ReadDeviceIdent(h, text, sizeof text), -1);
    EXPECT_EQ(CommandF4(h), -1);
    EXPECT_EQ(CommandF7Word(h), -1);
    EXPECT_EQ(CommandD3(h), -1);
    EXPECT_EQ(ReadDeviceFileBlock(h, buffer, sizeof buffer), -1);
    EXPECT_EQ(WriteDeviceFileBlock(h, nullptr, 100000), -1);
    EXPECT_EQ(GetLastLinkError(h), 3);
}

// ---- Result kinds ------------------------------------------------------------

// Plays the device on a pseudo-terminal: answers the identification, and every
// other request with the next queued answer.
class ScriptedDevice {
public:
    // Run starts at once and serves requests until the destructor.
    ScriptedDevice() : m_thread([this] { Run(); }) {}
    ~ScriptedDevice()
    {
        // Run checks m_stop at least every 10 ms, its poll limit, so join returns soon after.
        m_stop = true;
        m_thread.join();
    }

    // Called from the test thread while Run pops answers, so the mutex guards the deque.
    void Queue(uint8_t status, Bytes payload)
    {
        std::lock_guard lock(m_mutex);
        m_answers.push_back({status, std::move(payload)});
    }

    PtyPair pty;

private:
    struct Answer {
        uint8_t status;
        Bytes payload;
    };

    void Run()
    {
        Bytes received;
        while (!m_stop) {
            pollfd p {pty.master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            uint8_t buf[4096];
            const ssize_t r = ::read(pty.master, buf, sizeof buf);
            if (r <= 0) {
                // Nobody holds the other side open yet.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            received.insert(received.end(), buf, buf + r);
            // Handles every complete frame in the buffer. A length of 0 means the first byte
            // cannot start a frame, and dropping that one byte lets the parser find the next
            // frame; a partial frame waits for more bytes.
            while (received.size() >= kv::kMinFrame) {
                const size_t length = kv::AnnouncedFrameLength(received.data());
                if (length == 0) {
                    received.erase(received.begin());
                    continue;
                }
                if (received.size() < length)
                    break;
                // Request bytes 1 and 2 are the address and the command, the same positions as the
                // address and status in ResponseFrame, and the answer reuses the address.
                const uint8_t address = received[1];
                const uint8_t command = received[2];
                received.erase(received.begin(), received.begin() + std::ptrdiff_t(length));
                // The first identification is the one that opens the link.
                Answer answer {0, TextBytes("KV-Script")};
                // The first F0 gets the fixed identification and leaves the queue untouched. Any
                // later request, including another F0, takes the next queued answer, or status 0
                // with no payload once the queue is empty.
                if (command != 0xF0 || m_identified) {
                    std::lock_guard lock(m_mutex);
                    if (m_answers.empty())
                        answer = {0, {}};
                    else {
                        answer = m_answers.front();
                        m_answers.pop_front();
                    }
                }
                m_identified = m_identified || command == 0xF0;
                pty.Write(ResponseFrame(answer.status, answer.payload, address));
            }
        }
    }

    std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::atomic<bool> m_stop {false};
    bool m_identified = false;  // only the serving thread uses it
    std::thread m_thread;  // last: starts when everything else exists
};

// answer is the payload the device sends back. error is the last error expected when the result is
// -1, and out is the expected prefix of the buffer.
struct KindCase {
    const char *name;
    Bytes answer;
    std::function<int(int handle, unsigned char *out)> call;
    int result;
    int error = 0;        // the last error expected after -1
    Bytes out = {};       // expected at the front of out (0xEE: untouched)
};

// Test names in listings show the case name, not its bytes.
void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

// The buffer is filled with this value before each call, so a prefix of 0xEE shows that the
// wrapper copied nothing.
constexpr uint8_t kUntouched = 0xEE;

Bytes Untouched(size_t n)
{
    return Bytes(n, kUntouched);
}

Bytes WithNul(const std::string &text)
{
    Bytes b = TextBytes(text);
    b.push_back(0);
    return b;
}

int Entry(int h, unsigned char *o) { return ReadDeviceDirectoryEntry(h, reinterpret_cast<char *>(o), 100); }

// Decoding rules these cases fix: a status wrapper ignores answer bytes. A word is the first two
// bytes, low first (34 12 → 0x1234), and with fewer than two it fails with error 6. A byte result
// is the first byte, unsigned, and 0 when the answer is empty. Text needs room for its NUL: 99
// characters fit a 100-byte buffer, while 100 fail with error 5 and copy nothing. A block may fill
// its limit exactly; one byte more copies nothing. A limit of 0 accepts only an empty answer.
const KindCase kKindCases[] = {
    {"StatusIgnoresAnswerBytes", {1, 2, 3}, [](int h, unsigned char *) { return CommandF4(h); }, 0},
    {"WordFromFirstTwoBytes", {0x34, 0x12, 0x99}, [](int h, unsigned char *) { return CommandF7Word(h); }, 0x1234},
    {"WordMax", {0xFF, 0xFF}, [](int h, unsigned char *) { return CommandF7Word(h); }, 0xFFFF},
    {"WordOfOneByteIsTooShort", {0x34}, [](int h, unsigned char *) { return CommandF7Word(h); }, -1, 6},
    {"WordOfNothingIsTooShort", {}, [](int h, unsigned char *) { return CommandF7Word(h); }, -1, 6},
    {"ByteOfEmptyAnswerIsZero", {}, [](int h, unsigned char *) { return CommandD3(h); }, 0},
    {"ByteIsUnsigned", {0xFF}, [](int h, unsigned char *) { return CommandD3(h); }, 255},
    {"ByteIsTheFirst", {0x80, 0x01}, [](int h, unsigned char *) { return CommandD6(h, 1); }, 128},
    {"TextOf99FitsIn100", TextBytes(std::string(99, 'x')), Entry, 99, 0, WithNul(std::string(99, 'x'))},
    {"TextOf100NeedsRoomForTheNul", TextBytes(std::string(100, 'x')), Entry, -1, 5, Untouched(100)},
    {"EmptyEntryEndsTheListing", {}, Entry, 0, 0, {0}},
    {"IdentNeedsRoomForTheNul", TextBytes("0123456789"), [](int h, unsigned char *o) { return ReadDeviceIdent(h, reinterpret_cast<char *>(o), 10); }, -1, 5, Untouched(10)},
    {"ClockOf20In21", TextBytes("\x04" "01.02.2024 03:04:05"), [](int h, unsigned char *o) { return ReadDeviceClock(h, reinterpret_cast<char *>(o), 21); }, 20, 0, WithNul("\x04" "01.02.2024 03:04:05")},
    {"ClockOf20In20", TextBytes("\x04" "01.02.2024 03:04:05"), [](int h, unsigned char *o) { return ReadDeviceClock(h, reinterpret_cast<char *>(o), 20); }, -1, 5, Untouched(20)},
    {"BlockAtItsLimit", {1, 2, 3, 4}, [](int h, unsigned char *o) { return ReadDeviceFileBlock(h, o, 4); }, 4, 0, {1, 2, 3, 4, kUntouched}},
    {"BlockOverItsLimitCopiesNothing", {1, 2, 3, 4, 5}, [](int h, unsigned char *o) { return ReadDeviceFileBlock(h, o, 4); }, -1, 5, Untouched(5)},
    {"EmptyBlockIsTheEnd", {}, [](int h, unsigned char *o) { return ReadDeviceFileBlock(h, o, 1024); }, 0, 0, Untouched(1)},
    {"Type01TakesFive", kFiveBytes, [](int h, unsigned char *o) { return Command24Type01(h, o); }, 5, 0, kFiveBytes},
    {"Type01RefusesSix", Bytes(6, 1), [](int h, unsigned char *o) { return Command24Type01(h, o); }, -1, 5, Untouched(6)},
    {"Type10RefusesSixteen", Bytes(16, 1), [](int h, unsigned char *o) { return Command24Type10(h, o); }, -1, 5, Untouched(16)},
    {"Command22LimitIsCount", {1, 2, 3, 4}, [](int h, unsigned char *o) { return Command22(h, 0, 0, 0, 3, o); }, -1, 5, Untouched(4)},
    {"ExecuteWithLimitZeroTakesEmpty", {}, [](int h, unsigned char *) { return ExecuteCommand(h, 0x1C, nullptr, 0, nullptr, 0); }, 0},
    {"ExecuteWithLimitZeroRefusesData", {0}, [](int h, unsigned char *) { return ExecuteCommand(h, 0x1C, nullptr, 0, nullptr, 0); }, -1, 5},
    {"DataIntoNullBufferIsTooLong", {1}, [](int h, unsigned char *) { return CommandF8(h, nullptr, 16); }, -1, 5},
};

class ResultKind : public ::testing::TestWithParam<KindCase> {};

// This needs no simulated file system, only a device whose answer the case chooses.
TEST_P(ResultKind, DecodesTheAnswer)
{
    const KindCase &c = GetParam();
    // The SimulatedLink fixture is not used here, so this test sets the settle delay itself.
    TheSDKApp().SetSettleDelay(0);
    ScriptedDevice device;
    ASSERT_TRUE(device.pty.ok());
    // The identification sent by OpenPort is answered by the device thread without using the
    // queue.
    const int h = OpenPort(device.pty.slavePath.c_str(), 0, 0, 500);
    ASSERT_GT(h, 0);
    // The answer is queued after the open, so only the wrapper's request can take it.
    device.Queue(0, c.answer);
    unsigned char out[256];
    std::fill(std::begin(out), std::end(out), kUntouched);
    EXPECT_EQ(c.call(h, out), c.result);
    if (c.result == -1) {
        // The last error is compared only for failures.
        EXPECT_EQ(GetLastLinkError(h), c.error);
    }
    if (!c.out.empty()) {
        EXPECT_EQ(Bytes(out, out + c.out.size()), c.out);
    }
    // The port is closed before the device object is destroyed at the end of scope.
    ClosePort(h);
}

INSTANTIATE_TEST_SUITE_P(Answers, ResultKind, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase> &info) { return std::string(info.param.name); });

}  // namespace
