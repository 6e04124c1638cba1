// Serial port discovery (ordering, labels, fallback, hot-plug watch), name
// lists and the trace channel.
#include "NameList.h"
#include "PortDiscovery.h"
#include "TraceChannel.h"
#include "kvsdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A temporary folder, removed with everything in it.
class TempDir {
public:
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so on success the pattern string
    // holds the real folder name; on failure path_ stays empty, which is why tests assert Path()
    // is non-empty before using it.
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "kvsdk-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor; an
        // empty path means creation failed and there is nothing to remove.
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    // The earlier value is saved before the change so the destructor can restore it; passing
    // nullptr for value unsets the variable for the scope instead of setting it.
    ScopedEnv(const char* name, const char* value)
        : name_(name)
    {
        // The value is copied into a std::string at once, because the pointer getenv returns may
        // not stay valid after the setenv or unsetenv below.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores exactly what was there: the saved value if the variable existed, otherwise it is
    // unset again, so one test's environment never leaks into the next.
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable did not exist, which keeps "was unset" apart from "was set to an
    // empty string".
    std::optional<std::string> old_;
};

// The names of a name list buffer, up to the double NUL.
std::vector<std::string> ParseNameList(const char* buffer, int used)
{
    std::vector<std::string> names;
    int at = 0;
    // Each name is read up to its NUL and the cursor moves past it, stopping at an empty name (the
    // closing NUL) or at used. Example: "ab\0c\0\0" with used 6 reads "ab" at 0, "c" at 3, then
    // sees NUL at 5 and returns {"ab", "c"}.
    while (at < used && buffer[at] != '\0') {
        names.emplace_back(buffer + at);
        at += static_cast<int>(names.back().size()) + 1;
    }
    return names;
}

// ---- Name lists ------------------------------------------------------------

struct NameListCase {
    const char* name;
    std::vector<std::string> names;
    // The buffer size handed to WriteNameList, which may be smaller than the 64 bytes actually
    // allocated.
    int size;
    std::string expected;  // the bytes written, NULs included
};

// Lets gtest print a failing case by its name rather than dumping the vectors and NUL-laden bytes.
void PrintTo(const NameListCase& c, std::ostream* os)
{
    *os << c.name;
}

class NameListTest : public testing::TestWithParam<NameListCase> {};

TEST_P(NameListTest, WritesWhatFitsAndNothingBeyond)
{
    const NameListCase& c = GetParam();
    // Filled with '#' and larger than any case's size, so a write past the allowed bytes would
    // show up as a changed '#'.
    std::vector<char> buffer(64, '#');
    const int result = WriteNameList(c.names, buffer.data(), c.size);

    // The result counts every byte written, the final NUL included, so it must equal the expected
    // byte string's length.
    ASSERT_EQ(result, static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::string(buffer.data(), result), c.expected);
    // Not one byte after the result is touched.
    EXPECT_TRUE(std::all_of(buffer.begin() + result, buffer.end(), [](char b) { return b == '#'; }));
}

// Sizes worked through: ExactFit needs "ab\0" (3) + "c\0" (2) + closing NUL (1) = 6. With 5, "c\0"
// plus a closing NUL would need 3 bytes but only 2 remain, so 4 bytes are written.
// TooSmallForFirstName needs 4 for "ab\0" plus NUL but has 3, leaving just the closing NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameListTest,
    testing::Values(
        NameListCase{"EmptyListIsOneNul", {}, 1, std::string("\0", 1)},
        NameListCase{"ExactFit", {"ab", "c"}, 6, std::string("ab\0c\0\0", 6)},
        NameListCase{"LastNameOneByteShort", {"ab", "c"}, 5, std::string("ab\0\0", 4)},
        NameListCase{"TooSmallForFirstName", {"ab"}, 3, std::string("\0", 1)},
        // The first name that does not fit ends the list, even if a later one would fit.
        NameListCase{"FirstMisfitEndsList", {"a", "toolong", "b"}, 8, std::string("a\0\0", 3)},
        // An empty name would read as the end of the list and hide the rest.
        NameListCase{"EmptyNameLeftOut", {"a", "", "b"}, 16, std::string("a\0b\0\0", 5)}),
    [](const testing::TestParamInfo<NameListCase>& info) { return std::string(info.param.name); });

TEST(NameList, RefusesUnusableBufferWithoutWriting)
{
    char buffer[4] = {'#', '#', '#', '#'};
    // A zero or negative size and a null buffer all return -1, and the last check proves none of
    // these calls wrote a byte.
    EXPECT_EQ(WriteNameList({"a"}, buffer, 0), -1);
    EXPECT_EQ(WriteNameList({"a"}, buffer, -3), -1);
    EXPECT_EQ(WriteNameList({"a"}, nullptr, 4), -1);
    EXPECT_EQ(std::string(buffer, 4), "####");
}

// ---- Ordering and labels over a fake udev listing ---------------------------

class FakePortSource : public SerialPortSource {
public:
    // With usable false both listing methods return false, so the code under test has to treat the
    // source as unable to tell it anything.
    explicit FakePortSource(std::vector<SerialPortInfo> ports, bool usable = true,
                            std::vector<UsbDeviceInfo> usb = {})
        : ports_(std::move(ports)), usable_(usable), usb_(std::move(usb))
    {
    }
    bool List(std::vector<SerialPortInfo>& ports) override
    {
        if (!usable_)
            return false;
        // Appends rather than replaces, so any clearing of stale entries must be done by the
        // caller, which the listing tests check.
        ports.insert(ports.end(), ports_.begin(), ports_.end());
        return true;
    }
    bool ListUsbDevices(std::vector<UsbDeviceInfo>& devices) override
    {
        if (!usable_)
            return false;
        devices.insert(devices.end(), usb_.begin(), usb_.end());
        return true;
    }

private:
    std::vector<SerialPortInfo> ports_;
    bool usable_;
    std::vector<UsbDeviceInfo> usb_;
};

struct UnconfiguredCase {
    const char* name;
    std::vector<UsbDeviceInfo> usb;
    bool usable;
    // The expected bitmask returned by DetectUnconfiguredDevices, built from the KV_UNCONFIGURED_*
    // flags.
    int flags;
};

class UnconfiguredDevicesTest : public testing::TestWithParam<UnconfiguredCase> {};

TEST_P(UnconfiguredDevicesTest, FlagsAdaptersThatNoDriverTook)
{
    FakePortSource source({}, GetParam().usable, GetParam().usb);
    EXPECT_EQ(DetectUnconfiguredDevices(source), GetParam().flags);
}

// Only the two listed vendor/product pairs count, and only when no driver is bound; the hex IDs
// match in either case, other IDs from the same vendors do not count, and a source that fails to
// list yields 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnconfiguredDevicesTest,
    testing::Values(
        UnconfiguredCase{"FtdiAdapterWithoutDriver", {{"0403", "e130", false}}, true, KV_UNCONFIGURED_FTDI},
        UnconfiguredCase{"VirtualComWithoutDriverIdsInAnyCase", {{"1C40", "05AC", false}}, true,
                         KV_UNCONFIGURED_VIRTUAL_COM},
        UnconfiguredCase{"BothAmongOthers",
                         {{"8087", "0024", true}, {"1c40", "05ac", false}, {"0403", "E130", false}}, true,
                         KV_UNCONFIGURED_FTDI | KV_UNCONFIGURED_VIRTUAL_COM},
        UnconfiguredCase{"AdaptersWithDriverAreFine", {{"0403", "e130", true}, {"1c40", "05ac", true}}, true, 0},
        UnconfiguredCase{"OtherDevicesWithoutDriverDoNotCount", {{"0403", "6001", false}, {"1c40", "05ad", false}},
                         true, 0},
        UnconfiguredCase{"SourceThatCannotTell", {{"0403", "e130", false}}, false, 0}),
    [](const testing::TestParamInfo<UnconfiguredCase>& info) { return std::string(info.param.name); });

// realParent defaults to true; passing false marks a tty with no real device behind it, which the
// listing is expected to drop.
SerialPortInfo Port(const char* path, const char* description = "", const char* vendor = "",
                    const char* product = "", bool realParent = true)
{
    return SerialPortInfo{path, description, vendor, product, realParent};
}

struct ListingCase {
    const char* name;
    std::vector<SerialPortInfo> listing;
    std::vector<std::string> expected;
};

void PrintTo(const ListingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortListingTest : public testing::TestWithParam<ListingCase> {};

TEST_P(PortListingTest, ProducesOrderedLabelledEntries)
{
    const ListingCase& c = GetParam();
    FakePortSource source(c.listing);
    int probes = 0;
    // The list starts with a stale entry to prove EnumerateSerialPorts clears it before filling
    // it.
    std::vector<std::string> list = {"left over from an earlier call"};

    // The comma expression counts the probe and still returns true, so any probe at all would show
    // in probes.
    EXPECT_TRUE(EnumerateSerialPorts(list, source, [&](const std::string&) { return ++probes, true; }));
    EXPECT_EQ(list, c.expected);
    // A working source is the whole answer: nothing is probed, not even for an empty listing.
    EXPECT_EQ(probes, 0);
}

// The cases fix the order and label rules: ACM, then S, then USB groups, then other names
// alphabetically, with trailing numbers compared as numbers (3, 4, 10 rather than text order 10,
// 3, 4). A label in brackets comes from a description starting exactly with "Qel" or "TR-6", else
// from the 1c40/05ac ID pair in any case; the description wins when both apply, and the label
// never affects position.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortListingTest,
    testing::Values(
        ListingCase{"NumbersAscendNotAsText",
                    {Port("/dev/ttyUSB10"), Port("/dev/ttyUSB3"), Port("/dev/ttyUSB4")},
                    {"/dev/ttyUSB3", "/dev/ttyUSB4", "/dev/ttyUSB10"}},
        ListingCase{"KindsGroupedAcmSUsbThenOthersAlphabetically",
                    {Port("/dev/ttyUSB0"), Port("/dev/ttyXRUSB0"), Port("/dev/ttyS1"), Port("/dev/ttyAMA0"),
                     Port("/dev/ttyACM2"), Port("/dev/ttyS0"), Port("/dev/ttyACM0")},
                    {"/dev/ttyACM0", "/dev/ttyACM2", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyAMA0",
                     "/dev/ttyXRUSB0"}},
        ListingCase{"TtysWithoutRealDeviceLeftOut",
                    {Port("/dev/ttyS0"), Port("/dev/ttyS1", "", "", "", false), Port("/dev/tty0", "", "", "", false),
                     Port("/dev/ttyS2", "", "", "", false)},
                    {"/dev/ttyS0"}},
        ListingCase{"TtyWithoutDeviceNodeLeftOut", {Port(""), Port("/dev/ttyACM0")}, {"/dev/ttyACM0"}},
        ListingCase{"OneEntryPerPort",
                    {Port("/dev/ttyUSB0", "Qel Adapter"), Port("/dev/ttyUSB0", "Qel Adapter")},
                    {"/dev/ttyUSB0 [Qel Adapter]"}},
        ListingCase{"DescriptionStartingWithQelIsLabel",
                    {Port("/dev/ttyUSB0", "Qel USB Adapter", "0403", "6001")},
                    {"/dev/ttyUSB0 [Qel USB Adapter]"}},
        ListingCase{"DescriptionStartingWithTR6IsLabel",
                    {Port("/dev/ttyUSB0", "TR-6 Reader")},
                    {"/dev/ttyUSB0 [TR-6 Reader]"}},
        ListingCase{"OtherDescriptionsGetNoLabel",
                    {Port("/dev/ttyUSB0", "TR-5 Reader"), Port("/dev/ttyUSB1", "qel lower case"),
                     Port("/dev/ttyUSB2", "My Qel Adapter"), Port("/dev/ttyUSB3", "FT232R USB UART", "0403", "6001")},
                    {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"}},
        ListingCase{"VirtualComIdsInAnyCase",
                    {Port("/dev/ttyACM0", "CDC Device", "1c40", "05ac"), Port("/dev/ttyACM1", "", "1C40", "05AC")},
                    {"/dev/ttyACM0 [Qel Virtual COM]", "/dev/ttyACM1 [Qel Virtual COM]"}},
        ListingCase{"VirtualComNeedsBothIds",
                    {Port("/dev/ttyACM0", "", "1c40", "05ad"), Port("/dev/ttyACM1", "", "1c41", "05ac")},
                    {"/dev/ttyACM0", "/dev/ttyACM1"}},
        ListingCase{"QelDescriptionWinsOverVirtualComIds",
                    {Port("/dev/ttyACM0", "Qel KV Reader", "1c40", "05ac")},
                    {"/dev/ttyACM0 [Qel KV Reader]"}},
        ListingCase{"LabelsDoNotDisturbOrdering",
                    {Port("/dev/ttyACM10", "Qel 9 [x]"), Port("/dev/ttyACM9", "", "1c40", "05ac")},
                    {"/dev/ttyACM9 [Qel Virtual COM]", "/dev/ttyACM10 [Qel 9 [x]]"}},
        ListingCase{"NoPortsIsAnEmptyList", {}, {}}),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

TEST(InsertPortSorted, EqualKeysKeepArrivalOrder)
{
    std::vector<std::string> list;
    // The by-path, plain and other-folder ttyUSB1 entries share one sort key despite differing
    // folders and labels, so they must stay in arrival order, while ttyS1 moves ahead of them
    // because the S group precedes USB.
    for (const char* entry : {"/dev/ttyUSB2", "/dev/by-path/ttyUSB1 [B]", "/dev/ttyUSB1 [A]", "/dev/ttyS1",
                              "/dev/other/ttyUSB1"})
        InsertPortSorted(list, entry);
    EXPECT_EQ(list, (std::vector<std::string>{"/dev/ttyS1", "/dev/by-path/ttyUSB1 [B]", "/dev/ttyUSB1 [A]",
                                              "/dev/other/ttyUSB1", "/dev/ttyUSB2"}));
}

TEST(InsertPortSorted, NameWithoutNumberAndHugeNumbers)
{
    std::vector<std::string> list;
    // Numbers too big for 32 or even 64 bits must not wrap to small values and jump ahead of
    // ttyUSB7; only the first two places are checked, so the relative order of the two huge
    // entries is left open.
    for (const char* entry : {"/dev/ttyUSB99999999999999999999", "/dev/ttyUSB4294967296", "/dev/ttyUSB7",
                              "/dev/ttyUSB"})
        InsertPortSorted(list, entry);
    EXPECT_EQ(list.front(), "/dev/ttyUSB");
    EXPECT_EQ(list[1], "/dev/ttyUSB7");
}

TEST(PortFallback, ProbesUsualNamesWhenSourceUnusable)
{
    // The listing of ttyUSB9 must be ignored: once the source fails, only probed names may appear.
    FakePortSource broken({Port("/dev/ttyUSB9")}, /*usable=*/false);
    const std::set<std::string> present = {"/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyS12"};
    std::set<std::string> asked;
    std::vector<std::string> list = {"stale"};

    EXPECT_TRUE(EnumerateSerialPorts(list, broken, [&](const std::string& path) {
        asked.insert(path);
        return present.count(path) > 0;
    }));
    // Probe results are sorted like the listing (ACM, S by number, USB), and the stale entry is
    // gone.
    EXPECT_EQ(list, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS12", "/dev/ttyUSB1"}));
    // These names must each have been probed, so the fallback covers at least ttyS0 through ttyS31
    // and the first USB and ACM names.
    for (const char* expected : {"/dev/ttyS0", "/dev/ttyS31", "/dev/ttyUSB0", "/dev/ttyACM0"})
        EXPECT_EQ(asked.count(expected), 1u) << expected;
}

TEST(PortEntries, StableNameFromByIdFolder)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const fs::path device = dir.Path() / "ttyUSB0";
    const fs::path other = dir.Path() / "ttyUSB1";
    const fs::path byId = dir.Path() / "by-id";
    std::ofstream(device.string()).put('x');
    std::ofstream(other.string()).put('x');
    fs::create_directory(byId);
    // One relative and one absolute link both reach ttyUSB0, a dangling link and a link to ttyUSB1
    // sit beside them; the expected answer, usb-Qel_A-if00-port0, is the name among the matching
    // links that sorts first.
    fs::create_symlink("../ttyUSB0", byId / "usb-Qel_B-if00-port0");
    fs::create_symlink(device, byId / "usb-Qel_A-if00-port0");
    fs::create_symlink("../missing", byId / "usb-Broken");
    fs::create_symlink(other, byId / "usb-Other");

    // The bracketed label is stripped before matching, a device with no link gives an empty
    // string, and so does a missing by-id folder.
    EXPECT_EQ(StableSerialName(device.string() + " [Qel A]", byId.string()), (byId / "usb-Qel_A-if00-port0").string());
    EXPECT_EQ(StableSerialName((dir.Path() / "ttyUSB2").string(), byId.string()), "");
    EXPECT_EQ(StableSerialName(device.string(), (dir.Path() / "no-such-folder").string()), "");
    // The path ends at the first " [", so brackets inside the label itself do not cut it short.
    EXPECT_EQ(PortPathOfEntry("/dev/ttyUSB0 [Qel [x] Adapter]"), "/dev/ttyUSB0");
}

// The machine's own ports, whatever they are (often none): the real
// enumeration must work and never offer virtual terminals.
TEST(RealEnumeration, RunsAndListsOnlyDevicePaths)
{
    // Runs against whatever ports the machine has; the stale entry only checks that the call
    // replaces the list.
    std::vector<std::string> list = {"stale"};
    ASSERT_TRUE(EnumerateSerialPorts(list));
    std::set<std::string> paths;
    for (const std::string& entry : list) {
        const std::string path = PortPathOfEntry(entry);
        EXPECT_EQ(path.rfind("/dev/", 0), 0u) << entry;
        EXPECT_TRUE(paths.insert(path).second) << "listed twice: " << entry;
    }
    for (const char* virtualTty : {"/dev/tty", "/dev/tty0", "/dev/tty1", "/dev/console", "/dev/ptmx"})
        EXPECT_EQ(paths.count(virtualTty), 0u) << virtualTty;
    // Re-inserting every entry one by one must reproduce the list, showing the enumeration order
    // and InsertPortSorted agree.
    std::vector<std::string> resorted;
    for (const std::string& entry : list)
        InsertPortSorted(resorted, entry);
    EXPECT_EQ(resorted, list);
}

TEST(RealEnumeration, ListSerialPortsWritesTheSameList)
{
    std::vector<std::string> expected;
    EnumerateSerialPorts(expected);
    std::vector<char> buffer(16384, '#');
    const int used = ListSerialPorts(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_GE(used, 1);
    // The buffer ends in the list's closing NUL, and parsing it back must give the same entries
    // EnumerateSerialPorts returned.
    EXPECT_EQ(buffer[used - 1], '\0');
    EXPECT_EQ(ParseNameList(buffer.data(), used), expected);

    char one = '#';
    // A one-byte buffer fits only the closing NUL, so the result is 1 (an empty list) whatever
    // ports exist.
    EXPECT_EQ(ListSerialPorts(&one, 1), 1);
    EXPECT_EQ(one, '\0');
    EXPECT_EQ(ListSerialPorts(buffer.data(), 0), -1);
    EXPECT_EQ(ListSerialPorts(nullptr, 16), -1);
}

// ---- Hot-plug watch ---------------------------------------------------------

// Events through a pipe: one fixed-size record per event, so one write is one
// event and a read never sees half of one.
class PipeEventSource : public PortEventSource {
public:
    // Fixed record size for each event; at 64 bytes a pipe write is atomic under POSIX, so records
    // never mix.
    static constexpr std::size_t kRecord = 64;

    PipeEventSource()
    {
        int fds[2];
        // Non-blocking, so Next returns false when the pipe is empty instead of stalling the watch
        // thread; if pipe2 fails both descriptors stay -1.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readFd_ = fds[0];
            writeFd_ = fds[1];
        }
    }
    ~PipeEventSource() override
    {
        ::close(readFd_);
        ::close(writeFd_);
    }
    int Fd() const override { return readFd_; }
    bool Next(PortEvent& event) override
    {
        char record[kRecord];
        // Anything but a whole record, including the EAGAIN of an empty pipe, reports no event.
        if (::read(readFd_, record, kRecord) != static_cast<ssize_t>(kRecord))
            return false;
        // '+' means added and any other first byte removed; the path is NUL-terminated because
        // Post zero-fills the record and copies at most kRecord - 2 bytes.
        event.kind = record[0] == '+' ? PortEvent::Kind::Added : PortEvent::Kind::Removed;
        event.devicePath = std::string(record + 1);
        return true;
    }
    // The writing end stays usable after the source moved into a watch.
    int WriteFd() const { return writeFd_; }

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

bool Post(int writeFd, char kind, const std::string& path)
{
    // Zero-filled so the byte after the copied path is always NUL; paths longer than 62 characters
    // are cut.
    char record[PipeEventSource::kRecord] = {};
    record[0] = kind;
    std::strncpy(record + 1, path.c_str(), sizeof record - 2);
    return ::write(writeFd, record, sizeof record) == static_cast<ssize_t>(sizeof record);
}

// Collects callback events and lets the test wait for a count.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PortEvent> events;
    // Ids of the threads that ran the callback, letting tests prove delivery happened off the test
    // thread.
    std::set<std::thread::id> threads;

    void Add(const PortEvent& event)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(mutex);
        // The predicate form rechecks the count after every wake, covers events added before the
        // wait began, and returns false once the limit passes.
        return changed.wait_for(lock, limit, [&] { return events.size() >= count; });
    }
};

TEST(SerialPortWatch, DeliversArrivalsAndRemovalsOnItsThread)
{
    EventLog log;
    auto source = std::make_unique<PipeEventSource>();
    const int writeFd = source->WriteFd();
    // The source is moved into the watch, so the test keeps only the raw write descriptor to post
    // events.
    SerialPortWatch watch([&](const PortEvent& event) { log.Add(event); }, std::move(source));
    ASSERT_TRUE(watch.Start());

    ASSERT_TRUE(Post(writeFd, '+', "/dev/ttyUSB0"));
    ASSERT_TRUE(Post(writeFd, '+', "/dev/ttyACM3"));
    ASSERT_TRUE(Post(writeFd, '-', "/dev/ttyUSB0"));
    ASSERT_TRUE(log.WaitFor(3));

    // Locked because the watch thread may still be inside Add while the test reads.
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.events.size(), 3u);
    EXPECT_EQ(log.events[0].kind, PortEvent::Kind::Added);
    EXPECT_EQ(log.events[0].devicePath, "/dev/ttyUSB0");
    EXPECT_EQ(log.events[1].devicePath, "/dev/ttyACM3");
    EXPECT_EQ(log.events[2].kind, PortEvent::Kind::Removed);
    EXPECT_EQ(log.events[2].devicePath, "/dev/ttyUSB0");
    // The callback ran only on the watch's own thread, never on the test thread.
    EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
}

TEST(SerialPortWatch, StopWakesIdleThreadAndDeliversNothingAfter)
{
    EventLog log;
    auto source = std::make_unique<PipeEventSource>();
    const int writeFd = source->WriteFd();
    auto watch = std::make_unique<SerialPortWatch>([&](const PortEvent& event) { log.Add(event); },
                                                   std::move(source));
    ASSERT_TRUE(watch->Start());
    // A second Start while running must succeed without starting another thread.
    ASSERT_TRUE(watch->Start());  // a second start keeps the one thread

    const auto before = std::chrono::steady_clock::now();
    watch->Stop();
    // Stop must wake a thread idle on an empty pipe promptly, not wait for an event.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(watch->IsRunning());

    ASSERT_TRUE(Post(writeFd, '+', "/dev/ttyUSB5"));
    // After Stop the record stays in the pipe, undelivered, which the restart below then picks up.
    EXPECT_FALSE(log.WaitFor(1, 100ms));

    // Started again, it picks up what is pending; destruction joins the thread.
    ASSERT_TRUE(watch->Start());
    EXPECT_TRUE(log.WaitFor(1));
    watch.reset();
}

// Regression: a callback that stops the watch must not make the thread join itself.
TEST(SerialPortWatch, StopFromCallbackDoesNotDeadlock)
{
    EventLog log;
    auto source = std::make_unique<PipeEventSource>();
    const int writeFd = source->WriteFd();
    // Set before Start, so the callback never reads a null pointer.
    SerialPortWatch* self = nullptr;
    auto watch = std::make_unique<SerialPortWatch>(
        [&](const PortEvent& event) {
            // Stop runs on the watch's own thread here, so it must end the loop without joining
            // the calling thread.
            self->Stop();
            log.Add(event);
        },
        std::move(source));
    self = watch.get();
    ASSERT_TRUE(watch->Start());
    ASSERT_TRUE(Post(writeFd, '+', "/dev/ttyUSB0"));
    ASSERT_TRUE(Post(writeFd, '+', "/dev/ttyUSB1"));
    ASSERT_TRUE(log.WaitFor(1));
    watch.reset();
    std::lock_guard lock(log.mutex);
    // The second posted event stays unread because the loop ended after the first callback.
    EXPECT_EQ(log.events.size(), 1u);  // the thread ended after the first callback
}

TEST(SerialPortWatch, UdevMonitorStartsAndStops)
{
    // With no source given the watch uses its default source; the test is skipped where that
    // cannot start.
    SerialPortWatch watch([](const PortEvent&) {});
    std::string error;
    if (!watch.Start(&error))
        GTEST_SKIP() << "no udev monitor here: " << error;
    const auto before = std::chrono::steady_clock::now();
    watch.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(watch.IsRunning());
}

// ---- Trace channel ---------------------------------------------------------

// Every trace test talks to a socket in its own temporary folder, never to
// the user's real receiver.
class TraceChannelTest : public testing::Test {
protected:
    // The member order matters: dir_ is built first, socketPath_ uses its path, and env_ points
    // the trace socket variable at it, so no test reaches a real receiver.
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
    std::string SocketPath() const { return socketPath_; }

    // Receives one datagram or fails the test after a while.
    std::string ReceiveOne(kvtrace::Receiver& receiver)
    {
        std::string text;
        // Receive returns 1 for a datagram and 0 when the limit passes with nothing, as the later
        // checks show.
        EXPECT_EQ(receiver.Receive(text, 5000), 1);
        return text;
    }

    TempDir dir_;
    std::string socketPath_ = (dir_.Path() / "trace.sock").string();
    ScopedEnv env_{kvtrace::kSocketPathVariable, socketPath_.c_str()};
};

// A socket file nobody listens on any more, as a killed receiver leaves it.
void LeaveStaleSocket(const std::string& path)
{
    // Binding creates the socket file; closing without unlinking leaves a file with no listener
    // behind it.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(TraceChannelTest, TextsArriveWholeAndEmptyTextSendsNothing)
{
    kvtrace::Receiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.Open("", &error)) << error;
    EXPECT_EQ(receiver.Path(), SocketPath());

    // 4001 bytes, to show a long text arrives as one datagram rather than in pieces.
    const std::string longLine = std::string(4000, 'x') + "\n";
    SendTrace("");
    SendTrace(nullptr);
    SendTrace("12345678");
    SendTrace("123456789");
    SendTrace(longLine.c_str());

    // Had the empty text sent a datagram, it would come first.
    EXPECT_EQ(ReceiveOne(receiver), "12345678");
    EXPECT_EQ(ReceiveOne(receiver), "123456789");
    EXPECT_EQ(ReceiveOne(receiver), longLine);
    std::string more;
    // A short extra wait must find nothing, so the empty and null texts produced no datagram.
    EXPECT_EQ(receiver.Receive(more, 50), 0) << "unexpected: " << more;
}

TEST_F(TraceChannelTest, DropsAtOnceWithoutListeningReceiver)
{
    auto sendMany = [] {
        int delivered = 0;
        // Send reports each drop as false, so delivered counts only accepted lines.
        for (int i = 0; i < 2000; ++i)
            delivered += kvtrace::Send("a line nobody reads\n") ? 1 : 0;
        return delivered;
    };

    // No socket at all.
    auto before = std::chrono::steady_clock::now();
    // 2000 sends with no socket must all fail and take under 2 seconds together, so no send waits.
    EXPECT_EQ(sendMany(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);

    // A stale socket left by a receiver that died.
    LeaveStaleSocket(SocketPath());
    before = std::chrono::steady_clock::now();
    // A leftover socket file with no listener must fail just as fast as no file at all.
    EXPECT_EQ(sendMany(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);

}

TEST_F(TraceChannelTest, SlowReceiverGetsEveryLineOfABurst)
{
    kvtrace::Receiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.Open("", &error)) << error;
    constexpr int kLines = 1000;
    std::vector<std::string> got;
    std::thread reader([&] {
        std::string text;
        // The reader pauses 2ms after every tenth line so the sender outruns it; all 1000 lines
        // must still arrive, so SendTrace has to wait out the backlog instead of dropping.
        while (got.size() < kLines && receiver.Receive(text, 3000) == 1) {
            got.push_back(text);
            if (got.size() % 10 == 0)
                std::this_thread::sleep_for(2ms);
        }
    });
    for (int i = 0; i < kLines; ++i)
        SendTrace(("line " + std::to_string(i) + "\n").c_str());
    reader.join();
    // got is touched only by the reader until join, so reading it here needs no lock.
    ASSERT_EQ(got.size(), size_t(kLines));
    EXPECT_EQ(got.back(), "line 999\n");
}

TEST_F(TraceChannelTest, ReceiverThatStopsReadingHoldsALineOnlyForAWhile)
{
    kvtrace::Receiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.Open("", &error)) << error;
    int delivered = 0;
    // Nobody reads, so the queue fills; a Send that never gave up would block here forever.
    while (delivered < 10000 && kvtrace::Send("a line nobody reads\n"))
        ++delivered;
    EXPECT_GT(delivered, 0);
    // Fewer than 10000 accepted lines proves Send gave up once the queue stayed full.
    EXPECT_LT(delivered, 10000) << "the queue never filled";
}

// Another user's socket or lock file at a shared path: no line goes there,
// and the receiver says why it cannot start. Needs root to play the other user.
TEST_F(TraceChannelTest, SocketsAndLockFilesOfAnotherUserAreRefused)
{
    // Only root can chown files to another uid, so the check is skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    constexpr uid_t kOther = 65534;
    {
        // The other user bound the path first and reads what comes.
        const int foreign = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::chown(SocketPath().c_str(), kOther, kOther), 0);
        // Send must refuse a socket owned by another uid, and the non-blocking recv returning -1
        // shows nothing was queued there.
        EXPECT_FALSE(kvtrace::Send("secret\n"));
        char buffer[64];
        EXPECT_EQ(::recv(foreign, buffer, sizeof buffer, MSG_DONTWAIT), -1) << "the line reached the other user";

        kvtrace::Receiver mine;
        std::string error;
        EXPECT_FALSE(mine.Open("", &error));
        // The receiver also refuses to take over that socket and names the owner as the reason.
        EXPECT_NE(error.find("socket belongs to another user"), std::string::npos) << error;
        ::close(foreign);
    }
    fs::remove(SocketPath());
    // The lock file sits beside the socket with a ".lock" suffix; another user's lock file alone
    // must stop Open.
    const std::string lockPath = SocketPath() + ".lock";
    fs::remove(lockPath);
    std::ofstream(lockPath) << "";
    ASSERT_EQ(::chown(lockPath.c_str(), kOther, kOther), 0);
    kvtrace::Receiver receiver;
    std::string error;
    EXPECT_FALSE(receiver.Open("", &error));
    EXPECT_NE(error.find("lock file belongs to another user"), std::string::npos) << error;
}

TEST_F(TraceChannelTest, ConcurrentSendersNeverInterleave)
{
    kvtrace::Receiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.Open("", &error)) << error;

    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    // Lines of different lengths per thread, so that mixed pieces would show.
    auto lineOf = [](int thread, int n) {
        return "T" + std::to_string(thread) + " L" + std::to_string(n) + " "
               + std::string(10 + (n * 37 + thread * 101) % 700, static_cast<char>('a' + thread)) + "\n";
    };

    std::vector<std::thread> senders;
    // One shared deadline keeps a receiver that never drains from hanging the senders forever.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t, giveUp, &lineOf] {
            for (int n = 0; n < kLines; ++n) {
                const std::string line = lineOf(t, n);
                // A full queue drops a line; retry so that every line must arrive.
                while (!kvtrace::Send(line) && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::yield();
            }
        });
    }
    std::vector<std::string> texts;
    std::string text;
    while (texts.size() < kThreads * kLines && receiver.Receive(text, 5000) == 1)
        texts.push_back(text);
    for (std::thread& sender : senders)
        sender.join();

    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLines));
    // Missing keys start at 0, matching each sender's first line number.
    std::map<int, int> nextOf;  // per thread, the line number expected next
    for (const std::string& received : texts) {
        int thread = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(received.c_str(), "T%d L%d ", &thread, &n), 2) << received;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << received;
        // Rebuilding the line from its header proves the whole body arrived unbroken from one
        // sender.
        ASSERT_EQ(received, lineOf(thread, n));
        // Lines of different senders may interleave, but each sender's own lines must arrive in
        // order.
        ASSERT_EQ(n, nextOf[thread]) << "lines of one sender out of order";
        nextOf[thread] = n + 1;
    }
}

TEST_F(TraceChannelTest, ReceiverReplacesStaleSocketButNotLiveOne)
{
    // A leftover socket with no listener must be replaced by the first receiver.
    LeaveStaleSocket(SocketPath());
    kvtrace::Receiver first;
    std::string error;
    ASSERT_TRUE(first.Open("", &error)) << error;
    SendTrace("to the first\n");
    EXPECT_EQ(ReceiveOne(first), "to the first\n");

    kvtrace::Receiver second;
    EXPECT_FALSE(second.Open("", &error));
    // A live receiver is never replaced, and the refusal names it.
    EXPECT_NE(error.find("another receiver"), std::string::npos) << error;
    // The refused receiver did not take the socket away.
    SendTrace("still the first\n");
    EXPECT_EQ(ReceiveOne(first), "still the first\n");

    first.Close();
    // symlink_status also sees a dangling entry, so this proves Close removed the socket file
    // itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(SocketPath())));
    EXPECT_TRUE(second.Open("", &error)) << error;
}

TEST_F(TraceChannelTest, ReceiverLeavesOtherFilesAlone)
{
    std::ofstream(SocketPath()) << "not a socket";
    kvtrace::Receiver receiver;
    std::string error;
    EXPECT_FALSE(receiver.Open("", &error));
    // A regular file at the socket path is neither replaced nor deleted.
    EXPECT_TRUE(fs::is_regular_file(SocketPath()));
}

struct LocationCase {
    const char* name;
    const char* override;
    const char* runtimeDir;
    std::string expectedPath;
    // True when the path falls back to the per-user folder under /tmp, whose safety LocateSocket
    // reports through privateFolder.
    bool checked;  // the fallback folder that needs checking
};

void PrintTo(const LocationCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceLocationTest : public testing::TestWithParam<LocationCase> {};

TEST_P(TraceLocationTest, SocketPathFollowsEnvironment)
{
    const LocationCase& c = GetParam();
    ScopedEnv override(kvtrace::kSocketPathVariable, c.override);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
    const kvtrace::SocketLocation location = kvtrace::LocateSocket();
    EXPECT_EQ(location.path, c.expectedPath);
    // A non-empty privateFolder marks the fallback case, where the folder must be checked before
    // use.
    EXPECT_EQ(!location.privateFolder.empty(), c.checked);
    if (c.checked) {
        EXPECT_EQ(location.privateFolder + "/kv-tracer.sock", location.path);
    }
}

// The fallback includes the effective uid, so each user gets a separate folder.
const std::string kFallback = "/tmp/kv-tracer-" + std::to_string(::geteuid()) + "/kv-tracer.sock";

// The override variable wins unless empty, XDG_RUNTIME_DIR is used only when absolute, and
// otherwise the /tmp fallback applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceLocationTest,
    testing::Values(LocationCase{"OverrideWins", "/x/t.sock", "/run/user/7", "/x/t.sock", false},
                    LocationCase{"RuntimeDir", nullptr, "/run/user/7", "/run/user/7/kv-tracer.sock", false},
                    LocationCase{"EmptyOverrideIgnored", "", "/run/user/7", "/run/user/7/kv-tracer.sock", false},
                    LocationCase{"NoRuntimeDir", nullptr, nullptr, kFallback, true},
                    LocationCase{"RelativeRuntimeDirIgnored", nullptr, "run/user", kFallback, true}),
    [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

TEST(TracePrivateFolder, AcceptsOnlyOwnClosedRealFolder)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string error;

    const std::string fresh = (dir.Path() / "fresh").string();
    // With the create flag true a missing folder is made with mode 0700; with false it must
    // already exist.
    ASSERT_TRUE(kvtrace::CheckPrivateFolder(fresh, true, &error)) << error;
    struct stat info {};
    ASSERT_EQ(::lstat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(kvtrace::CheckPrivateFolder(fresh, false, &error)) << error;

    EXPECT_FALSE(kvtrace::CheckPrivateFolder((dir.Path() / "missing").string(), false, &error));

    const std::string open = (dir.Path() / "open").string();
    ::mkdir(open.c_str(), 0700);
    ::chmod(open.c_str(), 0755);
    EXPECT_FALSE(kvtrace::CheckPrivateFolder(open, true, &error));

    // A link to a good folder is refused: someone else may have planted it.
    const std::string link = (dir.Path() / "link").string();
    fs::create_directory_symlink(fresh, link);
    // The folder is refused even though the link's target is itself acceptable.
    EXPECT_FALSE(kvtrace::CheckPrivateFolder(link, true, &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

    const std::string file = (dir.Path() / "file").string();
    std::ofstream(file) << "x";
    // A regular file at the path is refused, not replaced with a folder.
    EXPECT_FALSE(kvtrace::CheckPrivateFolder(file, true, &error));

    // Only root can chown to another uid, so the foreign-owner case runs just under root.
    if (::geteuid() == 0) {
        const std::string foreign = (dir.Path() / "foreign").string();
        ::mkdir(foreign.c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(kvtrace::CheckPrivateFolder(foreign, true, &error));
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
}

}  // namespace
