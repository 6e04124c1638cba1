/*
 * Carries out the device side of the link. Feed, holding mutex_, passes received bytes to the
 * FrameReader, logs each frame addressed to this device and merges the matching injected faults
 * through TakeFaults. Unless a fault overrides it, Execute then produces the answer. Execute
 * handles identity, clock and keys itself, sends 0x11..0x1C to ExecuteFileCommand, which drives
 * the VirtualFileSystem, and every other code to ExecuteOtherCommand, which keeps memory cells,
 * parameter sets and one D2 byte. Each answer is framed with EncodeFrame and collected into output
 * chunks, and listeners run only after the lock is released.
 */
#include "DeviceSimulator.h"

#include "ClockText.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kvsim {
namespace {

// Command codes.
constexpr uint8_t kIdent = 0xF0;
// These four codes are answered in Execute with fixed replies that ignore the payload.
constexpr uint8_t kCommandF2 = 0xF2;
constexpr uint8_t kCommandF4 = 0xF4;
constexpr uint8_t kCommandF7 = 0xF7;
constexpr uint8_t kCommandF8 = 0xF8;
constexpr uint8_t kSetClock = 0xF9;
constexpr uint8_t kReadClock = 0xFA;
constexpr uint8_t kOpenDirectory = 0x11;
constexpr uint8_t kNextEntry = 0x12;
constexpr uint8_t kOpenForRead = 0x13;
constexpr uint8_t kOpenForWrite = 0x14;
constexpr uint8_t kCloseFile = 0x15;
constexpr uint8_t kSeek = 0x16;
constexpr uint8_t kReadBlock = 0x17;
constexpr uint8_t kWriteBlock = 0x18;
constexpr uint8_t kDelete = 0x19;
constexpr uint8_t kRename = 0x1A;
constexpr uint8_t kSetFileTime = 0x1B;
constexpr uint8_t kFirmwareUpdate = 0x1C;
constexpr uint8_t kWriteKey = 0x80;
constexpr uint8_t kClockTextMarker = 0x01;  // first payload byte of 0xF9 and 0xFA

constexpr size_t kLfKeyLength = 4;
constexpr size_t kHfKeyLength = 6;
constexpr size_t kMaxMemoryCells = 1 << 16;  // bound for what 0x23 may store

// The number of garbage bytes sent when a Garbage fault carries no positive value.
constexpr int kDefaultGarbageBytes = 16;

// Both the constructor and SetIdent check this, so the 0xF0 answer always has 2..29 bytes.
bool ValidIdent(const std::string& ident) { return ident.size() >= 2 && ident.size() <= 29; }

// A text payload; trailing NUL bytes are tolerated.
std::string_view Text(const uint8_t* data, size_t n) {
  // Only trailing NULs are removed: "A.TXT" followed by two NUL bytes gives "A.TXT", while a NUL
  // inside the text stays.
  std::string_view text(reinterpret_cast<const char*>(data), n);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}
std::string_view Text(const std::vector<uint8_t>& payload) {
  return Text(payload.data(), payload.size());
}

// "first\0second" as sent by rename and set-time.
std::optional<std::pair<std::string_view, std::string_view>> SplitAtNul(
    const std::vector<uint8_t>& payload) {
  const std::string_view all(reinterpret_cast<const char*>(payload.data()), payload.size());
  // The first NUL splits the payload, and only the second part loses its trailing NULs. Without
  // any NUL the caller answers kBadArgument.
  const size_t nul = all.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return std::make_pair(all.substr(0, nul),
                        Text(payload.data() + nul + 1, payload.size() - nul - 1));
}

// Payload length of a parameter set of 0x24/0x25, 0 for an unknown type.
size_t ParameterSetLength(uint8_t type) {
  // 0x25 requires exactly this many data bytes, and 0x24 returns this many zeros for a type that
  // was never stored.
  switch (type) {
    case 0x01: case 0x13: case 0x20: case 0x21: case 0x22: return 5;
    case 0x10: case 0x11: case 0x12: return 15;
    default: return 0;
  }
}

}  // namespace

// Joins the chunks in order and drops their delays.
std::vector<uint8_t> FeedResult::Bytes() const {
  std::vector<uint8_t> all;
  for (const auto& chunk : chunks) all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
  return all;
}

// The merged effect of every fault that matches one request; a later matching fault overwrites the
// status, garbage count and split settings of an earlier one.
struct DeviceSimulator::Effects {
  bool silence = false;
  bool cut = false;
  bool restart = false;
  bool bad_checksum = false;
  std::optional<uint8_t> status;
  int garbage = 0;
  std::optional<int> split_at;  // 0 = half of the answer
  int split_delay_ms = 0;
};

// reader_ and files_ read config_, not the moved-from parameter; this works because config_ is
// declared before them.
DeviceSimulator::DeviceSimulator(SimConfig config)
    : config_(std::move(config)),
      reader_(std::chrono::milliseconds(config_.stale_ms)),
      files_(config_.root) {
  if (!ValidIdent(config_.ident)) throw std::invalid_argument("ident must be 2..29 bytes");
  if (config_.address < 0 || config_.address > 255) {
    throw std::invalid_argument("address must be 0..255");
  }
}

FeedResult DeviceSimulator::Feed(const uint8_t* data, size_t n, Clock::time_point now) {
  FeedResult result;
  // Keys, requests and listener copies are gathered under the lock and delivered after it is
  // released, so a listener can call back into the simulator without blocking on mutex_.
  std::vector<StoredKey> new_keys;
  std::vector<Request> new_requests;
  std::function<void(const StoredKey&)> listener;
  std::function<void(const Request&)> request_listener;
  {
    std::lock_guard lock(mutex_);
    std::vector<Frame> frames;
    reader_.Push(data, n, now, frames);
    const auto address = static_cast<uint8_t>(config_.address);

    // Bytes join the last chunk unless they must wait or be written on their own.
    auto append = [&result](const uint8_t* bytes, size_t count, int delay_ms, bool own_chunk) {
      if (count == 0) return;
      // A following answer appended without delay joins the last chunk, so after a split it is
      // sent behind the delayed second part.
      if (result.chunks.empty() || delay_ms > 0 || own_chunk) {
        result.chunks.push_back({{}, delay_ms});
      }
      auto& out = result.chunks.back().bytes;
      out.insert(out.end(), bytes, bytes + count);
    };

    for (const Frame& frame : frames) {
      if (frame.address != address) continue;
      requests_.push_back({frame.code, frame.payload});
      // The listener copy is taken before trimming, so even with request_log_size 0 the listener
      // sees every request.
      if (request_listener_) new_requests.push_back(requests_.back());
      while (requests_.size() > config_.request_log_size) requests_.pop_front();

      // Faults are consumed here even when the request is then cut or silenced.
      const Effects fx = TakeFaults(frame.code);
      // Chunks already built for earlier frames stay in the result; this frame and all later ones
      // get no answer.
      if (fx.cut) {
        result.action = LineAction::CutLine;
        break;
      }
      // This request gets no answer, but later frames in the same bytes are still handled.
      if (fx.silence) continue;

      Answer answer;
      // A status fault replaces execution: the command has no effect and the answer carries no
      // payload.
      if (fx.status) {
        answer.status = *fx.status;
      } else {
        answer = Execute(frame, new_keys);
      }

      std::vector<uint8_t> bytes;
      for (int i = 0; i < fx.garbage; ++i) {
        // 3 + r % 253 gives values from 3 to 255, so no garbage byte is 0x00 either.
        bytes.push_back(static_cast<uint8_t>(3 + garbage_rng_() % 253));  // never 0x01/0x02
      }
      std::vector<uint8_t> response = EncodeFrame(address, answer.status, answer.payload);
      // XOR with 0xFF flips every bit, so the checksum can never match.
      if (fx.bad_checksum) response.back() ^= 0xFF;
      bytes.insert(bytes.end(), response.begin(), response.end());

      if (fx.split_at) {
        // Example: 16 garbage bytes plus a 5-byte empty answer make 21 bytes; split_at 0 sends 10
        // at once and 11 after the delay. A split_at past the end is pulled back so that the
        // delayed part keeps at least one byte.
        size_t first = *fx.split_at > 0 ? static_cast<size_t>(*fx.split_at) : bytes.size() / 2;
        if (first >= bytes.size()) first = bytes.size() - 1;
        append(bytes.data(), first, 0, false);
        // A negative delay becomes 0, but this part still forms its own chunk.
        append(bytes.data() + first, bytes.size() - first, std::max(fx.split_delay_ms, 0), true);
      } else {
        append(bytes.data(), bytes.size(), 0, false);
      }

      // The answer is already queued, so the PC receives it before the line closes; any remaining
      // frames are dropped.
      if (answer.restart || fx.restart) {
        result.action = LineAction::Restart;
        break;
      }
    }
    // Also drops any partial frame the reader kept from this same call.
    if (result.action != LineAction::None) ResetSessionLocked();
    if (!new_keys.empty()) listener = key_listener_;
    if (!new_requests.empty()) request_listener = request_listener_;
  }
  if (request_listener) {
    for (const auto& request : new_requests) request_listener(request);
  }
  if (listener) {
    for (const auto& key : new_keys) listener(key);
  }
  return result;
}

// A fault with a negative command matches every code, and FailBlock matches only 0x17 and 0x18.
// Only a matching fault loses one from remaining, and remaining -1 never counts down. Example:
// count 2 applies to the next two matching requests, after which the fault is removed.
DeviceSimulator::Effects DeviceSimulator::TakeFaults(uint8_t command) {
  Effects fx;
  const bool block_command = command == kReadBlock || command == kWriteBlock;
  for (auto it = faults_.begin(); it != faults_.end();) {
    const FaultSpec& spec = it->spec;
    if ((spec.kind == FaultKind::FailBlock && !block_command) ||
        (spec.command >= 0 && spec.command != command)) {
      ++it;
      continue;
    }
    switch (spec.kind) {
      case FaultKind::Silence: fx.silence = true; break;
      case FaultKind::Garbage:
        fx.garbage = spec.value > 0 ? spec.value : kDefaultGarbageBytes;
        break;
      case FaultKind::BadChecksum: fx.bad_checksum = true; break;
      case FaultKind::Status:
      case FaultKind::FailBlock:
        // A value of 0 or below falls back to kFailure.
        fx.status = spec.value > 0 ? static_cast<uint8_t>(spec.value) : status::kFailure;
        break;
      case FaultKind::Split:
        fx.split_at = spec.value;
        fx.split_delay_ms = spec.delay_ms;
        break;
      case FaultKind::CutLine: fx.cut = true; break;
      case FaultKind::Restart: fx.restart = true; break;
    }
    if (it->remaining > 0 && --it->remaining == 0) {
      it = faults_.erase(it);
    } else {
      ++it;
    }
  }
  return fx;
}

DeviceSimulator::Answer DeviceSimulator::Execute(const Frame& request,
                                                 std::vector<StoredKey>& new_keys) {
  const auto& p = request.payload;
  Answer answer;
  switch (request.code) {
    case kIdent:
      answer.payload.assign(config_.ident.begin(), config_.ident.end());
      return answer;
    case kCommandF2:
    case kCommandF4:
      return answer;
    case kCommandF7:
      answer.payload = {0x05, 0x02};  // firmware 2.05 as a 16-bit value
      return answer;
    case kCommandF8:
      answer.payload = {'K', 'V', 0x02, 0x05, 0x00, 0x01};
      return answer;
    case kSetClock: {
      // The payload must be the marker byte followed by at least one text byte.
      const auto t = p.size() > 1 && p[0] == kClockTextMarker
                         ? ParseDeviceDateTime(Text(p.data() + 1, p.size() - 1))
                         : std::nullopt;
      if (!t) {
        answer.status = status::kBadArgument;
      } else {
        // Only the difference to the PC clock is stored, so the device clock keeps running:
        // setting 12:00:30 at PC time 12:00:00 stores 30.
        config_.clock_offset_s = static_cast<long>(*t - std::time(nullptr));
      }
      return answer;
    }
    case kReadClock: {
      // The payload must be exactly the single marker byte.
      if (p.size() != 1 || p[0] != kClockTextMarker) {
        answer.status = status::kBadArgument;
        return answer;
      }
      const std::string text = FormatClockAnswer(DeviceNow());
      answer.payload.assign(text.begin(), text.end());
      return answer;
    }
    case kWriteKey: {
      // The first byte is the key number, followed by 4 (LF) or 6 (HF) key bytes; any other length
      // is refused.
      if (p.size() != 1 + kLfKeyLength && p.size() != 1 + kHfKeyLength) {
        answer.status = status::kBadArgument;
        return answer;
      }
      StoredKey key{p[0], std::vector<uint8_t>(p.begin() + 1, p.end())};
      // A repeated key number is appended again, not replaced.
      keys_.push_back(key);
      new_keys.push_back(std::move(key));
      return answer;
    }
    default:
      // Every other code goes to ExecuteOtherCommand, which answers kUnknownCommand for codes it
      // does not handle.
      if (request.code >= kOpenDirectory && request.code <= kFirmwareUpdate) {
        return ExecuteFileCommand(request);
      }
      return ExecuteOtherCommand(request);
  }
}

DeviceSimulator::Answer DeviceSimulator::ExecuteFileCommand(const Frame& request) {
  const auto& p = request.payload;
  Answer answer;
  switch (request.code) {
    case kOpenDirectory:
      answer.status = files_.OpenListing(Text(p));
      break;
    case kNextEntry: {
      const std::string entry = files_.NextEntry();
      answer.payload.assign(entry.begin(), entry.end());
      break;
    }
    case kOpenForRead:
      answer.status = files_.OpenForRead(Text(p));
      break;
    case kOpenForWrite:
      answer.status = files_.OpenForWrite(Text(p));
      break;
    case kCloseFile:
      answer.status = files_.Close();
      break;
    case kSeek:
      // The offset is little-endian: 00 10 00 00 seeks to 4096.
      answer.status = p.size() == 4 ? files_.Seek(uint32_t{p[0]} | uint32_t{p[1]} << 8 |
                                                  uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
                                    : status::kBadArgument;
      break;
    case kReadBlock:
      // The length is little-endian, so 00 02 asks for 512 bytes; the bytes read become the
      // payload.
      answer.status = p.size() == 2 ? files_.Read(size_t{p[0]} | size_t{p[1]} << 8, answer.payload)
                                    : status::kBadArgument;
      break;
    case kWriteBlock:
      answer.status = files_.Write(p.data(), p.size());
      break;
    case kDelete:
      answer.status = files_.Delete(Text(p));
      break;
    case kRename: {
      const auto names = SplitAtNul(p);
      answer.status = names ? files_.Rename(names->first, names->second) : status::kBadArgument;
      break;
    }
    case kSetFileTime: {
      const auto fields = SplitAtNul(p);
      const auto t = fields ? ParseDeviceDateTime(fields->second) : std::nullopt;
      // The first field is the file name and the second the time text; a missing NUL or an
      // unparsable time gives kBadArgument.
      answer.status = t ? files_.SetModified(fields->first, *t) : status::kBadArgument;
      break;
    }
    case kFirmwareUpdate:
      answer.status = files_.CheckFile(Text(p));
      // On success Feed sends this answer and then ends the line with Restart.
      answer.restart = answer.status == status::kOk;
      break;
    default:
      answer.status = status::kUnknownCommand;
      break;
  }
  return answer;
}

DeviceSimulator::Answer DeviceSimulator::ExecuteOtherCommand(const Frame& request) {
  const auto& p = request.payload;
  Answer answer;
  // Builds the address from b, c and d in big-endian order, so 01 02 03 is 0x010203. It is called
  // only after the size checks below.
  auto address24 = [&p] { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; };
  switch (request.code) {
    case 0x21:  // b, c -> a few bytes
      if (p.size() < 2) {
        answer.status = status::kBadArgument;
      } else {
        // Example: a payload of 12 34 is answered with 12 34 26 5A.
        answer.payload = {p[0], p[1], static_cast<uint8_t>(p[0] ^ p[1]), 0x5A};
      }
      break;
    case 0x22:  // b, c, d, count -> count bytes of the memory at b:c:d
      if (p.size() != 4) {
        answer.status = status::kBadArgument;
        break;
      }
      // Unwritten cells read as 0, and addresses wrap: FF FF FF with count 2 reads cells 0xFFFFFF
      // and 0x000000.
      for (uint32_t i = 0; i < p[3]; ++i) {
        const auto it = memory_.find((address24() + i) & 0xFFFFFF);
        answer.payload.push_back(it == memory_.end() ? 0x00 : it->second);
      }
      break;
    case 0x23:  // b, c, d, data -> stored at b:c:d
      if (p.size() < 3) {
        answer.status = status::kBadArgument;
        break;
      }
      for (size_t i = 3; i < p.size(); ++i) {
        const uint32_t cell = (address24() + static_cast<uint32_t>(i - 3)) & 0xFFFFFF;
        // A new cell is refused once the map holds kMaxMemoryCells. Existing cells can still be
        // overwritten, and bytes stored before the refusal stay.
        if (memory_.size() >= kMaxMemoryCells && !memory_.count(cell)) {
          answer.status = status::kFailure;
          break;
        }
        memory_[cell] = p[i];
      }
      break;
    case 0x24:  // type -> its parameter set; type, index (16-bit) -> a few bytes
      // A single known type byte returns the stored set, or zeros of its length; an unknown single
      // byte gives kBadArgument.
      if (p.size() == 1 && ParameterSetLength(p[0]) > 0) {
        const auto it = parameter_sets_.find(p[0]);
        answer.payload = it != parameter_sets_.end()
                             ? it->second
                             : std::vector<uint8_t>(ParameterSetLength(p[0]), 0x00);
      } else if (p.size() == 3) {
        answer.payload = {p[0], p[1], p[2], 0x00};
      } else {
        answer.status = status::kBadArgument;
      }
      break;
    case 0x25:  // b, c, type, data of the type's length
      // b and c are not used, and the data must match the type's length exactly; for example, type
      // 0x10 needs 3 + 15 = 18 bytes.
      if (p.size() < 3 || ParameterSetLength(p[2]) == 0 ||
          p.size() - 3 != ParameterSetLength(p[2])) {
        answer.status = status::kBadArgument;
      } else {
        parameter_sets_[p[2]].assign(p.begin() + 3, p.end());
      }
      break;
    case 0xD2:
      // An empty payload leaves the stored value unchanged; 0xD3 returns it.
      if (!p.empty()) d2_value_ = p[0];
      break;
    case 0xD3:
      answer.payload = {d2_value_};
      break;
    case 0xD6:
      answer.payload = {0x00};
      break;
    // These codes are accepted with status OK and no payload.
    case 0xD0: case 0xD1: case 0xD4: case 0xD5: case 0xD7: case 0xD8: case 0xD9: case 0xDA:
      break;
    default:
      answer.status = status::kUnknownCommand;
      break;
  }
  return answer;
}

std::time_t DeviceSimulator::DeviceNow() const {
  return std::time(nullptr) + config_.clock_offset_s;
}

void DeviceSimulator::InjectFault(const FaultSpec& fault) {
  // A count of 0 or below -1 is ignored; -1 keeps the fault active until ClearFaults.
  if (fault.count == 0 || fault.count < -1) return;
  std::lock_guard lock(mutex_);
  faults_.push_back({fault, fault.count});
}

void DeviceSimulator::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<Request> DeviceSimulator::Requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

void DeviceSimulator::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<StoredKey> DeviceSimulator::Keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

void DeviceSimulator::SetRequestListener(std::function<void(const Request&)> listener) {
  std::lock_guard lock(mutex_);
  request_listener_ = std::move(listener);
}

void DeviceSimulator::SetKeyListener(std::function<void(const StoredKey&)> listener) {
  std::lock_guard lock(mutex_);
  key_listener_ = std::move(listener);
}

bool DeviceSimulator::SetIdent(std::string ident) {
  if (!ValidIdent(ident)) return false;
  std::lock_guard lock(mutex_);
  config_.ident = std::move(ident);
  return true;
}

std::string DeviceSimulator::Ident() const {
  std::lock_guard lock(mutex_);
  return config_.ident;
}

long DeviceSimulator::ClockOffset() const {
  std::lock_guard lock(mutex_);
  return config_.clock_offset_s;
}

void DeviceSimulator::SetClockOffset(long seconds) {
  std::lock_guard lock(mutex_);
  config_.clock_offset_s = seconds;
}

void DeviceSimulator::ResetSession() {
  std::lock_guard lock(mutex_);
  ResetSessionLocked();
}

void DeviceSimulator::ResetSessionLocked() {
  // The caller must already hold mutex_.
  files_.Reset();
  reader_.Reset();
}

}  // namespace kvsim
