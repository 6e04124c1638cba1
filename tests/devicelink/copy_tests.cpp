// Whole-file copies against the simulated device: contents, the command
// sequences on the wire, retry and abort, and what a failed copy leaves
// behind on either side.
#include "FileCopy.h"
#include "SimulatedLink.h"

#include <climits>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Lists only the folder's direct entries by name, without recursing; the set makes comparisons
// ignore iteration order, and an empty folder gives an empty set.
std::set<std::string> FolderContents(const fs::path &folder)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

void WriteLocalFile(const fs::path &path, const Bytes &bytes)
{
    // The temporary stream truncates any existing file and is closed at the end of this statement,
    // so the bytes are on disk before the caller's next line reads or copies them.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Pattern(size_t size)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(i * 13 + i / 1024);
    return b;
}

Bytes Le32(uint32_t v)
{
    // Little-endian order: Le32(1024) gives 00 04 00 00, the payload the position command is
    // checked against.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The copies with a progress callback written as a lambda; the result must
// agree with the outcome.
using Progress = std::function<bool(unsigned long long)>;

int ProgressThunk(unsigned long long done, void *user)
{
    // Adapts the C-style callback to a std::function reached through the user pointer; the
    // lambda's true becomes 1 and false becomes 0, and the cancel test shows that 0 stops the
    // copy.
    return (*static_cast<Progress *>(user))(done) ? 1 : 0;
}

KVCopyOutcome FromDevice(int handle, const std::string &name, const fs::path &path, Progress progress)
{
    KVCopyOutcome outcome {-1, -1, 0};
    // &progress points at this function's by-value parameter, which lives until the call returns.
    const int r = CopyFileFromDeviceEx(handle, name.c_str(), path.c_str(), ProgressThunk, &progress, &outcome);
    // The return code must agree with the recorded outcome: 0 exactly for KV_COPY_DONE, -1 for
    // every other result.
    EXPECT_EQ(r, outcome.result == KV_COPY_DONE ? 0 : -1);
    return outcome;
}

KVCopyOutcome ToDevice(int handle, const fs::path &path, const std::string &name, Progress progress)
{
    KVCopyOutcome outcome {-1, -1, 0};
    const int r = CopyFileToDeviceEx(handle, path.c_str(), name.c_str(), ProgressThunk, &progress, &outcome);
    EXPECT_EQ(r, outcome.result == KV_COPY_DONE ? 0 : -1);
    return outcome;
}

class Copy : public SimulatedLink {
protected:
    void SetUp() override
    {
        // Runs first because root is used on the next line.
        SimulatedLink::SetUp();
        // The local folder is a sibling of the device root, named after it, so local files never
        // show up among the device's files and checks on either side stay apart.
        local = root.parent_path() / (root.filename().string() + "-local");
        fs::create_directories(local);
    }
    void TearDown() override
    {
        // Removed before the base teardown, the reverse of SetUp's order.
        fs::remove_all(local);
        SimulatedLink::TearDown();
    }

    fs::path local;
};

// ---- Sizes: contents and block sequences in both directions ------------------

class CopySizes : public Copy, public ::testing::WithParamInterface<size_t> {};

TEST_P(CopySizes, FromDeviceReadsBlocksUntilAShortOne)
{
    const size_t size = GetParam();
    const Bytes content = PutDeviceFile("f.bin", size);
    ASSERT_EQ(CopyFileFromDevice(handle, "f.bin", (local / "f.bin").c_str()), 0);
    EXPECT_EQ(ReadLocalFile(local / "f.bin"), content);

    // 0x13, one 0x17 per block plus one that ends the file, then 0x15.
    Bytes expected = {0x13};
    // Reads of 1024 bytes go on until one comes back short: size 1024 needs a full read and an
    // empty one, sizes 0 and 1023 need one read, and size 3000 needs three.
    expected.insert(expected.end(), size / 1024 + 1, 0x17);
    expected.push_back(0x15);
    EXPECT_EQ(CommandsSent(), expected);
    for (const auto &r : sim->Requests()) {
        if (r.command == 0x17) {
            // 1024 as two bytes, low byte first.
            EXPECT_EQ(r.payload, (Bytes {0x00, 0x04}));
        }
    }
    EXPECT_EQ(FolderContents(local), std::set<std::string> {"f.bin"}) << "no temporary file is left";
}

TEST_P(CopySizes, ToDeviceWritesBlocksThenSetsTheFileTime)
{
    const size_t size = GetParam();
    const Bytes content = Pattern(size);
    WriteLocalFile(local / "up.bin", content);
    ASSERT_EQ(CopyFileToDevice(handle, (local / "up.bin").c_str(), "/Log/up.bin"), 0);
    EXPECT_EQ(ReadLocalFile(root / "Log" / "up.bin"), content);

    // A final local read of 0 bytes sends nothing.
    Bytes expected = {0x14};
    // Rounds up: size 0 sends no block, 1500 sends two, and 2048 sends exactly two.
    expected.insert(expected.end(), (size + 1023) / 1024, 0x18);
    expected.push_back(0x15);
    expected.push_back(0x1B);
    EXPECT_EQ(CommandsSent(), expected);
    size_t sent = 0;
    for (const auto &r : sim->Requests())
        if (r.command == 0x18) {
            // Each block is full except the last one: for 1500 bytes the payloads are 1024 and 476
            // bytes.
            EXPECT_EQ(r.payload.size(), std::min<size_t>(1024, size - sent));
            sent += r.payload.size();
        }
    EXPECT_EQ(sent, size);
}

// Test names must be plain identifiers, so each case is named after its size, such as Bytes1500.
INSTANTIATE_TEST_SUITE_P(Sizes, CopySizes, ::testing::Values(0, 1, 1023, 1024, 1500, 2048, 3000),
                         [](const ::testing::TestParamInfo<size_t> &info) { return "Bytes" + std::to_string(info.param); });

// At 19200 baud a 1030-byte block frame needs about 536 ms on the line, more
// than the 500 ms time-out: the line's own transmission time is no silence.
class PacedCopy : public Copy {
protected:
    PacedCopy()
    {
        // Set in the constructor, so the values are in place before SetUp runs.
        lineRate = 19200;
        timeoutMs = 500;
    }
};

TEST_F(PacedCopy, BlocksThatTakeLongerOnTheLineThanTheTimeoutArriveWhole)
{
    // 20000 bytes make nineteen full blocks and one of 544 bytes, so the slow line is crossed many
    // times in a row.
    const Bytes up = Pattern(20000);
    WriteLocalFile(local / "up.bin", up);
    EXPECT_EQ(CopyFileToDevice(handle, (local / "up.bin").c_str(), "up.bin"), 0);
    EXPECT_EQ(ReadLocalFile(root / "up.bin"), up);

    // Downloads also carry 1024-byte blocks, so reads must wait out the frame's line time as well.
    const Bytes down = PutDeviceFile("down.bin", 3000);
    EXPECT_EQ(CopyFileFromDevice(handle, "down.bin", (local / "down.bin").c_str()), 0);
    EXPECT_EQ(ReadLocalFile(local / "down.bin"), down);
}

TEST_F(Copy, ToDeviceGivesTheDeviceFileTheLocalModificationTime)
{
    WriteLocalFile(local / "t.txt", Pattern(10));
    std::tm tm {};
    tm.tm_mday = 9;
    tm.tm_mon = 10;
    tm.tm_year = 123;
    tm.tm_hour = 17;
    tm.tm_min = 5;
    tm.tm_sec = 59;
    // -1 lets mktime decide on daylight saving time, so the local time set here converts back to
    // the same text.
    tm.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&tm);
    const timeval times[2] = {{stamp, 0}, {stamp, 0}};
    // Access and modification time are both set to the stamp.
    ASSERT_EQ(::utimes((local / "t.txt").c_str(), times), 0);

    ASSERT_EQ(CopyFileToDevice(handle, (local / "t.txt").c_str(), "t.txt"), 0);
    const auto requests = sim->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().command, 0x1B);
    // The explicit length of 25 keeps the NUL between the 5-byte name and the 19-character time
    // text, which a plain C string would cut off; tm_mon counts from 0 and tm_year from 1900,
    // hence 11 and 2023 in the text.
    const std::string expected("t.txt\0" "09.11.2023 17:05:59", 25);
    EXPECT_EQ(requests.back().payload, Bytes(expected.begin(), expected.end()));
    struct stat st {};
    ASSERT_EQ(::stat((root / "t.txt").c_str(), &st), 0);
    // The device file's modification time must equal the local stamp, so the time text round-trips
    // through the simulated device.
    EXPECT_EQ(st.st_mtime, stamp);
}

TEST(DeviceDateTimeText, FormatsLocalTimeAndIsEmptyWhenThereIsNone)
{
    std::tm tm {};
    tm.tm_mday = 3;
    tm.tm_mon = 0;
    tm.tm_year = 125;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    tm.tm_isdst = -1;
    // Day and month are zero-padded to two digits, and the fields run day, month, year, then the
    // time.
    EXPECT_EQ(kv::DeviceDateTimeText(std::mktime(&tm)), "03.01.2025 04:05:06");
    // A year beyond what the calendar conversion can hold.
    EXPECT_EQ(kv::DeviceDateTimeText(std::numeric_limits<std::time_t>::max()), "");
}

// ---- Retry and abort ------------------------------------------------------------

// A fault that starts after the first good block, so that the position
// command must go back to 1024 rather than 0.
struct FaultCase {
    const char *name;
    // The fault to inject, by kind and count; in these tables a FailBlock count of -1 keeps
    // failing until the copy gives up.
    kvsim::FaultSpec fault;
    // Whether the copy is expected to finish despite the fault.
    bool copies;
    Bytes afterFirstBlock;  // the commands after the first good block up to the end
};

// Test names in listings show the case name, not its bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

// Short aliases keep each case of the tables on one line.
constexpr auto kFailBlock = kvsim::FaultKind::FailBlock;
constexpr auto kStatus = kvsim::FaultKind::Status;

// Every case tolerates five failures and aborts at the sixth. OneFailedRead fails one read, which
// is followed by a position command and a new read. With Status 5 the read and four position
// commands fail and the fifth succeeds; Status 6 fails that one too, so the close follows without
// a new read.
const FaultCase kFromDeviceCases[] = {
    {"OneFailedRead", {kFailBlock, 1}, true, {0x17, 0x16, 0x17, 0x15}},
    {"FiveFailedReads", {kFailBlock, 5}, true, {0x17, 0x16, 0x17, 0x16, 0x17, 0x16, 0x17, 0x16, 0x17, 0x16, 0x17, 0x15}},
    {"SixFailedReadsAbort", {kFailBlock, -1}, false, {0x17, 0x16, 0x17, 0x16, 0x17, 0x16, 0x17, 0x16, 0x17, 0x16, 0x17, 0x16, 0x15}},
    // Failed position commands count with the failed block.
    {"FailedSeeksCountToo", {kStatus, 5}, true, {0x17, 0x16, 0x16, 0x16, 0x16, 0x16, 0x17, 0x15}},
    {"SixthFailureInASeekAborts", {kStatus, 6}, false, {0x17, 0x16, 0x16, 0x16, 0x16, 0x16, 0x15}},
};

class CopyFromDeviceFaults : public Copy, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CopyFromDeviceFaults, RepositionsAndRetriesOrGivesUpLeavingTheOldFile)
{
    const FaultCase &c = GetParam();
    // 1500 bytes give one full block before the fault and a 476-byte block after it.
    const Bytes content = PutDeviceFile("f.bin", 1500);
    const Bytes old = {'o', 'l', 'd'};
    WriteLocalFile(local / "f.bin", old);
    bool injected = false;
    // The fault is injected from the first progress report, after the first block arrived, so
    // every reposition targets 1024; the flag keeps later reports from injecting it again.
    const KVCopyOutcome r = FromDevice(handle, "f.bin", local / "f.bin", [&](unsigned long long) {
        if (!injected)
            sim->InjectFault(c.fault);
        injected = true;
        return true;
    });
    // Cleared right after the copy, so no fault outlives it.
    sim->ClearFaults();

    auto commands = CommandsSent();
    ASSERT_GE(commands.size(), 2u);
    // The open and the first good read come before any fault, so the case table starts after them.
    EXPECT_EQ(Bytes(commands.begin(), commands.begin() + 2), (Bytes {0x13, 0x17}));
    EXPECT_EQ(Bytes(commands.begin() + 2, commands.end()), c.afterFirstBlock);
    for (const auto &req : sim->Requests()) {
        if (req.command == 0x16) {
            EXPECT_EQ(req.payload, Le32(1024)) << "back to the last good offset";
        }
    }
    EXPECT_EQ(FolderContents(local), std::set<std::string> {"f.bin"}) << "no temporary file is left";
    if (c.copies) {
        EXPECT_EQ(r.result, KV_COPY_DONE);
        EXPECT_EQ(r.bytes, 1500u);
        EXPECT_EQ(ReadLocalFile(local / "f.bin"), content);
    } else {
        EXPECT_EQ(r.result, KV_COPY_TRANSFER);
        // Only the first block counts as copied when the copy gives up.
        EXPECT_EQ(r.bytes, 1024u);
        EXPECT_EQ(GetLastLinkError(handle), 7) << "the error of the last failed command";
        EXPECT_EQ(ReadLocalFile(local / "f.bin"), old) << "an aborted copy keeps the old file";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CopyFromDeviceFaults, ::testing::ValuesIn(kFromDeviceCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// The same budget of failures holds for writing; after an abort the close is followed by 0x19 and
// the partial device file is gone, while a finished copy still ends with 0x1B for the file time.
const FaultCase kToDeviceCases[] = {
    {"OneFailedWrite", {kFailBlock, 1}, true, {0x18, 0x16, 0x18, 0x15, 0x1B}},
    {"FiveFailedWrites", {kFailBlock, 5}, true, {0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x15, 0x1B}},
    {"SixFailedWritesAbortAndDelete", {kFailBlock, -1}, false, {0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x15, 0x19}},
    {"FailedSeeksCountToo", {kStatus, 5}, true, {0x18, 0x16, 0x16, 0x16, 0x16, 0x16, 0x18, 0x15, 0x1B}},
    {"SixthFailureInASeekAborts", {kStatus, 6}, false, {0x18, 0x16, 0x16, 0x16, 0x16, 0x16, 0x15, 0x19}},
};

class CopyToDeviceFaults : public Copy, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CopyToDeviceFaults, RepositionsAndRetriesOrGivesUpDeletingThePartialFile)
{
    const FaultCase &c = GetParam();
    const Bytes content = Pattern(1500);
    WriteLocalFile(local / "up.bin", content);
    bool injected = false;
    const KVCopyOutcome r = ToDevice(handle, local / "up.bin", "up.bin", [&](unsigned long long) {
        if (!injected)
            sim->InjectFault(c.fault);
        injected = true;
        return true;
    });
    sim->ClearFaults();

    auto commands = CommandsSent();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(Bytes(commands.begin(), commands.begin() + 2), (Bytes {0x14, 0x18}));
    EXPECT_EQ(Bytes(commands.begin() + 2, commands.end()), c.afterFirstBlock);
    for (const auto &req : sim->Requests()) {
        if (req.command == 0x16) {
            EXPECT_EQ(req.payload, Le32(1024)) << "back to the last good offset";
        }
    }
    if (c.copies) {
        EXPECT_EQ(r.result, KV_COPY_DONE);
        EXPECT_EQ(ReadLocalFile(root / "up.bin"), content);
    } else {
        EXPECT_EQ(r.result, KV_COPY_TRANSFER);
        EXPECT_EQ(GetLastLinkError(handle), 7);
        EXPECT_FALSE(fs::exists(root / "up.bin")) << "the partial device file is deleted";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CopyToDeviceFaults, ::testing::ValuesIn(kToDeviceCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// ---- What a failed copy leaves behind --------------------------------------------

TEST_F(Copy, FromDeviceThatCannotOpenTheDeviceFileKeepsTheLocalFile)
{
    const Bytes old = {'k', 'e', 'e', 'p'};
    WriteLocalFile(local / "f.bin", old);
    // The device file is missing, so only the open request goes out and the local file is never
    // touched.
    EXPECT_EQ(CopyFileFromDevice(handle, "missing.bin", (local / "f.bin").c_str()), -1);
    EXPECT_EQ(GetLastLinkError(handle), 0x21);
    EXPECT_EQ(CommandsSent(), Bytes {0x13}) << "nothing to close";
    // Without a link at all.
    EXPECT_EQ(CopyFileFromDevice(987654, "f.bin", (local / "f.bin").c_str()), -1);
    EXPECT_EQ(ReadLocalFile(local / "f.bin"), old);
    EXPECT_EQ(FolderContents(local), std::set<std::string> {"f.bin"});
}

TEST_F(Copy, FromDeviceIntoAnUncreatableFileSendsNothing)
{
    PutDeviceFile("f.bin", 10);
    const auto goOn = [](unsigned long long) { return true; };
    // The missing parent folder makes the local file impossible to create, and system_error
    // reports ENOENT.
    KVCopyOutcome r = FromDevice(handle, "f.bin", local / "no-folder" / "f.bin", goOn);
    EXPECT_EQ(r.result, KV_COPY_LOCAL_FILE);
    EXPECT_EQ(r.system_error, ENOENT);
    fs::create_directories(local / "dir");
    // A folder as target fails with EISDIR, and the folder stays as it was.
    r = FromDevice(handle, "f.bin", local / "dir", goOn);
    EXPECT_EQ(r.result, KV_COPY_LOCAL_FILE);
    EXPECT_EQ(r.system_error, EISDIR);
    EXPECT_TRUE(fs::is_directory(local / "dir"));
    // The local target is checked before any command goes to the device.
    EXPECT_TRUE(CommandsSent().empty());
}

TEST_F(Copy, FromDeviceReplacesTheFileBehindALinkAndKeepsItsMode)
{
    const Bytes content = PutDeviceFile("f.bin", 1500);
    fs::create_directories(local / "real");
    WriteLocalFile(local / "real" / "f.bin", {'o', 'l', 'd'});
    ASSERT_EQ(::chmod((local / "real" / "f.bin").c_str(), 0640), 0);
    // A relative link target resolves from the link's own folder, here local.
    fs::create_symlink("real/f.bin", local / "link.bin");

    ASSERT_EQ(CopyFileFromDevice(handle, "f.bin", (local / "link.bin").c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(local / "link.bin"));
    EXPECT_EQ(ReadLocalFile(local / "real" / "f.bin"), content);
    struct stat st {};
    ASSERT_EQ(::stat((local / "real" / "f.bin").c_str(), &st), 0);
    // Masks the permission bits, set-id and sticky bits included, so the file type bits stay out
    // of the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left in the folder where the real file lives.
    EXPECT_EQ(FolderContents(local / "real"), std::set<std::string> {"f.bin"});
}

TEST_F(Copy, FromDeviceWritesIntoAFifoOrADeviceNodeInPlace)
{
    const Bytes content = PutDeviceFile("f.bin", 1500);
    const fs::path fifo = local / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there first; the file fits the pipe's buffer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(CopyFileFromDevice(handle, "f.bin", fifo.c_str()), 0);
    Bytes received(4096);
    // The copy has finished writing, so one read gets everything; -1 on an empty pipe is clamped
    // to 0 by the resize below, so the comparison fails instead of resizing to a huge size.
    const ssize_t n = ::read(reader, received.data(), received.size());
    ::close(reader);
    received.resize(size_t(std::max<ssize_t>(n, 0)));
    EXPECT_EQ(received, content);
    // The FIFO is written in place, not replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(fifo));

    const fs::path nullDevice = local / "nulldev";
    // Major 1, minor 3 is the null device on Linux; creating the node needs privileges the test
    // may lack.
    if (::mknod(nullDevice.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (needs root)";
    EXPECT_EQ(CopyFileFromDevice(handle, "f.bin", nullDevice.c_str()), 0);
    EXPECT_TRUE(fs::is_character_file(nullDevice));
    // No temporary file or renamed node is left beside the special files.
    EXPECT_EQ(FolderContents(local), (std::set<std::string> {"fifo", "nulldev"}));
}

TEST_F(Copy, CancelledCopiesCleanUpOnBothSides)
{
    PutDeviceFile("f.bin", 3000);
    WriteLocalFile(local / "f.bin", {'o', 'l', 'd'});
    // Returning false at the first progress report stops each copy after its first block.
    const auto stopAfterFirst = [](unsigned long long) { return false; };
    EXPECT_EQ(FromDevice(handle, "f.bin", local / "f.bin", stopAfterFirst).result, KV_COPY_STOPPED);
    EXPECT_EQ(CommandsSent(), (Bytes {0x13, 0x17, 0x15}));
    EXPECT_EQ(ReadLocalFile(local / "f.bin"), (Bytes {'o', 'l', 'd'}));
    EXPECT_EQ(FolderContents(local), std::set<std::string> {"f.bin"});

    // Clears the record, so the upload's command sequence is checked on its own.
    sim->ClearRequests();
    WriteLocalFile(local / "up.bin", Pattern(3000));
    EXPECT_EQ(ToDevice(handle, local / "up.bin", "up.bin", stopAfterFirst).result, KV_COPY_STOPPED);
    // The upload stops after one block, closes and then sends 0x19, after which the device file is
    // absent.
    EXPECT_EQ(CommandsSent(), (Bytes {0x14, 0x18, 0x15, 0x19}));
    EXPECT_FALSE(fs::exists(root / "up.bin"));
}

TEST_F(Copy, ToDeviceStartsNothingWithoutALocalFileOrADeviceFolder)
{
    const auto goOn = [](unsigned long long) { return true; };
    KVCopyOutcome r = ToDevice(handle, local / "missing.bin", "x.bin", goOn);
    EXPECT_EQ(r.result, KV_COPY_LOCAL_FILE);
    EXPECT_EQ(r.system_error, ENOENT);
    r = ToDevice(handle, local, "x.bin", goOn);
    EXPECT_EQ(r.result, KV_COPY_LOCAL_FILE) << "a folder is no file";
    EXPECT_EQ(r.system_error, EISDIR);
    EXPECT_TRUE(CommandsSent().empty());

    WriteLocalFile(local / "up.bin", Pattern(10));
    // The local file now exists, so the copy reaches the device, whose open fails for the folder
    // that does not exist.
    EXPECT_EQ(ToDevice(handle, local / "up.bin", "/NoSuchFolder/x.bin", goOn).result, KV_COPY_DEVICE_OPEN);
    // Only the open request went out.
    EXPECT_EQ(CommandsSent(), Bytes {0x14}) << "nothing to close or delete";
    EXPECT_EQ(GetLastLinkError(handle), 0x21);
}

}  // namespace
