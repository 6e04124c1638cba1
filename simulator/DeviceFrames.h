// Frame layout of the device link as the device sees it: requests in, responses out.
//
//   short form: 02 addr code len payload... chk        (payload 0..255 bytes)
//   long form:  01 addr code lenlo lenhi payload... chk (payload 256..65535 bytes)
//
// chk is the XOR of every byte from the address up to the byte before it. In a request
// "code" is the command, in a response the status byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvsim {

inline constexpr uint8_t kLongFrameType = 0x01;
inline constexpr uint8_t kShortFrameType = 0x02;
inline constexpr size_t kMaxFramePayload = 65535;

struct Frame {
  uint8_t address = 0;
  uint8_t code = 0;
  std::vector<uint8_t> payload;
};

// Builds a complete frame; the short form for payloads up to 255 bytes, the long form above.
// A payload longer than kMaxFramePayload is cut to that length.
std::vector<uint8_t> EncodeFrame(uint8_t address, uint8_t code, const uint8_t* payload, size_t n);
inline std::vector<uint8_t> EncodeFrame(uint8_t address, uint8_t code,
                                        const std::vector<uint8_t>& payload = {}) {
  return EncodeFrame(address, code, payload.data(), payload.size());
}

// Collects request frames from a byte stream. Bytes outside a frame are skipped until a
// frame type byte (0x01 or 0x02); the header's length decides where the frame ends. A frame
// whose checksum is wrong is dropped whole (its bytes are not searched for another frame: a
// corrupted write block must never be taken for a command). A partial frame that received
// no byte for longer than the stale time is discarded when the next bytes come.
class FrameReader {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FrameReader(std::chrono::milliseconds stale = std::chrono::milliseconds(200));

  // Appends every frame completed by these bytes to `frames`, in arrival order.
  void Push(const uint8_t* data, size_t n, Clock::time_point now, std::vector<Frame>& frames);
  void Reset();

  size_t BufferedBytes() const { return buffer_.size(); }
  size_t ChecksumErrors() const { return checksum_errors_; }

 private:
  size_t ExpectedLength() const;  // 0 while the header is incomplete
  void Complete(std::vector<Frame>& frames);

  std::chrono::milliseconds stale_;
  std::vector<uint8_t> buffer_;
  Clock::time_point last_byte_{};
  size_t checksum_errors_ = 0;
};

}  // namespace kvsim
