/*
 * Builds request frames in place, reads the total length a received header announces, and verifies
 * the trailing checksum. Building and checking both use XorChecksum, which covers offset 1 up to
 * the byte before the checksum.
 */
#include "Frame.h"

namespace kv {

uint8_t XorChecksum(const uint8_t *begin, const uint8_t *end)
{
    uint8_t x = 0;
    for (const uint8_t *p = begin; p < end; ++p)
        x ^= *p;
    return x;
}

void BuildFrame(Bytes &buffer, int address)
{
    // The length field keeps 16 bits; callers stay within 65535 payload bytes.
    const unsigned n = static_cast<unsigned>(buffer.size() - 1) & 0xFFFFu;
    if (n == 0) {
        buffer.push_back(0x00);
    } else {
        buffer.insert(buffer.begin() + 1, static_cast<uint8_t>(n & 0xFF));
        // Example: 300 payload bytes give n = 300, so 2C and then 01 follow the command, and byte
        // 0 becomes the long type.
        if (n > 255)
            buffer.insert(buffer.begin() + 2, static_cast<uint8_t>(n >> 8));
    }
    buffer.insert(buffer.begin(), n > 255 ? kFrameLong : kFrameShort);
    buffer.insert(buffer.begin() + 1, static_cast<uint8_t>(address & 0xFF));
    // The placeholder claims the checksum's slot first, so the sum covers offset 1 up to that slot
    // but not the slot itself.
    buffer.push_back(0);
    buffer.back() = XorChecksum(buffer.data() + 1, buffer.data() + buffer.size() - 1);
}

size_t AnnouncedFrameLength(const uint8_t *first5)
{
    if (first5[0] == kFrameShort)
        return size_t(first5[3]) + 5;
    if (first5[0] == kFrameLong)
        return (size_t(first5[4]) << 8 | first5[3]) + 6;
    return 0;
}

FrameCheck CheckFrame(const Bytes &frame)
{
    if (frame.empty())
        return FrameCheck::Empty;
    // A one-byte "frame" has nothing to check against; it fails like any bad sum.
    if (frame.size() < 2 || frame.back() != XorChecksum(frame.data() + 1, frame.data() + frame.size() - 1))
        return FrameCheck::Checksum;
    return FrameCheck::Ok;
}

}  // namespace kv
