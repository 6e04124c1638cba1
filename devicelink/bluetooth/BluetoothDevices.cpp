/*
 * Turns the daemon client's snapshot, discovery, pairing and removal calls into the operations
 * that the Bluetooth entry points use. Each operation takes a fresh snapshot of the daemon's
 * objects and filters its devices by transport (classic or LE), by pairing state and by name. The
 * LE operations first scan for addresses, then map them back to devices through a snapshot taken
 * afterwards. The LE pairing PIN and the pairing limit are process-wide values shared by all
 * callers: the PIN is kept under a mutex, the limit in an atomic.
 */
#include "BluetoothDevices.h"

#include "BTSocket.h"
#include "kvsdk.h"
#include "platform/BluezClient.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kv {

namespace {

using std::chrono::milliseconds;

// The inquiry runs in periods of 1.28 s.
constexpr int kInquiryPeriodMs = 1280;

// Guards g_lePin: SetLePairingPin writes it and LePairingPin copies it out, possibly from
// different threads.
std::mutex g_pinLock;
std::string g_lePin = "482659";
// Read by PairingLimit on every pair and remove call; it is atomic so that a test can change it
// while another thread is pairing.
std::atomic<long long> g_pairingLimitMs{kPairingLimit.count()};

bool Contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// Maps a scanned address back to the snapshot's LE device. Classic devices are skipped even when
// their address matches; nullptr when the daemon has no such object.
const bluez::Device *LeDeviceByAddress(const bluez::Objects &objects, uint64_t address)
{
    for (const auto &d : objects.devices)
        if (!d.classic && bluez::AddressValue(d.address) == address)
            return &d;
    return nullptr;
}

}  // namespace

bool EnumerateClassicDevices(NameList &list, int searchMs, bool pairedOnly, bool inquiry)
{
    // Integer division rounds down to whole inquiry periods: searchMs 3000 gives 2 periods, a 2560
    // ms discovery, and anything under 1280 gives no inquiry at all.
    const int periods = searchMs > 0 ? searchMs / kInquiryPeriodMs : 0;
    // The callback accepts every report, so the discovery runs its full length; its result is
    // ignored because the snapshot taken afterwards decides.
    if (inquiry && periods > 0)
        bluez::Discover("bredr", milliseconds(periods * kInquiryPeriodMs), [](const std::string &) { return true; });
    bluez::Objects objects;
    if (bluez::Snapshot(objects) && !objects.adapters.empty()) {
        for (const auto &d : objects.devices) {
            if (!d.classic)
                continue;
            const bool known = d.paired || d.connected;
            // With pairedOnly, devices that are paired or connected are kept; otherwise only
            // unpaired ones are kept, so a device that is connected but not paired appears in both
            // lists.
            if (pairedOnly ? !known : d.paired)
                continue;
            if (Contains(d.name, "RB-KV") || Contains(d.name, "KV-"))
                list.push_back(d.name);
        }
    }
    // Judges the whole list, so names that the caller appended earlier also make the result true.
    return !list.empty();
}

bool HasProteusService(const bluez::Device &device)
{
    return device.proteusService;
}

int ListPairedLeDevices(NameList &list)
{
    bluez::Objects objects;
    if (!bluez::Snapshot(objects) || objects.adapters.empty())
        return 0;
    int count = 0;
    for (const auto &d : objects.devices) {
        // rfind at position 0 is a prefix test: the name must begin with "KV-".
        if (d.classic || !d.paired || d.name.rfind("KV-", 0) != 0 || !HasProteusService(d))
            continue;
        list.push_back(d.name);
        ++count;
    }
    return count;
}

int ScanLeAddresses(std::vector<uint64_t> &addresses, size_t capacity, int scanMs)
{
    addresses.clear();
    int repeats = 0;
    // The callback's return value continues the scan (true) or ends it (false). Reports that give
    // address 0 are ignored, and a negative scanMs is clamped to 0.
    const int r = bluez::Discover("le", milliseconds(std::max(scanMs, 0)), [&](const std::string &text) {
        const uint64_t address = bluez::AddressValue(text);
        if (address == 0)
            return true;
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end())
            return repeats++ < 2;  // the third repeat ends the scan
        if (addresses.size() < capacity)
            addresses.push_back(address);
        // Ends the scan as soon as the vector reaches capacity.
        return addresses.size() < capacity;
    });
    // A failed scan gives -1 even when some addresses were collected.
    return r < 0 ? -1 : int(addresses.size());
}

int SearchLeDevices(NameList &list, int scanMs)
{
    std::vector<uint64_t> addresses;
    // The scan yields only addresses; names come from the snapshot taken after it, so an address
    // with no daemon object is dropped.
    if (ScanLeAddresses(addresses, kLeScanCapacity, scanMs) < 0)
        return -1;
    if (addresses.empty())
        return 0;
    bluez::Objects objects;
    if (!bluez::Snapshot(objects))
        return -1;
    for (const uint64_t address : addresses) {
        const bluez::Device *d = LeDeviceByAddress(objects, address);
        if (d && !d->paired && Contains(d->name, "KV"))
            list.push_back(d->name);
    }
    // 0 on success, however many names were appended.
    return 0;
}

uint64_t FindLeAddressByScan(const std::string &name, int scanMs)
{
    std::vector<uint64_t> addresses;
    // <= 0 treats an empty scan like a failed one; either way there is no address.
    if (name.empty() || ScanLeAddresses(addresses, kLeScanCapacity, scanMs) <= 0)
        return 0;
    bluez::Objects objects;
    if (!bluez::Snapshot(objects))
        return 0;
    for (const uint64_t address : addresses) {
        const bluez::Device *d = LeDeviceByAddress(objects, address);
        if (d && !d->name.empty() && d->name == name)
            return address;
    }
    return 0;
}

uint64_t FindPairedLeAddress(const std::string &name, int interruptFd)
{
    bluez::Objects objects;
    if (name.empty() || !bluez::Snapshot(objects, interruptFd))
        return 0;
    uint64_t found = 0;
    // The loop keeps going after a match, so when several devices match, the last one wins.
    for (const auto &d : objects.devices)
        if (!d.classic && d.paired && d.name == name && HasProteusService(d))
            found = bluez::AddressValue(d.address);
    return found;
}

bool PairClassicDevice(const std::string &name, const std::string &password)
{
    BtDeviceRecord device;
    // Before any inquiry, a name that the daemon already knows under any transport ends classic
    // pairing here, since FindDeviceByName found no classic device of that name.
    if (!CBTSocket::FindDeviceByName(name, device)) {
        bluez::Objects objects;
        if (!bluez::Snapshot(objects) || objects.adapters.empty())
            return false;
        for (const auto &d : objects.devices)
            if (d.name == name)
                return false;  // an LE device: its pairing scans by itself
        // The discovery's result is ignored; the second look-up decides.
        bluez::Discover("bredr", kPairInquiry, [](const std::string &) { return true; });
        if (!CBTSocket::FindDeviceByName(name, device))
            return false;
    }
    if (device.paired)
        return true;
    bluez::PairingSecrets secrets;
    secrets.pinCode = password;
    // The password is handed to the agent as the PIN code; Pair returning 0 means paired.
    return bluez::Pair(device.path, secrets, PairingLimit()) == 0;
}

int PairLeDevice(const std::string &name)
{
    // Finds only a device that is heard advertising during this scan, even when the device is
    // paired already.
    const uint64_t address = FindLeAddressByScan(name, int(kLePairScan.count()));
    if (address == 0)
        return -1;
    bluez::Objects objects;
    if (!bluez::Snapshot(objects))
        return -1;
    const bluez::Device *d = LeDeviceByAddress(objects, address);
    if (!d)
        return -1;
    if (d->paired)
        return 0;
    bluez::PairingSecrets secrets;
    secrets.le = true;
    // The PIN, digits only as SetLePairingPin enforces, becomes the numeric passkey: "000123"
    // gives 123.
    secrets.passkey = uint32_t(std::stoul(LePairingPin()));
    // Pair's result is passed through unchanged.
    return bluez::Pair(d->path, secrets, PairingLimit());
}

bool RemoveClassicDevice(const std::string &name)
{
    BtDeviceRecord record;
    if (!CBTSocket::FindDeviceByName(name, record))
        return false;
    bluez::Objects objects;
    if (!bluez::Snapshot(objects))
        return false;
    for (const auto &d : objects.devices)
        if (d.path == record.path)
            return bluez::Remove(d, PairingLimit()) == 0;
    return false;
}

int RemoveLeDevice(const std::string &name)
{
    const uint64_t address = FindPairedLeAddress(name);
    if (address == 0)
        return -1;
    bluez::Objects objects;
    if (!bluez::Snapshot(objects))
        return -1;
    const bluez::Device *d = LeDeviceByAddress(objects, address);
    return d ? bluez::Remove(*d, PairingLimit()) : -1;
}

int BluetoothState()
{
    bluez::Objects objects;
    if (!bluez::Snapshot(objects))
        return KV_BLUETOOTH_NONE;
    if (!objects.adapters.empty())
        return KV_BLUETOOTH_ON;
    // The snapshot succeeded but shows no usable adapter: OFF when the daemon reports a
    // switched-off adapter, else NONE.
    return objects.switchedOff.empty() ? KV_BLUETOOTH_NONE : KV_BLUETOOTH_OFF;
}

std::chrono::milliseconds PairingLimit()
{
    return milliseconds(g_pairingLimitMs.load());
}

void SetPairingLimit(milliseconds limit)
{
    // Zero or negative restores kPairingLimit.
    g_pairingLimitMs = limit.count() > 0 ? limit.count() : kPairingLimit.count();
}

bool SetLePairingPin(const std::string &pin)
{
    // Accepts 1 to 6 ASCII digits only; a rejected PIN leaves the current one in place.
    if (pin.empty() || pin.size() > 6 || !std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::lock_guard lock(g_pinLock);
    g_lePin = pin;
    return true;
}

std::string LePairingPin()
{
    std::lock_guard lock(g_pinLock);
    return g_lePin;
}

}  // namespace kv
