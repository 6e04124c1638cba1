// The link's response reader: arbitrary bytes arriving at a link, in the
// splits the input's first byte chooses, taken out frame by frame.
#include "KVPort.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] % 32;
    CKV_Port port;
    port.SetTimeout(1);
    kv::Bytes response;
    for (size_t at = 1; at < size; at += step) {
        const size_t n = std::min(step, size - at);
        if (n == 1)
            port.OnReceiveByte(data[at]);
        else
            port.OnReceiveBytes(data + at, n);
        while (port.PollResponse(response))
            response.clear();
    }
    kv::Bytes rest;
    port.TakeReceived(rest, 64);
    port.ClearReceived();
    return 0;
}
