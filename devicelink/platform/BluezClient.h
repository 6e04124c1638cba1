// The Bluetooth daemon's D-Bus interface as the Bluetooth transports use it:
// the objects it manages, discovery, pairing with an agent of our own,
// removal and the serial port profile's stream.
//
// Every call opens its own connection to the system bus and returns at once
// with an empty result when there is no bus, no daemon or no adapter. Calls
// never start the daemon on demand. sd-bus objects are not thread-safe, so no
// connection is shared between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::bluez {

inline constexpr const char *kProteusServiceUuid = "6e400001-c352-11e5-953d-0002a5d5c51b";
inline constexpr const char *kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";

struct Device {
    std::string path;      // /org/bluez/hciN/dev_XX_XX_XX_XX_XX_XX
    std::string adapter;   // /org/bluez/hciN
    std::string address;   // "XX:XX:XX:XX:XX:XX"
    std::string name;      // the alias the system shows, else the remote name
    bool paired = false;
    bool connected = false;
    // Reached over BR/EDR: it has a class of device, lists the serial port
    // profile, or has a public address and nothing that only LE devices show.
    bool classic = false;
    std::string addressType;  // "public" or "random"
    bool hasAppearance = false;
    std::vector<std::string> uuids;
    bool proteusService = false;  // among UUIDs or as a GATT service object

    bool HasUuid(const std::string &uuid) const;
};

// A snapshot of the daemon's objects. adapters holds the powered adapters,
// devices only the devices of those: a powered-off adapter reaches nobody.
struct Objects {
    std::vector<std::string> adapters;
    std::vector<std::string> switchedOff;  // adapters that are not powered
    std::vector<Device> devices;
};

// false when there is no system bus or no daemon on it, or the daemon did
// not answer within 5 s. On a thread with a wait hook the wait disables the
// main window and dispatches its events; a wait ends early once
// interruptFd (if not -1) becomes readable.
bool Snapshot(Objects &out, int interruptFd = -1);

// The 48-bit address as a number (0 for a malformed text) and back.
uint64_t AddressValue(const std::string &text);

// Runs a discovery on the first powered adapter for the given transport
// ("bredr", "le" or "auto") until the deadline passes or onSeen returns
// false. onSeen gets the address of every device that was reported (added
// or advertising again) while discovering. Returns 1 when the discovery ran,
// 0 when there is no daemon or adapter, -1 when the adapter refused it.
int Discover(const std::string &transport, std::chrono::milliseconds duration,
             const std::function<bool(const std::string &address)> &onSeen);

// What the agent answers while a device is being paired.
struct PairingSecrets {
    std::string pinCode;     // RequestPinCode (classic)
    uint32_t passkey = 0;    // RequestPasskey (LE)
    bool le = false;         // answer passkey and confirmation requests
};

// Pairs the device with an agent that answers only for that device and
// rejects every other request. 0 paired, -1 failed or no answer within the
// time limit.
int Pair(const std::string &devicePath, const PairingSecrets &secrets, std::chrono::milliseconds limit);

// Adapter1.RemoveDevice for the device. 0 removed, -1 otherwise.
int Remove(const Device &device, std::chrono::milliseconds limit);

// A stream to the device's serial port profile, handed over by the daemon.
// The registration that received it stays alive with the stream.
class ProfileStream {
public:
    virtual ~ProfileStream() = default;
};

// The serial port profile is registered once per process, while a stream
// of it is open, and the daemon's streams are told apart by their device.
// Another program that holds the registration makes it unavailable.
inline constexpr int kSerialProfileTaken = -6;

// Connects the serial port profile of the device: 0 and fd (owned by the
// caller) with keepAlive set; -3 refused or failed, -5 no stream within the
// time limit, kSerialProfileTaken when another program registered the
// profile (the daemon would hand it our stream). poll is called between
// waits (may be empty).
int ConnectSerialProfile(const std::string &devicePath, std::chrono::milliseconds limit,
                         const std::function<void()> &poll, int &fd,
                         std::unique_ptr<ProfileStream> &keepAlive);

}  // namespace kv::bluez
