// Status bytes that the simulated device puts into its response frames.
#pragma once

#include <cstdint>

namespace kvsim::status {

// 0 is success. The PC library keeps 4, 5, 6, 8, 10 and 12 for its own errors in the
// same field, so the device codes stay clear of those values.
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kFailure = 0x07;         // general failure (I/O error, refused block)
inline constexpr uint8_t kUnknownCommand = 0x20;
inline constexpr uint8_t kNotFound = 0x21;        // file or folder does not exist
inline constexpr uint8_t kNoOpenFile = 0x22;      // file command without an open file
inline constexpr uint8_t kBadArgument = 0x23;     // malformed payload, refused path, bad seek
inline constexpr uint8_t kExists = 0x24;          // rename onto a name that is taken
inline constexpr uint8_t kReadOnly = 0x25;        // write to a file opened for reading

}  // namespace kvsim::status
