/*
 * Builds outgoing frames and reassembles incoming ones. EncodeFrame writes the header, payload and
 * XOR checksum. FrameReader::Push scans incoming bytes for a frame type byte, uses ExpectedLength
 * to learn the full size from the header and hands a finished buffer to Complete, which checks the
 * checksum and emits a Frame. The buffer is the reader's only state between calls; it is cleared
 * when a frame completes or is rejected, on Reset, and when the stale time has passed.
 */
#include "DeviceFrames.h"

#include <algorithm>

namespace kvsim {

std::vector<uint8_t> EncodeFrame(uint8_t address, uint8_t code, const uint8_t* payload, size_t n) {
  n = std::min(n, kMaxFramePayload);
  std::vector<uint8_t> frame;
  frame.reserve(n + 6);
  if (n > 255) {
    frame = {kLongFrameType, address, code, static_cast<uint8_t>(n & 0xFF),
             static_cast<uint8_t>(n >> 8)};
  } else {
    frame = {kShortFrameType, address, code, static_cast<uint8_t>(n)};
  }
  frame.insert(frame.end(), payload, payload + n);
  uint8_t chk = 0;
  // The type byte is left out of the checksum; an empty short frame for address 1 and code 0 is 02
  // 01 00 00 01.
  for (size_t i = 1; i < frame.size(); ++i) chk ^= frame[i];
  frame.push_back(chk);
  return frame;
}

FrameReader::FrameReader(std::chrono::milliseconds stale) : stale_(stale) {}

void FrameReader::Reset() { buffer_.clear(); }

size_t FrameReader::ExpectedLength() const {
  if (buffer_.empty()) return 0;
  if (buffer_[0] == kShortFrameType) {
    return buffer_.size() >= 4 ? size_t{buffer_[3]} + 5 : 0;
  }
  // The long-form length is little-endian: lenlo 00 and lenhi 01 give 256 + 6 = 262 bytes in all.
  return buffer_.size() >= 5 ? (size_t{buffer_[4]} << 8 | buffer_[3]) + 6 : 0;
}

void FrameReader::Push(const uint8_t* data, size_t n, Clock::time_point now,
                       std::vector<Frame>& frames) {
  if (n == 0) return;
  // last_byte_ is updated once per call, so staleness is measured from the previous Push that
  // carried bytes.
  if (!buffer_.empty() && now - last_byte_ > stale_) buffer_.clear();
  last_byte_ = now;

  size_t i = 0;
  while (i < n) {
    if (buffer_.empty()) {
      const uint8_t b = data[i++];
      // Any byte other than a type byte is dropped here while no frame is open.
      if (b == kShortFrameType || b == kLongFrameType) buffer_.push_back(b);
      continue;
    }
    size_t expected = ExpectedLength();
    if (expected == 0) {
      buffer_.push_back(data[i++]);
      expected = ExpectedLength();
      // The header is taken one byte at a time until its length field is known; a zero-length
      // short frame then still needs its checksum byte.
      if (expected == 0 || buffer_.size() < expected) continue;
    } else {
      // Inside the payload: take as much as the frame still needs in one go.
      const size_t take = std::min(expected - buffer_.size(), n - i);
      buffer_.insert(buffer_.end(), data + i, data + i + take);
      i += take;
    }
    if (buffer_.size() == expected) Complete(frames);
  }
}

void FrameReader::Complete(std::vector<Frame>& frames) {
  uint8_t chk = 0;
  for (size_t k = 1; k + 1 < buffer_.size(); ++k) chk ^= buffer_[k];
  // On a mismatch the whole buffer is discarded, and the reader resumes its search for a type byte
  // with the next input.
  if (chk != buffer_.back()) {
    ++checksum_errors_;
    buffer_.clear();
    return;
  }
  // The payload lies between the 4- or 5-byte header and the final checksum byte.
  const size_t header = buffer_[0] == kShortFrameType ? 4 : 5;
  Frame frame;
  frame.address = buffer_[1];
  frame.code = buffer_[2];
  frame.payload.assign(buffer_.begin() + header, buffer_.end() - 1);
  frames.push_back(std::move(frame));
  buffer_.clear();
}

}  // namespace kvsim
