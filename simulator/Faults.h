// Faults that the simulated device can be told to show on its next requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvsim {

enum class FaultKind {
  Silence,      // no answer; the request is not carried out
  Garbage,      // `value` bytes of garbage (never 0x01 or 0x02) before the answer
  BadChecksum,  // the answer's checksum byte is wrong
  Status,       // answer with status `value` without carrying out the request
  FailBlock,    // block commands 0x17/0x18 fail with status `value`, without effect
  Split,        // the first `value` bytes, then `delay_ms` later the rest
  CutLine,      // no answer: the line is cut
  Restart,      // answer, then the device restarts (the line is cut and comes back)
};

// count = number of upcoming requests affected (FailBlock: block commands only), -1 = every
// request until ClearFaults. value 0 picks a default: Garbage 16 bytes, Status and FailBlock
// status 0x07, Split half of the answer. command >= 0 limits the fault to requests with that
// command code; the others pass untouched and do not count.
struct FaultSpec {
  FaultKind kind;
  int count = 1;
  int value = 0;
  int delay_ms = 0;
  int command = -1;
};

// "KIND[@COMMAND][:COUNT[:VALUE[:DELAY_MS]]]" with KIND one of silence, garbage, bad-checksum,
// status, fail-block, split, cut-line, restart (case and "-"/"_" do not matter) and COMMAND a
// command code (0 to 255; "status@0x13:1:0x21" refuses the next open for reading). Numbers are
// decimal or 0x-prefixed hexadecimal. A status value (status, fail-block) above 255 is
// refused.
std::optional<FaultSpec> ParseFaultSpec(std::string_view text);
std::string FaultKindName(FaultKind kind);

}  // namespace kvsim
