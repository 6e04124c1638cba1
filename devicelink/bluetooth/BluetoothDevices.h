// Bluetooth discovery, pairing and removal of the product family's devices:
// the Bluetooth side of ListPairedDevices, SearchDevices, PairDevice and
// RemoveDevice. Classic devices have "RB-KV" or "KV-" in their name; LE
// devices "KV" when searched for, and begin with "KV-" and carry the Proteus
// service once paired.
//
// Every operation blocks the calling thread and returns at once with its
// empty result when there is no adapter or no Bluetooth daemon.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::bluez {
struct Device;
}

namespace kv {

using NameList = std::vector<std::string>;

// How long pairing and unpairing may take before they fail.
inline constexpr std::chrono::milliseconds kPairingLimit{30000};
// The limit in force; tests shorten it (0 puts kPairingLimit back).
std::chrono::milliseconds PairingLimit();
void SetPairingLimit(std::chrono::milliseconds limit);
// LE scan before an LE pairing.
inline constexpr std::chrono::milliseconds kLePairScan{5000};
// The classic inquiry before a pairing whose device the daemon does not know
// (any more: it forgets a found device half a minute after it last saw it).
inline constexpr std::chrono::milliseconds kPairInquiry{2560};
inline constexpr size_t kLeScanCapacity = 100;

// Appends the classic devices whose name contains "RB-KV" or "KV-": paired
// (or connected) ones when pairedOnly, else those not paired. inquiry runs a
// discovery of searchMs / 1280 periods of 1.28 s first. True when the list
// is not empty afterwards.
bool EnumerateClassicDevices(NameList &list, int searchMs, bool pairedOnly, bool inquiry);

// Appends the paired LE devices named "KV-..." that carry the Proteus
// service; the number appended.
int ListPairedLeDevices(NameList &list);
bool HasProteusService(const bluez::Device &device);

// Collects the addresses heard during an LE scan, in order, at most
// capacity. The scan ends early once the array is full, or on the third
// repeated advertisement (counted over all addresses). -1 when the adapter
// refused to scan.
int ScanLeAddresses(std::vector<uint64_t> &addresses, size_t capacity, int scanMs);

// Appends the names of unpaired LE devices heard in a scan whose name
// contains "KV". 0, or -1 when the scan failed.
int SearchLeDevices(NameList &list, int scanMs);

// The address of the first scanned LE device of exactly that name, 0 if none.
uint64_t FindLeAddressByScan(const std::string &name, int scanMs);
// The address of the paired LE device of exactly that name with the Proteus
// service (the last one when several match), 0 if none. The look-up ends
// early once interruptFd (if not -1) becomes readable.
uint64_t FindPairedLeAddress(const std::string &name, int interruptFd = -1);

// Pairs the classic device of that name with its password (true when it is
// paired already). The agent answers only this device. A name that the
// daemon knows neither as a classic nor as an LE device is searched for
// with a short inquiry first.
bool PairClassicDevice(const std::string &name, const std::string &password);
// Scans for the LE device and pairs it with the LE pairing PIN. 0 or -1.
int PairLeDevice(const std::string &name);

bool RemoveClassicDevice(const std::string &name);
int RemoveLeDevice(const std::string &name);

// KV_BLUETOOTH_NONE, _OFF or _ON (kvsdk.h).
int BluetoothState();

// The LE pairing PIN (1 to 6 decimal digits).
bool SetLePairingPin(const std::string &pin);
std::string LePairingPin();

}  // namespace kv
