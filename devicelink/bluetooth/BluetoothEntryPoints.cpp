// The Bluetooth entry points of kvsdk.h: device lists, pairing and removal.
// Each tries Bluetooth classic first and Bluetooth LE second.
#include "kvsdk.h"

#include "BluetoothDevices.h"
#include "NameList.h"

#include <string>

extern "C" {

// Paired classic names come first, then paired LE names, and no inquiry runs; the result is
// whatever WriteNameList makes of them.
KVSDK_API int ListPairedDevices(char *buffer, int size)
{
    if (!buffer || size < 1)
        return -1;
    kv::NameList names;
    kv::EnumerateClassicDevices(names, 0, true, false);
    kv::ListPairedLeDevices(names);
    return WriteNameList(names, buffer, size);
}

// The same timeout_ms bounds the classic inquiry and then the LE scan, so the call can take about
// twice as long. Only an LE failure gives -1.
KVSDK_API int SearchDevices(char *buffer, int size, int timeout_ms)
{
    if (!buffer || size < 1)
        return -1;
    kv::NameList names;
    kv::EnumerateClassicDevices(names, timeout_ms, false, true);
    if (kv::SearchLeDevices(names, timeout_ms) < 0)
        return -1;
    return WriteNameList(names, buffer, size);
}

KVSDK_API int PairDevice(const char *name, const char *password)
{
    if (!name || !*name)
        return -1;
    // Classic pairing is tried first; when it fails, an unknown name included, LE pairing runs and
    // its result is returned.
    if (kv::PairClassicDevice(name, password ? password : ""))
        return 0;
    return kv::PairLeDevice(name);
}

KVSDK_API int RemoveDevice(const char *name)
{
    if (!name || !*name)
        return -1;
    if (kv::RemoveClassicDevice(name))
        return 0;
    return kv::RemoveLeDevice(name);
}

KVSDK_API int GetBluetoothState(void)
{
    return kv::BluetoothState();
}

KVSDK_API int SetLePairingPin(const char *pin)
{
    // A null pin puts the built-in PIN back.
    return kv::SetLePairingPin(pin ? pin : "482659") ? 0 : -1;
}

}  // extern "C"
