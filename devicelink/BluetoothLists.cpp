// Bluetooth lists and pairing. This build has no Bluetooth transport: the
// lists are empty and pairing and removal fail.
#include "kvsdk.h"

extern "C" {

KVSDK_API int ListPairedDevices(char *buffer, int size)
{
    if (!buffer || size < 1)
        return -1;
    buffer[0] = '\0';
    return 1;
}

KVSDK_API int SearchDevices(char *buffer, int size, int /*timeout_ms*/)
{
    return ListPairedDevices(buffer, size);
}

KVSDK_API int PairDevice(const char * /*name*/, const char * /*password*/)
{
    return -1;
}

KVSDK_API int RemoveDevice(const char * /*name*/)
{
    return -1;
}

}  // extern "C"
