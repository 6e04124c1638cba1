// Faults injected into the simulated device, and the firmware restart.

#include "DeviceSimulator.h"
#include "Faults.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;
using kvsim::FaultKind;
using kvsim::FaultSpec;
using kvsim::LineAction;
namespace st = kvsim::status;
namespace fs = std::filesystem;

// Send hands back the raw FeedResult, with its chunks and line action, for tests that look at the
// bytes or the action rather than a decoded answer. Each frame is fed together with the time from
// Tick().
class DeviceFaultTest : public SimulatorFixture {
 protected:
  kvsim::FeedResult Send(uint8_t command, const Bytes& payload = {}) {
    return Sim().Feed(RequestFrame(command, payload), Tick());
  }
  kvsim::FeedResult Send(uint8_t command, std::string_view text) {
    return Send(command, ToBytes(text));
  }
};

// The silence fault swallows only the first request: nothing is sent, the file is not created, and
// the same request sent again succeeds.
TEST_F(DeviceFaultTest, SilenceSwallowsTheRequestOnce) {
  Sim().InjectFault({FaultKind::Silence});
  const auto silent = Send(0x14, "quiet.txt");
  EXPECT_TRUE(silent.chunks.empty());
  EXPECT_EQ(silent.action, LineAction::None);
  EXPECT_FALSE(fs::exists(root_ / "quiet.txt"));
  EXPECT_EQ(Call(0x14, "quiet.txt").status, st::kOk);
  // The silenced request is in the log all the same: the PC did send it.
  EXPECT_EQ(Sim().Requests().size(), 2u);
}

// Garbage with count 1 and value 40 puts 40 bytes before the answer. None of them may be 0x01 or
// 0x02, the long and short frame start bytes, or a reader could lock onto a false frame.
TEST_F(DeviceFaultTest, GarbageComesBeforeTheAnswerWithoutFrameStartBytes) {
  Sim().InjectFault({FaultKind::Garbage, 1, 40});
  const Bytes raw = Send(0xF0).Bytes();
  ASSERT_GT(raw.size(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_NE(raw[i], 0x01);
    EXPECT_NE(raw[i], 0x02);
  }
  // Skipping exactly the 40 garbage bytes leaves a whole, valid frame.
  const auto response = DecodeResponse(Bytes(raw.begin() + 40, raw.end()));
  ASSERT_TRUE(response);
  EXPECT_EQ(ToText(response->payload), "KV-LF/HF Sim 2.05");
  EXPECT_TRUE(DecodeResponse(Send(0xF0).Bytes()));  // only once
}

// The ident answer is 22 bytes: start, address, status and length (4), 17 text bytes and 1
// checksum byte. Inverting all bits of the last byte makes the frame valid again, so the fault
// flips only the checksum, for two answers.
TEST_F(DeviceFaultTest, BadChecksumSpoilsOnlyTheChecksumByte) {
  Sim().InjectFault({FaultKind::BadChecksum, 2});
  for (int i = 0; i < 2; ++i) {
    Bytes raw = Send(0xF0).Bytes();
    ASSERT_EQ(raw.size(), 22u);
    EXPECT_FALSE(DecodeResponse(raw));
    raw.back() ^= 0xFF;
    EXPECT_TRUE(DecodeResponse(raw));
  }
  EXPECT_TRUE(DecodeResponse(Send(0xF0).Bytes()));
}

// A status fault answers 0x30 with an empty payload, and the delete is not carried out; the next
// delete of the same file succeeds.
TEST_F(DeviceFaultTest, StatusFaultAnswersWithoutCarryingOut) {
  WriteFile(root_ / "keep.txt", "k");
  Sim().InjectFault({FaultKind::Status, 1, 0x30});
  const Response r = Call(0x19, "keep.txt");
  EXPECT_EQ(r.status, 0x30);
  EXPECT_TRUE(r.payload.empty());
  EXPECT_TRUE(fs::exists(root_ / "keep.txt"));
  EXPECT_EQ(Call(0x19, "keep.txt").status, st::kOk);
}

// The fifth field limits the fault to command 0x13. Commands 0x11 and 0xF0 neither trigger it nor
// use up its count, so the first open fails and the second passes.
TEST_F(DeviceFaultTest, FaultForOneCommandLetsOthersPassAndCountsOnlyThatCommand) {
  WriteFile(root_ / "a.txt", "a");
  WriteFile(root_ / "b.txt", "b");
  Sim().InjectFault({FaultKind::Status, 1, st::kNotFound, 0, 0x13});
  EXPECT_EQ(Call(0x11, "").status, st::kOk);
  EXPECT_EQ(Call(0xF0).status, st::kOk);
  EXPECT_EQ(Call(0x13, "a.txt").status, st::kNotFound);
  EXPECT_EQ(Call(0x13, "b.txt").status, st::kOk);
}

// With count 2, the first 0x17 read uses one failure, the 0x16 seek passes without using one, and
// the second 0x17 read uses the other. The third read then returns "0123" from position 0.
TEST_F(DeviceFaultTest, FailBlockCountsOnlyBlockCommandsAndHasNoEffect) {
  WriteFile(root_ / "f.bin", "0123456789");
  Sim().InjectFault({FaultKind::FailBlock, 2});
  ASSERT_EQ(Call(0x13, "f.bin").status, st::kOk);  // not a block command: untouched
  EXPECT_EQ(Call(0x17, {4, 0}).status, st::kFailure);
  EXPECT_EQ(Call(0x16, {0, 0, 0, 0}).status, st::kOk);
  EXPECT_EQ(Call(0x17, {4, 0}).status, st::kFailure);
  // The failed reads did not move the position.
  EXPECT_EQ(ToText(Call(0x17, {4, 0}).payload), "0123");

  // A value of 0x33 replaces the default failure status. The failed write "lost" is not in the
  // file; only "kept" is.
  Sim().InjectFault({FaultKind::FailBlock, 1, 0x33});
  ASSERT_EQ(Call(0x14, "w.bin").status, st::kOk);
  EXPECT_EQ(Call(0x18, "lost").status, 0x33);
  EXPECT_EQ(Call(0x18, "kept").status, st::kOk);
  // Closing with 0x15 lets the file be read back with what was written.
  Call(0x15);
  EXPECT_EQ(ReadFile(root_ / "w.bin"), "kept");
}

// Split with count 1, value 3 and delay 120 sends the first 3 bytes at once and the rest after 120
// ms. Joined, the two chunks form one valid frame; the next answer is a single chunk again.
TEST_F(DeviceFaultTest, SplitSendsTheRestAfterTheDelay) {
  Sim().InjectFault({FaultKind::Split, 1, 3, 120});
  const auto result = Send(0xF0);
  ASSERT_EQ(result.chunks.size(), 2u);
  EXPECT_EQ(result.chunks[0].bytes.size(), 3u);
  EXPECT_EQ(result.chunks[0].delay_ms, 0);
  EXPECT_EQ(result.chunks[1].delay_ms, 120);
  EXPECT_TRUE(DecodeResponse(result.Bytes()));
  EXPECT_EQ(Send(0xF0).chunks.size(), 1u);
}

// Both frames arrive in one feed. After the cut, the second frame is dropped rather than run, so
// after-cut.txt is never created; the following request gets a normal action.
TEST_F(DeviceFaultTest, CutLineAnswersNothingAndDropsTheRest) {
  Sim().InjectFault({FaultKind::CutLine});
  Bytes two = RequestFrame(0xF0);
  const Bytes second = RequestFrame(0x14, ToBytes("after-cut.txt"));
  two.insert(two.end(), second.begin(), second.end());
  const auto result = Sim().Feed(two, Tick());
  EXPECT_EQ(result.action, LineAction::CutLine);
  EXPECT_TRUE(result.chunks.empty());
  EXPECT_FALSE(fs::exists(root_ / "after-cut.txt"));
  EXPECT_EQ(Send(0xF0).action, LineAction::None);
}

// A restart still sends the answer, then ends the session: the file opened before is closed, so a
// read gets kNoOpenFile.
TEST_F(DeviceFaultTest, RestartAnswersThenEndsTheSession) {
  WriteFile(root_ / "f.bin", "abc");
  ASSERT_EQ(Call(0x13, "f.bin").status, st::kOk);
  Sim().InjectFault({FaultKind::Restart});
  const auto result = Send(0xF0);
  EXPECT_EQ(result.action, LineAction::Restart);
  EXPECT_TRUE(DecodeResponse(result.Bytes()));
  EXPECT_EQ(Call(0x17, {1, 0}).status, st::kNoOpenFile);
}

// 0x1C restarts only when the named file exists. A missing file gets kNotFound and no line action.
// An existing file gets kOk with an empty payload and then a restart.
TEST_F(DeviceFaultTest, FirmwareUpdateRestartsOnlyForAnExistingFile) {
  WriteFile(root_ / "FW" / "Update.cry", "firmware");
  const auto missing = Send(0x1C, "/FW/Missing.cry");
  EXPECT_EQ(missing.action, LineAction::None);
  EXPECT_EQ(DecodeResponse(missing.Bytes())->status, st::kNotFound);

  const auto started = Send(0x1C, "/FW/Update.cry");
  EXPECT_EQ(started.action, LineAction::Restart);
  const auto response = DecodeResponse(started.Bytes());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, st::kOk);
  EXPECT_TRUE(response->payload.empty());
}

// A count of -1 keeps the fault for every request until ClearFaults.
TEST_F(DeviceFaultTest, PermanentFaultLastsUntilCleared) {
  Sim().InjectFault({FaultKind::Status, -1, 0x31});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call(0xF0).status, 0x31);
  Sim().ClearFaults();
  EXPECT_EQ(Call(0xF0).status, st::kOk);
}

// Garbage and status faults apply to the same answer: 4 garbage bytes, then a 5-byte frame with
// status 0x30 and an empty payload, 9 bytes in all.
TEST_F(DeviceFaultTest, FaultsInjectedTogetherCombine) {
  Sim().InjectFault({FaultKind::Garbage, 1, 4});
  Sim().InjectFault({FaultKind::Status, 1, 0x30});
  const Bytes raw = Send(0xF0).Bytes();
  ASSERT_EQ(raw.size(), 4u + 5u);
  const auto response = DecodeResponse(Bytes(raw.begin() + 4, raw.end()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 0x30);
}

struct FaultTextCase {
  const char* text;
  // std::nullopt means the text must be rejected.
  std::optional<FaultSpec> expected;
};

// Accepted forms are kind[@command][:count[:value[:delay]]]. Kind names ignore case and accept '-'
// or '_'. The count defaults to 1, the command may be decimal or hex (0xF0 = 240), and a value
// must fit a byte. A count of 0, extra fields, negative values and unknown kinds are rejected.
TEST(ParseFaultSpec, ReadsKindCountValueAndDelay) {
  const FaultTextCase cases[] = {
      {"silence", FaultSpec{FaultKind::Silence, 1, 0, 0}},
      {"Garbage:2:5", FaultSpec{FaultKind::Garbage, 2, 5, 0}},
      {"fail-block:-1:0x33", FaultSpec{FaultKind::FailBlock, -1, 0x33, 0}},
      {"split:1:4:250", FaultSpec{FaultKind::Split, 1, 4, 250}},
      {"cut_line", FaultSpec{FaultKind::CutLine, 1, 0, 0}},
      {"bad-checksum:3", FaultSpec{FaultKind::BadChecksum, 3, 0, 0}},
      {"restart", FaultSpec{FaultKind::Restart, 1, 0, 0}},
      {"status:1:7", FaultSpec{FaultKind::Status, 1, 7, 0}},
      {"status:1:255", FaultSpec{FaultKind::Status, 1, 255, 0}},
      {"status@0x13:1:0x21", FaultSpec{FaultKind::Status, 1, 0x21, 0, 0x13}},
      {"silence@240", FaultSpec{FaultKind::Silence, 1, 0, 0, 0xF0}},
      {"status@0x100", std::nullopt},
      {"status@", std::nullopt},
      {"status@x:1", std::nullopt},
      {"status:1:256", std::nullopt},  // would wrap to 0, a success
      {"fail-block:1:0x100", std::nullopt},
      {"nope", std::nullopt},
      {"split:1:2:3:4", std::nullopt},
      {"status:0", std::nullopt},
      {"silence:x", std::nullopt},
      {"garbage:1:-3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto spec = kvsim::ParseFaultSpec(c.text);
    // ASSERT, not EXPECT, so a mismatch never goes on to dereference an empty expected value.
    ASSERT_EQ(spec.has_value(), c.expected.has_value());
    if (!spec) continue;
    EXPECT_EQ(spec->kind, c.expected->kind);
    EXPECT_EQ(spec->count, c.expected->count);
    EXPECT_EQ(spec->value, c.expected->value);
    EXPECT_EQ(spec->delay_ms, c.expected->delay_ms);
    EXPECT_EQ(spec->command, c.expected->command);
  }
}

}  // namespace
