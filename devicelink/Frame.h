// Request and response frames of the device protocol.
//
//   short form (payload 0..255):    02 addr cmd len payload... chk
//   long form  (payload 256..65535): 01 addr cmd lenlo lenhi payload... chk
//
// The checksum is the XOR of every byte from offset 1 up to the byte before it.
// In a response, offset 2 carries the device's status byte instead of the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFrameShort = 0x02;
constexpr uint8_t kFrameLong = 0x01;
constexpr size_t kMinFrame = 5;
// The longest frame the format can carry: 65535 payload bytes in the long form.
constexpr size_t kMaxFrame = 65535 + 6;

// Turns [command, payload...] into a whole request frame, in place.
void BuildFrame(Bytes &buffer, int address);

// Total length a frame announces, from its first five bytes; 0 when byte 0 is
// not a frame type.
size_t AnnouncedFrameLength(const uint8_t *first5);

inline bool IsFrameType(uint8_t b) { return b == kFrameShort || b == kFrameLong; }

enum class FrameCheck { Ok, Empty, Checksum };
FrameCheck CheckFrame(const Bytes &frame);

uint8_t XorChecksum(const uint8_t *begin, const uint8_t *end);

}  // namespace kv
