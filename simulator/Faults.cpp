/*
 * Turns a fault text of the form kind[@command][:count[:value[:delay_ms]]] into a FaultSpec and
 * gives each kind a printable name. ParseFaultSpec splits the text at colons, reads an optional
 * command after '@', matches the kind against kKinds regardless of case and reads the numbers with
 * ParseInt. Example: fail-block@0x18:2:0x25 gives FailBlock for command 0x18 with count 2 and
 * status 0x25.
 */
#include "Faults.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kvsim {
namespace {

// Names are compared after lower-casing and dropping '-' and '_', so the hyphenated names from
// FaultKindName parse back.
constexpr std::array<std::pair<const char*, FaultKind>, 8> kKinds{{
    {"silence", FaultKind::Silence},
    {"garbage", FaultKind::Garbage},
    {"badchecksum", FaultKind::BadChecksum},
    {"status", FaultKind::Status},
    {"failblock", FaultKind::FailBlock},
    {"split", FaultKind::Split},
    {"cutline", FaultKind::CutLine},
    {"restart", FaultKind::Restart},
}};

// Base 0 accepts decimal, 0x hex and leading-zero octal; the whole text must be a number from -1
// to 1000000000.
std::optional<int> ParseInt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (errno != 0 || end != s.c_str() + s.size() || v < -1 || v > 1000000000) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::optional<FaultSpec> ParseFaultSpec(std::string_view text) {
  std::array<std::string_view, 4> fields{};
  size_t n = 0;
  while (true) {
    const size_t colon = text.find(':');
    // A fifth colon-separated field rejects the whole text.
    if (n == fields.size()) return std::nullopt;
    fields[n++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  std::string_view kind_text = fields[0];
  std::optional<int> command;
  if (const size_t at = kind_text.find('@'); at != std::string_view::npos) {
    command = ParseInt(kind_text.substr(at + 1));
    if (!command || *command < 0 || *command > 0xFF) return std::nullopt;
    kind_text = kind_text.substr(0, at);
  }
  std::string kind;
  for (char c : kind_text) {
    if (c == '-' || c == '_') continue;
    kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::optional<FaultSpec> spec;
  for (const auto& [name, k] : kKinds) {
    if (kind == name) spec = FaultSpec{k};
  }
  if (!spec) return std::nullopt;
  if (command) spec->command = *command;
  // Fields 1 to 3 fill count, value and delay_ms in that order; only count may be -1.
  int* targets[] = {&spec->count, &spec->value, &spec->delay_ms};
  for (size_t i = 1; i < n; ++i) {
    const auto v = ParseInt(fields[i]);
    if (!v || (i > 1 && *v < 0)) return std::nullopt;
    *targets[i - 1] = *v;
  }
  if (spec->count == 0) return std::nullopt;
  // A status travels as one byte: 256 would arrive as 0, a success.
  if ((spec->kind == FaultKind::Status || spec->kind == FaultKind::FailBlock) && spec->value > 0xFF)
    return std::nullopt;
  return spec;
}

std::string FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Silence: return "silence";
    case FaultKind::Garbage: return "garbage";
    case FaultKind::BadChecksum: return "bad-checksum";
    case FaultKind::Status: return "status";
    case FaultKind::FailBlock: return "fail-block";
    case FaultKind::Split: return "split";
    case FaultKind::CutLine: return "cut-line";
    case FaultKind::Restart: return "restart";
  }
  return "?";
}

}  // namespace kvsim
