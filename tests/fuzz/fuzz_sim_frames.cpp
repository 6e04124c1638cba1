// The simulator's request reader: arbitrary bytes, delivered in the splits the
// input's first byte chooses, never make it read out of bounds or keep more
// than one frame's bytes.
#include "DeviceFrames.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] % 16;
    kvsim::FrameReader reader;
    std::vector<kvsim::Frame> frames;
    auto now = kvsim::FrameReader::Clock::now();
    for (size_t at = 1; at < size; at += step) {
        reader.Push(data + at, std::min(step, size - at), now, frames);
        // Every few pieces a pause longer than the stale time.
        if ((at / step) % 7 == 6)
            now += std::chrono::milliseconds(250);
    }
    if (reader.BufferedBytes() > 1 << 17)
        std::abort();
    return 0;
}
