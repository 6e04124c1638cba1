/*
 * Lists serial ports for callers and the C entry points. A source that reports ports is used when
 * it works; otherwise a fixed set of /dev names is probed. Either way, entries are kept sorted by
 * kind and trailing number, with an optional bracketed label after the path. StableSerialName maps
 * a device to a link in a by-id folder. SerialPortWatch runs a thread that polls an event source
 * together with an eventfd, and Stop writes to that eventfd to wake the thread.
 */
#include "PortDiscovery.h"

#include "NameList.h"
#include "platform/UdevPortSource.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Kinds in the order the list shows them; other kinds follow alphabetically.
constexpr std::array<std::string_view, 3> kKnownKinds = {"ttyACM", "ttyS", "ttyUSB"};

// Kinds probed when libudev is unusable (ttyAMA: the UART of many ARM boards).
constexpr std::array<std::string_view, 4> kProbedKinds = {"ttyACM", "ttyS", "ttyUSB", "ttyAMA"};
// Numbers 0 to 255 for each probed kind: 4 × 256 = 1024 candidate paths.
constexpr int kProbedNumbers = 256;

// PortLabel gives this label to a port whose vendor and product ids match the pair below, unless
// its description already starts with one of the recognised prefixes.
constexpr std::string_view kVirtualComLabel = " [Qel Virtual COM]";
constexpr std::string_view kVirtualComVendor = "1c40";
constexpr std::string_view kVirtualComProduct = "05ac";

// Orders entries by known-kind rank, then alphabetically by kind among other kinds, then by
// trailing number. A name without digits (-1) sorts before number 0 of the same kind.
struct SortKey {
    std::size_t rank;       // index in kKnownKinds, or its size for other kinds
    std::string_view kind;  // "ttyUSB"; compared only among other kinds
    long long number;       // trailing number, -1 when the name has none

    bool operator<(const SortKey& other) const
    {
        if (rank != other.rank)
            return rank < other.rank;
        // Equal known ranks already mean equal kinds, so only other kinds need the text
        // comparison.
        if (rank == kKnownKinds.size() && kind != other.kind)
            return kind < other.kind;
        return number < other.number;
    }
};

// entry must stay alive while the key is used (kind points into it).
SortKey KeyOf(std::string_view entry)
{
    // Trace: "/dev/ttyUSB12 [label]" gives path "/dev/ttyUSB12", name "ttyUSB12", kind "ttyUSB",
    // number 12 and rank 2.
    std::string_view path = entry.substr(0, entry.find(" ["));
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    const std::string_view kind = name.substr(0, digits);

    long long number = -1;
    if (digits < name.size()) {
        number = 0;
        for (const char c : name.substr(digits))
            number = std::min<long long>(number * 10 + (c - '0'), 1'000'000'000LL);
    }
    const auto known = std::find(kKnownKinds.begin(), kKnownKinds.end(), kind);
    // An unknown kind makes find return end, which gives rank 3, the size of kKnownKinds.
    return {static_cast<std::size_t>(known - kKnownKinds.begin()), kind, number};
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "0x1C40" and "1c40" name the same id.
std::string_view WithoutHexPrefix(std::string_view id)
{
    // The size check keeps a bare "0x" as it is instead of turning it into an empty id.
    if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X'))
        id.remove_prefix(2);
    return id;
}

bool HasEntryFor(const std::vector<std::string>& list, std::string_view devicePath)
{
    // Compares paths without labels, so the same device is found even when its entries carry
    // different labels.
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return PortPathOfEntry(entry) == devicePath; });
}

}  // namespace

int DetectUnconfiguredDevices(SerialPortSource& source)
{
    std::vector<UsbDeviceInfo> devices;
    // A source that cannot list devices reports no flags.
    if (!source.ListUsbDevices(devices))
        return 0;
    int flags = 0;
    for (const UsbDeviceInfo& device : devices) {
        // Only devices with no driver bound count as unconfigured. Several devices can set both
        // flags.
        if (device.driverBound)
            continue;
        const std::string_view vendor = WithoutHexPrefix(device.vendorId);
        const std::string_view product = WithoutHexPrefix(device.productId);
        if (EqualsIgnoringCase(vendor, "0403") && EqualsIgnoringCase(product, "e130"))
            flags |= KV_UNCONFIGURED_FTDI;
        else if (EqualsIgnoringCase(vendor, kVirtualComVendor) && EqualsIgnoringCase(product, kVirtualComProduct))
            flags |= KV_UNCONFIGURED_VIRTUAL_COM;
    }
    return flags;
}

SerialPortSource::~SerialPortSource() = default;
PortEventSource::~PortEventSource() = default;

void InsertPortSorted(std::vector<std::string>& list, const std::string& entry)
{
    const SortKey key = KeyOf(entry);
    // The entry goes after every entry whose key is equal to its own, so equal keys keep their
    // arrival order.
    const auto later = std::find_if(list.begin(), list.end(),
                                    [&](const std::string& existing) { return key < KeyOf(existing); });
    list.insert(later, entry);
}

std::string PortLabel(const SerialPortInfo& port)
{
    const std::string_view description = port.description;
    // The description itself becomes the label. Otherwise the id pair may give the virtual COM
    // label, and any other port gets no label.
    if (description.starts_with("Qel") || description.starts_with("TR-6"))
        return " [" + port.description + "]";
    if (EqualsIgnoringCase(WithoutHexPrefix(port.vendorId), kVirtualComVendor)
        && EqualsIgnoringCase(WithoutHexPrefix(port.productId), kVirtualComProduct))
        return std::string(kVirtualComLabel);
    return {};
}

std::string PortEntry(const SerialPortInfo& port)
{
    return port.devicePath + PortLabel(port);
}

// An entry without a label comes back whole.
std::string PortPathOfEntry(std::string_view entry)
{
    // Device paths hold no " [", labels may: cut at the first one.
    return std::string(entry.substr(0, entry.find(" [")));
}

std::vector<std::string> ProbeCandidates()
{
    std::vector<std::string> names;
    names.reserve(kProbedKinds.size() * kProbedNumbers);
    for (const std::string_view kind : kProbedKinds)
        for (int n = 0; n < kProbedNumbers; ++n)
            names.push_back("/dev/" + std::string(kind) + std::to_string(n));
    return names;
}

bool EnumerateSerialPorts(std::vector<std::string>& list, SerialPortSource& source, const PortProbe& probe)
{
    list.clear();
    std::vector<SerialPortInfo> ports;
    if (source.List(ports)) {
        // A working source is the answer, even when it lists no port.
        for (const SerialPortInfo& port : ports) {
            // When two ports share a path, the first one listed wins. Ports without a path or
            // without a real parent never appear.
            if (port.devicePath.empty() || !port.hasRealParent || HasEntryFor(list, port.devicePath))
                continue;
            InsertPortSorted(list, PortEntry(port));
        }
        return true;
    }

    list.clear();
    for (const std::string& candidate : ProbeCandidates()) {
        // A null probe leaves the list empty. Both paths return true.
        if (probe && probe(candidate))
            InsertPortSorted(list, candidate);
    }
    return true;
}

bool EnumerateSerialPorts(std::vector<std::string>& list)
{
    // Uses the udev source, with ProbeSerialDevice as the fallback probe.
    const std::unique_ptr<SerialPortSource> source = CreateUdevPortSource();
    return EnumerateSerialPorts(list, *source, ProbeSerialDevice);
}

std::string StableSerialName(std::string_view devicePath, const std::string& byIdFolder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The label is cut off first, and symlinks are resolved. A path that cannot be resolved gives
    // an empty result.
    const fs::path device = fs::canonical(PortPathOfEntry(devicePath), error);
    if (error)
        return {};

    std::string best;
    // When several by-id links resolve to the device, the lexicographically smallest path wins, so
    // the result does not depend on directory order. A folder that cannot be read gives an empty
    // result.
    for (fs::directory_iterator it(byIdFolder, error), end; !error && it != end; it.increment(error)) {
        std::error_code linkError;
        if (fs::canonical(it->path(), linkError) != device || linkError)
            continue;
        const std::string name = it->path().string();
        if (best.empty() || name < best)
            best = name;
    }
    return best;
}

// ---- SerialPortWatch ------------------------------------------------------

SerialPortWatch::SerialPortWatch(Callback callback)
    : callback_(std::move(callback))
{
}

// With ownsSource_ false, Start never creates a monitor and Stop never drops the given source.
// Once that source is gone, Start fails with "no event source".
SerialPortWatch::SerialPortWatch(Callback callback, std::unique_ptr<PortEventSource> source)
    : callback_(std::move(callback)), source_(std::move(source)), ownsSource_(false)
{
}

SerialPortWatch::~SerialPortWatch()
{
    Stop();
}

bool SerialPortWatch::Start(std::string* error)
{
    // A watch that is already running reports success and leaves error untouched.
    if (thread_.joinable())
        return true;
    if (!source_) {
        if (!ownsSource_) {
            if (error != nullptr)
                *error = "no event source";
            return false;
        }
        source_ = CreateUdevPortMonitor(error);
        if (!source_)
            return false;
    }
    // Non-blocking, and closed on exec. A single write makes it readable and wakes the poll in
    // Run.
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        if (error != nullptr)
            *error = std::string("eventfd: ") + std::strerror(errno);
        // Dropping the owned source means the next Start creates a fresh monitor.
        if (ownsSource_)
            source_.reset();
        return false;
    }
    stopFd_ = stopFd;
    stopping_ = false;
    thread_ = std::thread(&SerialPortWatch::Run, this);
    return true;
}

void SerialPortWatch::Stop()
{
    if (!thread_.joinable())
        return;
    // The flag is set before the wake-up, so Run stops between callbacks even when events are
    // still queued.
    stopping_ = true;
    const std::uint64_t one = 1;
    // Cannot fail short of a broken descriptor: the counter is far from full.
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    // From the callback, the thread stays joinable and the descriptor stays open until a Stop from
    // another thread, such as the destructor, joins it.
    if (thread_.get_id() == std::this_thread::get_id())
        return;  // called from the callback: the thread ends when it returns
    thread_.join();
    ::close(stopFd_);
    stopFd_ = -1;
    // A udev monitor would queue events while nobody listens; the next
    // Start() begins with a fresh one.
    if (ownsSource_)
        source_.reset();
}

void SerialPortWatch::Run()
{
    // Entry 0 is the event source and entry 1 is the stop eventfd. A timeout of -1 waits without
    // limit.
    pollfd fds[2] = {{source_->Fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (!stopping_) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request outranks pending source events, which are then never delivered.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLIN) {
            PortEvent event;
            // Each wake-up drains every event the source has queued.
            while (!stopping_ && source_->Next(event)) {
                try {
                    callback_(event);
                } catch (...) {
                    // An exception must not end the process from this thread.
                }
            }
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return;  // the source is gone; nothing more will arrive
        }
    }
}

// ---- C entry point ---------------------------------------------------------

extern "C" KVSDK_API int ListSerialPorts(char* buffer, int size)
{
    // Checked before enumerating, so a bad buffer costs no device scan and writes nothing.
    if (buffer == nullptr || size < 1)
        return -1;
    try {
        std::vector<std::string> ports;
        EnumerateSerialPorts(ports);
        return WriteNameList(ports, buffer, size);
    } catch (...) {
        // Out of memory while listing: an empty list rather than an exception.
        buffer[0] = '\0';
        return 1;
    }
}

extern "C" KVSDK_API int DetectUnconfiguredDevices(void)
{
    try {
        // The C overload builds its own udev source. Any exception reports no flags.
        const std::unique_ptr<SerialPortSource> source = CreateUdevPortSource();
        return DetectUnconfiguredDevices(*source);
    } catch (...) {
        return 0;
    }
}
