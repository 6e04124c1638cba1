// The simulated device's protocol engine, fed request frames directly.

#include "ClockText.h"
#include "DeviceSimulator.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>

namespace {

using namespace simtest;
namespace st = kvsim::status;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Little-endian, for example 300 gives 2C 01 00 00, the same bytes the seek test uses by hand.
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// For example 1024 gives 00 04, as in the request log test.
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// "first\0second"
Bytes TwoTexts(std::string_view first, std::string_view second) {
  // The NUL byte separates the two texts for rename (0x1A) and set time (0x1B). Without it, rename
  // answers kBadArgument.
  Bytes b = ToBytes(first);
  b.push_back(0);
  const Bytes rest = ToBytes(second);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Payload of 0xF9: the marker byte, then the date-time text.
Bytes ClockPayload(std::string_view text) {
  // The buffer is one byte longer than the text. Its first byte keeps the 0x01 marker and the text
  // is copied in after it.
  Bytes b(text.size() + 1, 0x01);
  std::copy(text.begin(), text.end(), b.begin() + 1);
  return b;
}

// Sets both access and modification time to t, with no fraction of a second.
void SetMtime(const fs::path& p, std::time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::time_t Mtime(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

// tm_isdst = -1 lets mktime decide daylight saving itself, so a date on either side of a switch
// gives the matching local time.
std::time_t LocalTime(int day, int month, int year, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Reads the 20-byte clock answer the way the explorer does.
std::optional<std::time_t> ClockAnswerTime(const Bytes& answer) {
  // The answer is a weekday byte followed by "DD.MM.YYYY HH:MM:SS", which is 1 + 19 = 20 bytes.
  // The separators are checked at 3, 6, 11, 14 and 17, and the fields are read from 1, 4, 7, 12,
  // 15 and 18.
  const std::string text = ToText(answer);
  if (text.size() != 20 || text[3] != '.' || text[6] != '.' || text[11] != ' ' ||
      text[14] != ':' || text[17] != ':') {
    return std::nullopt;
  }
  auto num = [&text](size_t pos, size_t len) { return std::stoi(text.substr(pos, len)); };
  return LocalTime(num(1, 2), num(4, 2), num(7, 4), num(12, 2), num(15, 2), num(18, 2));
}

// ---- Framing ------------------------------------------------------------------------

class FramingTest : public SimulatorFixture {};

TEST_F(FramingTest, IdentAnswerHasTheFrameLayout) {
  // The request is start 0x02, address 1, command 0xF0, length 0 and checksum 0xF1. The checksum
  // is the XOR of every byte after the start byte: 0x01 ^ 0xF0 ^ 0x00 = 0xF1.
  const Bytes raw = Sim().Feed(Bytes{0x02, 0x01, 0xF0, 0x00, 0xF1}, Tick()).Bytes();
  Bytes expected = {0x02, 0x01, 0x00, 17};
  const std::string ident = "KV-LF/HF Sim 2.05";
  expected.insert(expected.end(), ident.begin(), ident.end());
  uint8_t chk = 0;
  // The checksum starts at index 1, so the start byte stays out of it.
  for (size_t i = 1; i < expected.size(); ++i) chk ^= expected[i];
  expected.push_back(chk);
  EXPECT_EQ(raw, expected);
}

// Payloads over 255 bytes use the long form: start byte 0x01 and a two-byte little-endian length.
// Reading 300 bytes gives 1+1+1+2+300+1 = 306 bytes with a length of 2C 01. Reading 255 bytes
// still uses the short form: 1+1+1+1+255+1 = 260 bytes.
TEST_F(FramingTest, PayloadsAbove255BytesUseTheLongFormBothWays) {
  std::string content(700, '\0');
  // i*7 wraps around in a char, so the content spans all byte values, including zeros.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_EQ(Call(0x14, "big.bin").status, st::kOk);
  ASSERT_EQ(Call(0x18, ToBytes(content)).status, st::kOk);  // long-form request
  ASSERT_EQ(Call(0x15).status, st::kOk);
  EXPECT_EQ(ReadFile(root_ / "big.bin"), content);

  ASSERT_EQ(Call(0x13, "big.bin").status, st::kOk);
  const Bytes raw = Sim().Feed(RequestFrame(0x17, Le16(300)), Tick()).Bytes();
  ASSERT_EQ(raw.size(), 306u);
  EXPECT_EQ(raw[0], 0x01);
  EXPECT_EQ(raw[3], 0x2C);
  EXPECT_EQ(raw[4], 0x01);
  const auto response = DecodeResponse(raw);
  ASSERT_TRUE(response);
  EXPECT_EQ(ToText(response->payload), content.substr(0, 300));

  // 255 bytes still fit the short form.
  const Bytes short_raw = Sim().Feed(RequestFrame(0x17, Le16(255)), Tick()).Bytes();
  EXPECT_EQ(short_raw[0], 0x02);
  EXPECT_EQ(short_raw.size(), 260u);
}

// A frame for address 2 and a frame with one checksum bit flipped both get no answer and no
// effect, and neither shows up in the request log.
TEST_F(FramingTest, FramesForOtherAddressesOrWithBadChecksumAreIgnored) {
  EXPECT_TRUE(Sim().Feed(RequestFrame(0xF0, {}, 2), Tick()).chunks.empty());
  Bytes corrupt = RequestFrame(0x14, ToBytes("corrupt.txt"));
  corrupt.back() ^= 0x01;
  EXPECT_TRUE(Sim().Feed(corrupt, Tick()).chunks.empty());
  EXPECT_FALSE(fs::exists(root_ / "corrupt.txt"));
  EXPECT_TRUE(Sim().Requests().empty());
  EXPECT_EQ(Call(0xF0).status, st::kOk);  // the reader is back in step
}

// Stray bytes before a frame, including 0xF1 and 0x03, are skipped until a real frame begins.
TEST_F(FramingTest, GarbageBeforeAFrameIsSkipped) {
  Bytes input = {0x00, 0xFF, 0x55, 0xF1, 0x03};
  const Bytes frame = RequestFrame(0xF0);
  input.insert(input.end(), frame.begin(), frame.end());
  const auto response = DecodeResponse(Sim().Feed(input, Tick()).Bytes());
  ASSERT_TRUE(response);
  EXPECT_EQ(ToText(response->payload), "KV-LF/HF Sim 2.05");
}

// Fed one byte at a time, the frame still gets exactly one answer. Two frames in one feed get two
// answers back to back. The first answer is 7 bytes: 0xF7 returns a two-byte word, and 4 header
// bytes + 2 + 1 checksum = 7.
TEST_F(FramingTest, FrameInSingleBytesAndTwoFramesInOneFeed) {
  const Bytes frame = RequestFrame(0x11, ToBytes("/Log"));
  Bytes out;
  for (uint8_t b : frame) {
    const Bytes part = Sim().Feed(&b, 1, Tick()).Bytes();
    out.insert(out.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(DecodeResponse(out));

  Bytes two = RequestFrame(0xF7);
  const Bytes second = RequestFrame(0xD3);
  two.insert(two.end(), second.begin(), second.end());
  const Bytes raw = Sim().Feed(two, Tick()).Bytes();
  const size_t first_length = FrameLength(raw);
  ASSERT_EQ(first_length, 7u);
  EXPECT_TRUE(DecodeResponse(Bytes(raw.begin(), raw.begin() + 7)));
  EXPECT_TRUE(DecodeResponse(Bytes(raw.begin() + 7, raw.end())));
}

TEST_F(FramingTest, StalePartialFrameIsDroppedWhenNewBytesCome) {
  const Bytes frame = RequestFrame(0xF0);
  // A continuation within the stale time completes the frame.
  Sim().Feed(frame.data(), 3, Tick());
  // Here the remaining 2 bytes arrive 150 ms later, within the stale time, and complete the frame.
  EXPECT_TRUE(DecodeResponse(Sim().Feed(frame.data() + 3, 2, Tick(milliseconds(150))).Bytes()));
  // After more than 200 ms the old bytes are gone and the new frame stands alone; without
  // that it would be swallowed as the old frame's payload.
  const Bytes partial = {0x02, 0x01, 0x19, 0x09};
  Sim().Feed(partial, Tick());
  EXPECT_TRUE(DecodeResponse(Sim().Feed(frame, Tick(milliseconds(250))).Bytes()));
}

// The device listens on address 7 instead of the default 1.
class AddressedFramingTest : public SimulatorFixture {
  kvsim::SimConfig MakeConfig() const override {
    kvsim::SimConfig config{root_.string()};
    config.address = 7;
    return config;
  }
};

TEST_F(AddressedFramingTest, AnswersOnlyItsOwnAddress) {
  EXPECT_TRUE(Sim().Feed(RequestFrame(0xF0, {}, 1), Tick()).chunks.empty());
  const auto response = DecodeResponse(Sim().Feed(RequestFrame(0xF0, {}, 7), Tick()).Bytes());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->address, 7);
}

// An ident must be 2 to 29 bytes. The constructor throws std::invalid_argument outside that range,
// and SetIdent returns false and keeps the old ident.
TEST(DeviceSimulatorConfig, RejectsIdentsOutside2To29Bytes) {
  EXPECT_THROW(kvsim::DeviceSimulator(kvsim::SimConfig{"", "K"}), std::invalid_argument);
  EXPECT_THROW(kvsim::DeviceSimulator(kvsim::SimConfig{"", std::string(30, 'K')}),
               std::invalid_argument);
  kvsim::DeviceSimulator sim(kvsim::SimConfig{"", std::string(29, 'K')});
  EXPECT_FALSE(sim.SetIdent("K"));
  EXPECT_TRUE(sim.SetIdent("KV-HF"));
  EXPECT_EQ(sim.Ident(), "KV-HF");
}

// Fixed seed 4711, so every run feeds the same 3000 rounds. Each round is up to 299 random bytes.
// Every even round also gets a valid frame for a known command at a random place. Each chunk of
// output must be non-empty, and at the end the device must still answer its ident.
TEST_F(FramingTest, RandomInputNeverBreaksTheDevice) {
  std::mt19937 rng(4711);
  auto byte = [&rng] { return static_cast<uint8_t>(rng()); };
  const uint8_t commands[] = {0xF0, 0xF2, 0xF7, 0xF8, 0xF9, 0xFA, 0x11, 0x12, 0x13, 0x14,
                              0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x80, 0x21,
                              0x22, 0x23, 0x24, 0x25, 0xD0, 0xD3, 0xD6, 0xDA, 0x42};
  for (int round = 0; round < 3000; ++round) {
    Bytes input(rng() % 300);
    for (auto& b : input) b = byte();
    if (round % 2 == 0) {
      // Well-formed frames with random payloads reach every command's argument checks.
      Bytes payload(rng() % 12);
      for (auto& b : payload) b = byte();
      const Bytes frame = RequestFrame(commands[rng() % std::size(commands)], payload);
      // The insert position ranges from 0 to size inclusive, so the frame may also come first or
      // last.
      input.insert(input.begin() + static_cast<long>(rng() % (input.size() + 1)), frame.begin(),
                   frame.end());
    }
    const auto result = Sim().Feed(input, Tick(milliseconds(rng() % 300)));
    for (const auto& chunk : result.chunks) EXPECT_FALSE(chunk.bytes.empty());
  }
  // Waiting 500 ms lets any partial frame left by the last round go stale, so the final ident
  // request starts clean.
  Tick(milliseconds(500));
  EXPECT_EQ(ToText(Call(0xF0).payload), "KV-LF/HF Sim 2.05");
}

// ---- Folder listing -----------------------------------------------------------------

class ListingTest : public SimulatorFixture {};

// Entries are "name;size;DD.MM.YYYY;HH:MM:SS" in local time. Folders are skipped and the list is
// sorted by name, and a finished listing keeps answering "". The 77-character name gives 77 + 22 =
// 99 bytes and is listed; the 78-character name would need 100 bytes and is left out.
TEST_F(ListingTest, ListsRegularFilesSortedWithSizeAndLocalTime) {
  const std::time_t t = LocalTime(5, 3, 2024, 14, 7, 9);
  const std::string fits(77, 'x');       // entry of 99 bytes
  const std::string too_long(78, 'y');   // entry of 100 bytes
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"b.txt", "abc"}, {"A.bin", ""}, {fits, ""}, {too_long, ""}}) {
    WriteFile(root_ / name, content);
    SetMtime(root_ / name, t);
  }
  fs::create_directory(root_ / "Sub");

  ASSERT_EQ(Call(0x11, "").status, st::kOk);
  std::vector<std::string> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(ToText(Call(0x12).payload));
  EXPECT_EQ(entries, (std::vector<std::string>{"A.bin;0;05.03.2024;14:07:09",
                                               "b.txt;3;05.03.2024;14:07:09",
                                               fits + ";0;05.03.2024;14:07:09", "", "", ""}));
}

struct ListingPathCase {
  const char* name;
  const char* path;
  uint8_t status;
  friend void PrintTo(const ListingPathCase& c, std::ostream* os) { *os << c.name; }
};

class ListingPathTest : public SimulatorFixture,
                        public ::testing::WithParamInterface<ListingPathCase> {};

// Root, leading and trailing slashes and a relative name are all accepted. Only the listings of
// Log expect one.log first. A missing folder or a file gets kNotFound, and any path that climbs
// above the root gets kBadArgument.
TEST_P(ListingPathTest, OpensTheNamedFolder) {
  WriteFile(root_ / "Log" / "one.log", "1");
  const auto& c = GetParam();
  EXPECT_EQ(Call(0x11, c.path).status, c.status);
  const std::string first = ToText(Call(0x12).payload);
  if (c.status == st::kOk && std::string_view(c.path).find("Log") != std::string_view::npos) {
    EXPECT_EQ(first.substr(0, 8), "one.log;");
  } else {
    EXPECT_EQ(first, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ListingPathTest,
    ::testing::Values(ListingPathCase{"Root", "", st::kOk},
                      ListingPathCase{"RootSlash", "/", st::kOk},
                      ListingPathCase{"Log", "/Log", st::kOk},
                      ListingPathCase{"LogSlash", "/Log/", st::kOk},
                      ListingPathCase{"LogRelative", "Log", st::kOk},
                      ListingPathCase{"Setup", "/Setup/", st::kOk},
                      ListingPathCase{"Missing", "/Nope", st::kNotFound},
                      ListingPathCase{"AFile", "/Log/one.log", st::kNotFound},
                      ListingPathCase{"Parent", "/..", st::kBadArgument},
                      ListingPathCase{"ParentOfLog", "/Log/../..", st::kBadArgument}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files --------------------------------------------------------------------------

class FileTest : public SimulatorFixture {};

// 0x14 creates a file, each 0x18 appends and 0x15 closes. 0x13 opens for reading, 0x17 reads at
// most the Le16 count and 0x16 seeks to a Le32 offset. Reading at the end answers kOk with no
// data. Seeking to 11, the length of "hello world", is valid, but 12 is not.
TEST_F(FileTest, WriteReadAndSeek) {
  ASSERT_EQ(Call(0x14, "/Log/new.log").status, st::kOk);
  EXPECT_EQ(Call(0x18, "hello ").status, st::kOk);
  EXPECT_EQ(Call(0x18, "world").status, st::kOk);
  EXPECT_EQ(Call(0x15).status, st::kOk);
  EXPECT_EQ(ReadFile(root_ / "Log" / "new.log"), "hello world");

  ASSERT_EQ(Call(0x13, "/Log/new.log").status, st::kOk);
  EXPECT_EQ(ToText(Call(0x17, Le16(5)).payload), "hello");
  EXPECT_EQ(Call(0x16, Le32(6)).status, st::kOk);
  EXPECT_EQ(ToText(Call(0x17, Le16(1024)).payload), "world");
  const Response at_end = Call(0x17, Le16(1024));
  EXPECT_EQ(at_end.status, st::kOk);
  EXPECT_TRUE(at_end.payload.empty());
  EXPECT_EQ(Call(0x16, Le32(11)).status, st::kOk);  // the end itself is a valid position
  EXPECT_EQ(Call(0x16, Le32(12)).status, st::kBadArgument);
  // A file opened with 0x13 is read-only for 0x18.
  EXPECT_EQ(Call(0x18, "x").status, st::kReadOnly);
  EXPECT_EQ(Call(0x15).status, st::kOk);

  // After the close, read, write and seek all answer kNoOpenFile.
  EXPECT_EQ(Call(0x17, Le16(10)).status, st::kNoOpenFile);
  EXPECT_EQ(Call(0x18, "x").status, st::kNoOpenFile);
  EXPECT_EQ(Call(0x16, Le32(0)).status, st::kNoOpenFile);
  EXPECT_EQ(Call(0x15).status, st::kOk);  // closing with nothing open is fine
  EXPECT_EQ(ReadFile(root_ / "Log" / "new.log"), "hello world");
}

TEST_F(FileTest, SeekOffsetIsLittleEndianAndWriteTruncates) {
  std::string content(400, 'a');
  content[300] = 'Z';
  WriteFile(root_ / "data.bin", content);
  ASSERT_EQ(Call(0x13, "data.bin").status, st::kOk);
  // 2C 01 00 00 is offset 300, where the 'Z' was placed.
  ASSERT_EQ(Call(0x16, Bytes{0x2C, 0x01, 0x00, 0x00}).status, st::kOk);
  EXPECT_EQ(ToText(Call(0x17, Le16(2)).payload), "Za");

  ASSERT_EQ(Call(0x14, "data.bin").status, st::kOk);  // also closes the read file
  EXPECT_EQ(Call(0x15).status, st::kOk);
  EXPECT_EQ(ReadFile(root_ / "data.bin"), "");
}

// Opening a folder for reading, and creating with an empty name or a name ending in '/', give
// kBadArgument. A missing parent folder gives kNotFound and is not created.
TEST_F(FileTest, OpenFailures) {
  EXPECT_EQ(Call(0x13, "/Log/missing.log").status, st::kNotFound);
  EXPECT_EQ(Call(0x13, "/Log").status, st::kBadArgument);
  EXPECT_EQ(Call(0x14, "/Nofolder/new.txt").status, st::kNotFound);
  EXPECT_EQ(Call(0x14, "/Log/").status, st::kBadArgument);
  EXPECT_EQ(Call(0x14, "").status, st::kBadArgument);
  EXPECT_FALSE(fs::exists(root_ / "Nofolder"));
}

// Rename moves files across folders but refuses an existing target with kExists, leaving that
// target untouched. Set time takes "DD.MM.YYYY HH:MM:SS" and refuses "1.2.2023 4:05". Delete
// refuses a folder with kBadArgument and leaves it in place.
TEST_F(FileTest, RenameDeleteAndSetTime) {
  WriteFile(root_ / "a.txt", "A");
  WriteFile(root_ / "Setup" / "taken.ini", "T");

  EXPECT_EQ(Call(0x1A, TwoTexts("a.txt", "/Setup/b.ini")).status, st::kOk);
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
  EXPECT_EQ(ReadFile(root_ / "Setup" / "b.ini"), "A");
  EXPECT_EQ(Call(0x1A, TwoTexts("/Setup/b.ini", "/Setup/taken.ini")).status, st::kExists);
  EXPECT_EQ(ReadFile(root_ / "Setup" / "taken.ini"), "T");
  EXPECT_EQ(Call(0x1A, TwoTexts("gone.txt", "x.txt")).status, st::kNotFound);
  EXPECT_EQ(Call(0x1A, "/Setup/b.ini").status, st::kBadArgument);  // no NUL separator

  EXPECT_EQ(Call(0x1B, TwoTexts("/Setup/b.ini", "01.02.2023 04:05:06")).status, st::kOk);
  EXPECT_EQ(Mtime(root_ / "Setup" / "b.ini"), LocalTime(1, 2, 2023, 4, 5, 6));
  EXPECT_EQ(Call(0x1B, TwoTexts("/Setup/b.ini", "1.2.2023 4:05")).status, st::kBadArgument);
  EXPECT_EQ(Call(0x1B, TwoTexts("/Setup/nope.ini", "01.02.2023 04:05:06")).status,
            st::kNotFound);

  EXPECT_EQ(Call(0x19, "/Setup/b.ini").status, st::kOk);
  EXPECT_FALSE(fs::exists(root_ / "Setup" / "b.ini"));
  EXPECT_EQ(Call(0x19, "/Setup/b.ini").status, st::kNotFound);
  EXPECT_EQ(Call(0x19, "/Setup").status, st::kBadArgument);
  EXPECT_TRUE(fs::is_directory(root_ / "Setup"));
}

// Names that would reach outside the root folder must be refused by every file command,
// and nothing outside may change.
class PathEscapeTest : public SimulatorFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  // Builds a folder beside the root holding outside.txt, a directory link "escape" from the root
  // to it, a dangling link "dangling.txt" whose target lies in that folder, and Tags.csv as a
  // rename source.
  PathEscapeTest() {
    fs::create_directories(temp_.path() / "outside");
    WriteFile(temp_.path() / "outside" / "outside.txt", "secret");
    fs::create_directory_symlink(temp_.path() / "outside", root_ / "escape");
    fs::create_symlink(temp_.path() / "outside" / "created.txt", root_ / "dangling.txt");
    WriteFile(root_ / "Tags.csv", "tags");
  }
};

TEST_P(PathEscapeTest, EveryFileCommandRefusesIt) {
  const std::string name = GetParam();
  EXPECT_NE(Call(0x13, name).status, st::kOk);
  EXPECT_NE(Call(0x14, name).status, st::kOk);
  // After the refused 0x14 no file may be open for writing, so this write must not succeed either.
  EXPECT_NE(Call(0x18, "overwritten").status, st::kOk);
  EXPECT_NE(Call(0x19, name).status, st::kOk);
  EXPECT_NE(Call(0x1A, TwoTexts("Tags.csv", name)).status, st::kOk);
  EXPECT_NE(Call(0x1A, TwoTexts(name, "stolen.txt")).status, st::kOk);
  EXPECT_NE(Call(0x1B, TwoTexts(name, "01.01.2001 01:01:01")).status, st::kOk);
  EXPECT_NE(Call(0x1C, name).status, st::kOk);

  EXPECT_EQ(ReadFile(temp_.path() / "outside" / "outside.txt"), "secret");
  EXPECT_FALSE(fs::exists(temp_.path() / "outside" / "created.txt"));
  EXPECT_FALSE(fs::exists(root_ / "stolen.txt"));
  // set time must not reach the file outside either.
  EXPECT_NE(Mtime(temp_.path() / "outside" / "outside.txt"), LocalTime(1, 1, 2001, 1, 1, 1));
  EXPECT_EQ(ReadFile(root_ / "Tags.csv"), "tags");
}

// The names cover ".." steps with and without a leading slash, climbing from a subfolder, a
// directory link, and a dangling link.
INSTANTIATE_TEST_SUITE_P(Names, PathEscapeTest,
                         ::testing::Values("../outside/outside.txt", "/../outside/outside.txt",
                                           "/Log/../../outside/outside.txt", "..",
                                           "/escape/outside.txt", "escape/created.txt",
                                           "dangling.txt"));

// ---- Clock --------------------------------------------------------------------------

class ClockTest : public SimulatorFixture {};

TEST_F(ClockTest, ReadsLocalTimeWithWeekday) {
  // The payload must be exactly the marker 0x01; other payloads are refused.
  const Response r = Call(0xFA, Bytes{0x01});
  ASSERT_EQ(r.status, st::kOk);
  ASSERT_EQ(r.payload.size(), 20u);
  const auto t = ClockAnswerTime(r.payload);
  ASSERT_TRUE(t) << ToText(r.payload);
  // Allows 2 s between the device reading its clock and this check.
  EXPECT_LE(std::abs(*t - std::time(nullptr)), 2);
  std::tm tm{};
  localtime_r(&*t, &tm);
  // The first byte is the weekday as counted by tm_wday, 0 to 6 from Sunday.
  EXPECT_EQ(r.payload[0], tm.tm_wday);
}

TEST_F(ClockTest, SetClockMovesTheDeviceTime) {
  ASSERT_EQ(Call(0xF9, ClockPayload("01.02.2030 10:20:30")).status, st::kOk);
  const auto t = ClockAnswerTime(Call(0xFA, Bytes{0x01}).payload);
  ASSERT_TRUE(t);
  EXPECT_LE(std::abs(*t - LocalTime(1, 2, 2030, 10, 20, 30)), 2);
  // Single digits as a hand-typed text would have them are read too.
  EXPECT_EQ(Call(0xF9, ClockPayload("1.2.2030 9:05:00")).status, st::kOk);
}

TEST_F(ClockTest, MalformedClockRequestsChangeNothing) {
  // The bad payloads are an impossible date, wrong separators, month 13, hour 24, a trailing
  // character, the marker alone, text without a marker, and an empty payload. Each is refused, and
  // the offset must still be 0 afterwards.
  for (const Bytes& payload :
       {ClockPayload("31.02.2030 10:00:00"), ClockPayload("01/02/2030 10:00:00"),
        ClockPayload("01.13.2030 10:00:00"), ClockPayload("01.02.2030 24:00:00"),
        ClockPayload("01.02.2030 10:00:00x"), Bytes{0x01}, ToBytes("01.02.2030 10:00:00"),
        Bytes{}}) {
    SCOPED_TRACE(ToText(payload));
    EXPECT_EQ(Call(0xF9, payload).status, st::kBadArgument);
  }
  EXPECT_EQ(Sim().ClockOffset(), 0);
  EXPECT_EQ(Call(0xFA, Bytes{}).status, st::kBadArgument);
  EXPECT_EQ(Call(0xFA, Bytes{0x02}).status, st::kBadArgument);
}

class OffsetClockTest : public SimulatorFixture {
  kvsim::SimConfig MakeConfig() const override {
    kvsim::SimConfig config{root_.string()};
    // A -7200 s offset puts the device clock two hours behind the host.
    config.clock_offset_s = -7200;
    return config;
  }
};

TEST_F(OffsetClockTest, ConfiguredOffsetShowsInTheAnswer) {
  const auto t = ClockAnswerTime(Call(0xFA, Bytes{0x01}).payload);
  ASSERT_TRUE(t);
  EXPECT_LE(std::abs(*t - (std::time(nullptr) - 7200)), 2);
}

// ---- Keys ---------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  Bytes payload;
  bool stored;
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyTest : public SimulatorFixture, public ::testing::WithParamInterface<KeyCase> {};

// Key payload: a number byte, then exactly 4 or 6 key bytes. A stored key is listed in Keys() and
// passed once to the listener. A refused key reaches neither.
TEST_P(KeyTest, StoresFourOrSixKeyBytes) {
  const auto& c = GetParam();
  std::vector<kvsim::StoredKey> heard;
  Sim().SetKeyListener([&heard](const kvsim::StoredKey& key) { heard.push_back(key); });
  EXPECT_EQ(Call(0x80, c.payload).status, c.stored ? st::kOk : st::kBadArgument);
  const auto keys = Sim().Keys();
  if (c.stored) {
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].number, c.payload[0]);
    EXPECT_EQ(keys[0].bytes, Bytes(c.payload.begin() + 1, c.payload.end()));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].bytes, keys[0].bytes);
  } else {
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(heard.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KeyTest,
    ::testing::Values(KeyCase{"Lf", {3, 0x78, 0x56, 0x34, 0x12}, true},
                      KeyCase{"Hf", {200, 1, 2, 3, 4, 5, 6}, true},
                      KeyCase{"NumberOnly", {3}, false},
                      KeyCase{"FiveBytes", {3, 1, 2, 3, 4, 5}, false},
                      KeyCase{"EightBytes", {3, 1, 2, 3, 4, 5, 6, 7, 8}, false},
                      KeyCase{"Empty", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Other commands -----------------------------------------------------------------

struct CommandCase {
  const char* name;
  uint8_t command;
  Bytes payload;
  uint8_t status;
  // Only the -1 case checks that the answer is non-empty; other values must match the payload size
  // exactly.
  int answer_size;  // -1: any non-empty answer
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class CommandTableTest : public SimulatorFixture,
                         public ::testing::WithParamInterface<CommandCase> {};

// Commands without their own test. Unknown codes answer kUnknownCommand with an empty payload.
// 0x24 answers 5 or 15 bytes by type, and 0x25 refuses a payload length that does not fit its
// type.
TEST_P(CommandTableTest, Answers) {
  const auto& c = GetParam();
  const Response r = Call(c.command, c.payload);
  EXPECT_EQ(r.status, c.status);
  if (c.answer_size < 0) {
    EXPECT_FALSE(r.payload.empty());
  } else {
    EXPECT_EQ(r.payload.size(), static_cast<size_t>(c.answer_size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CommandTableTest,
    ::testing::Values(
        CommandCase{"F2", 0xF2, {1}, st::kOk, 0}, CommandCase{"F4", 0xF4, {}, st::kOk, 0},
        CommandCase{"F7Word", 0xF7, {}, st::kOk, 2}, CommandCase{"F8", 0xF8, {}, st::kOk, -1},
        CommandCase{"C21", 0x21, {1, 2}, st::kOk, -1},
        CommandCase{"C22Count", 0x22, {0, 1, 2, 12}, st::kOk, 12},
        CommandCase{"C23", 0x23, {0, 1, 2, 9, 9}, st::kOk, 0},
        CommandCase{"C24Type01", 0x24, {0x01}, st::kOk, 5},
        CommandCase{"C24Type10", 0x24, {0x10}, st::kOk, 15},
        CommandCase{"C24Type12", 0x24, {0x12}, st::kOk, 15},
        CommandCase{"C24Type22", 0x24, {0x22}, st::kOk, 5},
        CommandCase{"C24Indexed", 0x24, {0x05, 0x34, 0x12}, st::kOk, -1},
        CommandCase{"C24UnknownType", 0x24, {0x77}, st::kBadArgument, 0},
        CommandCase{"C25Type13", 0x25, {1, 2, 0x13, 1, 2, 3, 4, 5}, st::kOk, 0},
        CommandCase{"C25WrongLength", 0x25, {1, 2, 0x11, 1, 2, 3, 4, 5}, st::kBadArgument, 0},
        CommandCase{"D0", 0xD0, {}, st::kOk, 0},
        CommandCase{"D1", 0xD1, {1, 2, 'a', 'b'}, st::kOk, 0},
        CommandCase{"D3", 0xD3, {}, st::kOk, 1}, CommandCase{"D3Byte", 0xD3, {4}, st::kOk, 1},
        CommandCase{"D4", 0xD4, {1, 0, 2, 0}, st::kOk, 0},
        CommandCase{"D6", 0xD6, {1, 2, 3}, st::kOk, 1},
        CommandCase{"D7", 0xD7, {1}, st::kOk, 0},
        CommandCase{"DA", 0xDA, {1, 2, 3, 1, 4, 5, 6}, st::kOk, 0},
        CommandCase{"Unknown30", 0x30, {}, st::kUnknownCommand, 0},
        CommandCase{"UnknownFF", 0xFF, {1, 2}, st::kUnknownCommand, 0},
        CommandCase{"Unknown1D", 0x1D, {}, st::kUnknownCommand, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTest, StoredDeviceValuesReadBack) {
  // Writes AA BB CC. Reading 3 bytes starting one position later returns BB, CC and 00 for the
  // byte never written.
  EXPECT_EQ(Call(0x23, {0x01, 0x00, 0xFE, 0xAA, 0xBB, 0xCC}).status, st::kOk);
  EXPECT_EQ(Call(0x22, {0x01, 0x00, 0xFF, 3}).payload, (Bytes{0xBB, 0xCC, 0x00}));
  // Five bytes stored with type 0x01 come back from 0x24 for the same type.
  EXPECT_EQ(Call(0x25, {0, 0, 0x01, 9, 8, 7, 6, 5}).status, st::kOk);
  EXPECT_EQ(Call(0x24, {0x01}).payload, (Bytes{9, 8, 7, 6, 5}));
  EXPECT_EQ(Call(0xD2, {0xFF}).status, st::kOk);
  EXPECT_EQ(Call(0xD3).payload, Bytes{0xFF});
}

// ---- Request log --------------------------------------------------------------------

class RequestLogTest : public SimulatorFixture {
  kvsim::SimConfig MakeConfig() const override {
    kvsim::SimConfig config{root_.string()};
    // Only the last 3 requests are kept.
    config.request_log_size = 3;
    return config;
  }
};

TEST_F(RequestLogTest, KeepsTheLastRequestsInWireOrder) {
  WriteFile(root_ / "f.txt", "data");
  Call(0xF0);
  Call(0x13, "f.txt");
  Call(0x17, Le16(1024));
  Call(0x15);
  // The oldest request, 0xF0, has been dropped. The 0x17 payload is Le16(1024) = 00 04.
  EXPECT_EQ(Sim().Requests(), (std::vector<kvsim::Request>{
                                  {0x13, ToBytes("f.txt")}, {0x17, {0x00, 0x04}}, {0x15, {}}}));
  Sim().ClearRequests();
  EXPECT_TRUE(Sim().Requests().empty());
}

}  // namespace
