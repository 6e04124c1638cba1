/*
 * Implements GattSession on a private sd-bus connection to the system bus that this thread drives
 * itself. Calls are sent asynchronously and the thread then dispatches the bus (Dispatch,
 * PollOnce, WaitFor), so replies, PropertiesChanged handlers and AcquireNotify reads reach the
 * sink only inside those loops. Impl owns the bus, the signal-match slots and the notification
 * sockets, and one token counter keys both, so Unwatch can tell them apart. Every property
 * dictionary, whether from GetAll, GetManagedObjects or PropertiesChanged, is parsed by ReadProps,
 * which keeps only the keys used here.
 */
#include "BluezGatt.h"

#include "BluezClient.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kv::bluez {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char *kService = "org.bluez";
constexpr const char *kCharacteristicIface = "org.bluez.GattCharacteristic1";
// Default method-call timeout set on the bus in Open; divided by 1000 it also gives the 5000 ms
// limit of GetAll and GetManagedObjects.
constexpr uint64_t kShortCallUsec = 5'000'000;

// Lower-cases byte by byte, so FindService matches service UUIDs and reports characteristic UUIDs
// regardless of the case the daemon uses.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Milliseconds to the microseconds sd-bus takes, e.g. 250 ms gives 250000; a limit of zero or less
// becomes 1 so the result is never 0.
uint64_t Usec(milliseconds ms)
{
    return ms.count() > 0 ? uint64_t(ms.count()) * 1000 : 1;
}

// Shared between Call and OnReply through the user pointer. It lives on Call's stack, which is why
// Call releases the slot before returning.
struct Pending {
    bool done = false;
    bool ok = false;
    std::string error;
    sd_bus_message *reply = nullptr;  // kept when asked for
    bool keep = false;
};

// Records completion and the error name; a reply is referenced only when the caller asked for it
// and the answer was a success, so a failed answer is never handed out.
int OnReply(sd_bus_message *m, void *user, sd_bus_error *)
{
    auto &p = *static_cast<Pending *>(user);
    p.done = true;
    const sd_bus_error *e = sd_bus_message_get_error(m);
    p.ok = e == nullptr;
    if (e && e->name)
        p.error = e->name;
    if (p.keep && p.ok)
        p.reply = sd_bus_message_ref(m);
    return 0;
}

// A notification is at most an ATT MTU's worth of bytes.
constexpr size_t kMaxNotification = 517;

// Reads the a{sv} of a characteristic or a device.
struct Props {
    // The has* flags tell an absent property from a false one, because PropertiesChanged carries
    // only the properties that changed.
    std::string uuid, service, device;
    std::vector<std::string> flags;
    uint16_t mtu = 0;
    bool hasConnected = false, connected = false;
    bool hasResolved = false, resolved = false;
    std::string address;
    bool hasValue = false;
    std::vector<uint8_t> value;
};

// Expects the message positioned at an a{sv}. For each entry it reads the key and peeks at the
// variant's contents. A known key of the expected type is stored; anything else, including a known
// key of another type, is skipped. It returns a negative sd-bus error at the first failure and
// leaves the message inside the container.
int ReadProps(sd_bus_message *m, Props &p)
{
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0)
            return r;
        const std::string k = key;
        const char *contents = nullptr;
        char type = 0;
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0)
            return r;
        // The signature inside the variant, e.g. "o" for Service; comparing it keeps a read from
        // running into a type mismatch.
        const std::string sig = contents ? contents : "";
        if ((k == "UUID" && sig == "s") || (k == "Service" && sig == "o") || (k == "Device" && sig == "o") ||
            (k == "Address" && sig == "s")) {
            const char *s = nullptr;
            // The same const char * serves string and object path; it points into the message, so
            // it is copied into Props at once.
            if ((r = sd_bus_message_read(m, "v", sig.c_str(), &s)) < 0)
                return r;
            (k == "UUID" ? p.uuid : k == "Service" ? p.service : k == "Device" ? p.device : p.address) = s ? s : "";
        } else if (k == "Flags" && sig == "as") {
            if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0)
                return r;
            char **strv = nullptr;
            // read_strv allocates the array and each string; both are freed after copying.
            if ((r = sd_bus_message_read_strv(m, &strv)) < 0)
                return r;
            for (char **s = strv; s && *s; ++s) {
                p.flags.emplace_back(*s);
                free(*s);
            }
            free(strv);
            if ((r = sd_bus_message_exit_container(m)) < 0)
                return r;
        } else if (k == "MTU" && sig == "q") {
            if ((r = sd_bus_message_read(m, "v", "q", &p.mtu)) < 0)
                return r;
        } else if ((k == "Connected" || k == "ServicesResolved") && sig == "b") {
            // sd-bus reads a D-Bus boolean into an int, not a bool.
            int b = 0;
            if ((r = sd_bus_message_read(m, "v", "b", &b)) < 0)
                return r;
            if (k == "Connected") {
                p.hasConnected = true;
                p.connected = b != 0;
            } else {
                p.hasResolved = true;
                p.resolved = b != 0;
            }
        } else if (k == "Value" && sig == "ay") {
            if ((r = sd_bus_message_enter_container(m, 'v', "ay")) < 0)
                return r;
            const void *data = nullptr;
            size_t size = 0;
            // The pointer refers into the message; assign copies the bytes. An empty array gives
            // size 0 and hasValue still becomes true.
            if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0)
                return r;
            p.hasValue = true;
            p.value.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
            if ((r = sd_bus_message_exit_container(m)) < 0)
                return r;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        // Leaves the dict entry; the outer loop ends when entering the next entry returns 0 at the
        // end of the array, or a negative error.
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace

// Exact, case-sensitive comparison with the daemon's flag strings.
bool GattCharacteristicInfo::HasFlag(const char *flag) const
{
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

struct GattSession::Impl {
    sd_bus *bus = nullptr;
    int interruptFd = -1;
    GattSink *sink = nullptr;
    GattSession *self = nullptr;
    // Holds the match slots of WatchDevice as well as WatchValue; unreferencing a slot removes its
    // match.
    std::map<uint64_t, sd_bus_slot *> valueSlots;
    // AcquireNotify sockets by token, with their characteristic.
    struct Source {
        int fd = -1;
        std::string path;
    };
    std::map<uint64_t, Source> sources;
    // One counter for both maps, starting at 1, so 0 stays free to mean failure and a token is
    // never in both maps.
    uint64_t nextToken = 1;

    // Slots go first, so no handler runs against a half-destroyed Impl; the sockets are closed
    // before the bus is flushed.
    ~Impl()
    {
        for (auto &[token, s] : valueSlots)
            sd_bus_slot_unref(s);
        for (auto &[token, source] : sources)
            if (source.fd >= 0)
                ::close(source.fd);
        // Flushes what was only sent (StopNotify, Disconnect) before closing.
        if (bus)
            sd_bus_flush_close_unref(bus);
    }

    // Auto-start is off, so a call to an absent daemon fails instead of activating it. Returns
    // nullptr on failure, which Call accepts.
    sd_bus_message *NewCall(const std::string &path, const char *iface, const char *member)
    {
        sd_bus_message *m = nullptr;
        if (sd_bus_message_new_method_call(bus, &m, kService, path.c_str(), iface, member) < 0)
            return nullptr;
        sd_bus_message_set_auto_start(m, 0);
        return m;
    }

    // Sends the call and dispatches until its answer, the limit or the
    // interrupt. With reply, a successful answer is handed over (unref it).
    GattResult Call(sd_bus_message *call, milliseconds limit, std::string *error, sd_bus_message **reply = nullptr)
    {
        if (!call)
            return GattResult::Failed;
        Pending pending;
        pending.keep = reply != nullptr;
        sd_bus_slot *slot = nullptr;
        // The bus timeout is the limit plus one second, so WaitFor's own deadline normally ends
        // the wait first and reports TimedOut.
        const int r = sd_bus_call_async(bus, &slot, call, OnReply, &pending, Usec(limit) + 1'000'000);
        // Call consumes the message on every path, including when sending fails.
        sd_bus_message_unref(call);
        if (r < 0)
            return GattResult::Failed;
        // While waiting, other signals and notifications are dispatched too, so the sink may be
        // called during any call.
        const GattResult waited = WaitFor(limit, [&] { return pending.done; });
        // A call that is still running is given up: its answer goes nowhere.
        sd_bus_slot_unref(slot);
        if (reply)
            *reply = pending.reply;
        else if (pending.reply)
            sd_bus_message_unref(pending.reply);
        // A wait that did not finish returns its own result and leaves *error untouched.
        if (waited != GattResult::Ok)
            return waited;
        // Empty when the daemon answered with success.
        if (error)
            *error = pending.error;
        return pending.ok ? GattResult::Ok : GattResult::Failed;
    }

    // Hands every datagram waiting on the AcquireNotify sockets to the sink.
    void ReadSources()
    {
        // Sized for the largest notification.
        uint8_t buffer[kMaxNotification];
        for (auto &[token, source] : sources) {
            while (source.fd >= 0) {
                // MSG_DONTWAIT keeps each recv from blocking whatever the descriptor's mode, so
                // the loop drains a socket until EAGAIN.
                const ssize_t n = ::recv(source.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    sink->OnValue({self, source.path}, buffer, size_t(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (n < 0 && errno == EINTR)
                    continue;
                // A zero-length read may be an empty datagram or end of stream; a zero-timeout
                // poll with POLLRDHUP tells the two apart.
                if (n == 0) {
                    // An empty notification, unless the daemon hung up.
                    pollfd p{source.fd, POLLIN | POLLRDHUP, 0};
                    if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
                        sink->OnValue({self, source.path}, buffer, 0);
                        continue;
                    }
                }
                // The daemon closed it: the device disconnected.
                ::close(source.fd);
                source.fd = -1;
            }
        }
    }

    // No reply is expected, so none is awaited. The message may only be written at the next
    // dispatch or at the flush in the destructor.
    void SendOnly(sd_bus_message *call)
    {
        if (!call)
            return;
        sd_bus_message_set_expect_reply(call, 0);
        sd_bus_send(bus, call, nullptr);
        sd_bus_message_unref(call);
    }

    // Zero-timeout check. Nothing here reads the descriptor, so once it is readable every later
    // wait also ends at once.
    bool Interrupted() const
    {
        if (interruptFd < 0)
            return false;
        pollfd p{interruptFd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Dispatches everything that is queued. False once the bus failed.
    bool Dispatch(const std::function<bool()> &done, bool &isDone)
    {
        ReadSources();
        isDone = done && done();
        while (!isDone) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0)
                return false;
            isDone = done && done();
            if (r == 0)
                break;
        }
        return true;
    }

    // One poll on the bus, the interrupt and extraFd.
    bool PollOnce(Clock::time_point until, int extraFd)
    {
        const int fd = sd_bus_get_fd(bus);
        const int events = sd_bus_get_events(bus);
        if (fd < 0 || events < 0)
            return false;
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        uint64_t busTimeout = 0;
        // sd_bus_get_timeout gives an absolute CLOCK_MONOTONIC time in µs, or UINT64_MAX when none
        // is pending.
        if (sd_bus_get_timeout(bus, &busTimeout) >= 0 && busTimeout != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t nowUsec = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
            // Rounds up so the poll does not wake just before the bus timeout; 1500 µs ahead gives
            // (1500 + 999) / 1000 = 2 ms.
            const auto busLeft = milliseconds(busTimeout > nowUsec ? (busTimeout - nowUsec + 999) / 1000 : 0);
            left = std::min(left, busLeft);
        }
        if (left.count() < 0)
            left = milliseconds(0);
        std::vector<pollfd> fds = {{fd, short(events), 0}, {interruptFd, POLLIN, 0}, {extraFd, POLLIN, 0}};
        for (const auto &[token, source] : sources)
            if (source.fd >= 0)
                fds.push_back({source.fd, POLLIN, 0});
        const int r = ::poll(fds.data(), nfds_t(fds.size()), int(std::min<long long>(left.count(), 60'000)));
        // An interrupted poll counts as success; the loop simply dispatches again.
        return r >= 0 || errno == EINTR;
    }

    // The order is dispatch, done, interrupt, deadline, poll. A zero limit therefore still
    // dispatches once, and a call that has already finished wins over a pending interrupt.
    GattResult WaitFor(milliseconds limit, const std::function<bool()> &done)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            bool isDone = false;
            if (!Dispatch(done, isDone))
                return GattResult::Failed;
            if (isDone)
                return GattResult::Ok;
            if (Interrupted())
                return GattResult::Interrupted;
            if (Clock::now() >= deadline)
                return GattResult::TimedOut;
            if (!PollOnce(deadline, -1))
                return GattResult::Failed;
        }
    }
};

// self must be set before any dispatch, so that the sink's references name this session.
GattSession::GattSession(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
    m_impl->self = this;
}

GattSession::~GattSession() = default;

// The sink is kept by pointer and must outlive the session. The bus gets the 5 s default call
// timeout.
std::unique_ptr<GattSession> GattSession::Open(int interruptFd, GattSink &sink)
{
    sd_bus *bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    sd_bus_set_method_call_timeout(bus, kShortCallUsec);
    auto impl = std::make_unique<Impl>();
    impl->bus = bus;
    impl->interruptFd = interruptFd;
    impl->sink = &sink;
    return std::unique_ptr<GattSession>(new GattSession(std::move(impl)));
}

bool GattSession::Interrupted() const
{
    return m_impl->Interrupted();
}

// Address 0 is rejected. Classic devices are skipped, and when several LE entries match, the last
// one in the snapshot wins.
GattRef GattSession::FindDevice(uint64_t address)
{
    Objects objects;
    // The snapshot opens a connection of its own on this thread, which is
    // allowed: nothing else uses it.
    if (address == 0 || !Snapshot(objects, m_impl->interruptFd))
        return {};
    GattRef found;
    for (const auto &d : objects.devices)
        if (!d.classic && AddressValue(d.address) == address)
            found = {this, d.path};
    return found;
}

// The match is limited to the daemon's PropertiesChanged on this device's path. The handler reads
// the interface name, the signal's first argument, and ignores other interfaces and changes that
// touch neither property.
uint64_t GattSession::WatchDevice(const GattRef &device)
{
    auto handler = [](sd_bus_message *m, void *user, sd_bus_error *) -> int {
        auto &impl = *static_cast<Impl *>(user);
        const char *iface = nullptr;
        if (sd_bus_message_read(m, "s", &iface) < 0 || std::strcmp(iface, "org.bluez.Device1") != 0)
            return 0;
        Props p;
        if (ReadProps(m, p) < 0 || (!p.hasConnected && !p.hasResolved))
            return 0;
        const char *path = sd_bus_message_get_path(m);
        impl.sink->OnDeviceState({impl.self, path ? path : ""}, p.hasConnected, p.connected, p.hasResolved,
                                 p.resolved);
        return 0;
    };
    sd_bus_slot *slot = nullptr;
    if (sd_bus_match_signal(m_impl->bus, &slot, kService, device.path.c_str(), "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", handler, m_impl.get()) < 0)
        return 0;
    const uint64_t token = m_impl->nextToken++;
    m_impl->valueSlots[token] = slot;
    return token;
}

// Both properties default to false, so a property missing from GetAll reads as false. The outputs
// are written even when parsing failed.
bool GattSession::ReadDeviceState(const GattRef &device, bool &connected, bool &resolved)
{
    sd_bus_message *call = m_impl->NewCall(device.path, "org.freedesktop.DBus.Properties", "GetAll");
    if (!call || sd_bus_message_append(call, "s", "org.bluez.Device1") < 0) {
        sd_bus_message_unref(call);
        return false;
    }
    sd_bus_message *reply = nullptr;
    if (m_impl->Call(call, milliseconds(kShortCallUsec / 1000), nullptr, &reply) != GattResult::Ok || !reply) {
        sd_bus_message_unref(reply);
        return false;
    }
    Props p;
    const bool ok = ReadProps(reply, p) >= 0;
    sd_bus_message_unref(reply);
    connected = p.connected;
    resolved = p.resolved;
    return ok;
}

// AlreadyConnected counts as success; InProgress is reported separately so the caller can wait for
// Connected instead.
GattResult GattSession::Connect(const GattRef &device, milliseconds limit)
{
    std::string error;
    const GattResult r = m_impl->Call(m_impl->NewCall(device.path, "org.bluez.Device1", "Connect"), limit, &error);
    if (r == GattResult::Failed && error == "org.bluez.Error.AlreadyConnected")
        return GattResult::Ok;
    if (r == GattResult::Failed && error == "org.bluez.Error.InProgress")
        return GattResult::InProgress;
    return r;
}

void GattSession::Disconnect(const GattRef &device)
{
    m_impl->SendOnly(m_impl->NewCall(device.path, "org.bluez.Device1", "Disconnect"));
}

// Fetches every object the daemon manages and keeps only services and characteristics. Sorting by
// path makes "first service" the one with the lowest path. Characteristics are then chosen by
// their Service property, which must equal the service found.
bool GattSession::FindService(const GattRef &device, const char *serviceUuid, std::string &servicePath,
                              std::vector<GattCharacteristicInfo> &characteristics)
{
    servicePath.clear();
    characteristics.clear();
    sd_bus_message *call = m_impl->NewCall("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    if (!call)
        return false;
    sd_bus_message *reply = nullptr;
    if (m_impl->Call(call, milliseconds(kShortCallUsec / 1000), nullptr, &reply) != GattResult::Ok || !reply) {
        sd_bus_message_unref(reply);
        return false;
    }

    struct Object {
        std::string path;
        bool service = false, characteristic = false;
        Props props;
    };
    std::vector<Object> objects;
    sd_bus_message *m = reply;
    // Each element is an object path with its interfaces and their properties.
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        Object o;
        const char *path = nullptr;
        if ((r = sd_bus_message_read(m, "o", &path)) < 0)
            break;
        o.path = path;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0)
            break;
        while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char *iface = nullptr;
            if ((r = sd_bus_message_read(m, "s", &iface)) < 0)
                break;
            if (std::strcmp(iface, "org.bluez.GattService1") == 0) {
                o.service = true;
                r = ReadProps(m, o.props);
            } else if (std::strcmp(iface, kCharacteristicIface) == 0) {
                o.characteristic = true;
                r = ReadProps(m, o.props);
            } else {
                r = sd_bus_message_skip(m, "a{sv}");
            }
            if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
                break;
        }
        // Leaves the interface array, then the object's dict entry; any error stops the outer loop
        // and fails the whole search.
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
            break;
        if (o.service || o.characteristic)
            objects.push_back(std::move(o));
    }
    sd_bus_message_unref(reply);
    if (r < 0)
        return false;

    std::sort(objects.begin(), objects.end(), [](const Object &a, const Object &b) { return a.path < b.path; });
    const std::string wanted = Lower(serviceUuid);
    for (const auto &o : objects) {
        if (o.service && o.props.device == device.path && Lower(o.props.uuid) == wanted) {
            servicePath = o.path;
            break;
        }
    }
    if (servicePath.empty())
        return false;
    for (const auto &o : objects) {
        if (!o.characteristic || o.props.service != servicePath)
            continue;
        characteristics.push_back({o.path, Lower(o.props.uuid), o.props.flags, o.props.mtu});
    }
    return true;
}

// Same as WatchDevice, but it follows Value on GattCharacteristic1 and ignores changes without a
// Value.
uint64_t GattSession::WatchValue(const GattRef &characteristic)
{
    auto handler = [](sd_bus_message *m, void *user, sd_bus_error *) -> int {
        auto &impl = *static_cast<Impl *>(user);
        const char *iface = nullptr;
        if (sd_bus_message_read(m, "s", &iface) < 0 || std::strcmp(iface, kCharacteristicIface) != 0)
            return 0;
        Props p;
        if (ReadProps(m, p) < 0 || !p.hasValue)
            return 0;
        const char *path = sd_bus_message_get_path(m);
        impl.sink->OnValue({impl.self, path ? path : ""}, p.value.data(), p.value.size());
        return 0;
    };
    sd_bus_slot *slot = nullptr;
    if (sd_bus_match_signal(m_impl->bus, &slot, kService, characteristic.path.c_str(),
                            "org.freedesktop.DBus.Properties", "PropertiesChanged", handler, m_impl.get()) < 0)
        return 0;
    const uint64_t token = m_impl->nextToken++;
    m_impl->valueSlots[token] = slot;
    return token;
}

GattResult GattSession::AcquireNotify(const GattRef &characteristic, milliseconds limit, uint64_t &token,
                                      std::string *error)
{
    token = 0;
    sd_bus_message *call = m_impl->NewCall(characteristic.path, kCharacteristicIface, "AcquireNotify");
    // AcquireNotify takes an options dictionary, sent empty.
    if (!call || sd_bus_message_append(call, "a{sv}", 0) < 0) {
        sd_bus_message_unref(call);
        return GattResult::Failed;
    }
    sd_bus_message *reply = nullptr;
    const GattResult r = m_impl->Call(call, limit, error, &reply);
    if (r != GattResult::Ok || !reply) {
        sd_bus_message_unref(reply);
        // An Ok answer without a reply message still counts as failure.
        return r == GattResult::Ok ? GattResult::Failed : r;
    }
    int fd = -1;
    uint16_t mtu = 0;
    int own = -1;
    // The message owns its descriptor; keep a copy clear of the standard streams.
    if (sd_bus_message_read(reply, "hq", &fd, &mtu) >= 0)
        own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    sd_bus_message_unref(reply);
    if (own < 0)
        return GattResult::Failed;
    token = m_impl->nextToken++;
    m_impl->sources[token] = {own, characteristic.path};
    return GattResult::Ok;
}

bool GattSession::Acquired(uint64_t token) const
{
    auto it = m_impl->sources.find(token);
    return it != m_impl->sources.end() && it->second.fd >= 0;
}

// Tokens are looked up among the sockets first, then among the match slots; unknown tokens and 0
// are ignored.
void GattSession::Unwatch(uint64_t token)
{
    if (auto source = m_impl->sources.find(token); source != m_impl->sources.end()) {
        if (source->second.fd >= 0)
            ::close(source->second.fd);
        m_impl->sources.erase(source);
        return;
    }
    auto it = m_impl->valueSlots.find(token);
    if (it == m_impl->valueSlots.end())
        return;
    sd_bus_slot_unref(it->second);
    m_impl->valueSlots.erase(it);
}

// *error receives the daemon's error name whatever the result.
GattResult GattSession::StartNotify(const GattRef &characteristic, milliseconds limit, std::string *error)
{
    std::string name;
    const GattResult r =
        m_impl->Call(m_impl->NewCall(characteristic.path, kCharacteristicIface, "StartNotify"), limit, &name);
    if (error)
        *error = name;
    // The daemon keeps our notification session across a reconnection.
    if (r == GattResult::Failed && name == "org.bluez.Error.InProgress")
        return GattResult::Ok;
    return r;
}

void GattSession::StopNotify(const GattRef &characteristic)
{
    m_impl->SendOnly(m_impl->NewCall(characteristic.path, kCharacteristicIface, "StopNotify"));
}

GattResult GattSession::WriteValue(const GattRef &characteristic, const uint8_t *data, size_t count,
                                   milliseconds limit, std::string *error)
{
    sd_bus_message *call = m_impl->NewCall(characteristic.path, kCharacteristicIface, "WriteValue");
    // The bytes go out as ay and are followed by the options {"type": "request"}; a count of 0
    // sends an empty array.
    if (!call || sd_bus_message_append_array(call, 'y', data, count) < 0 ||
        sd_bus_message_append(call, "a{sv}", 1, "type", "s", "request") < 0) {
        sd_bus_message_unref(call);
        return GattResult::Failed;
    }
    return m_impl->Call(call, limit, error);
}

// Dispatches, polls once, then dispatches again. A timeout or interrupt still returns true, so the
// caller checks Interrupted itself.
bool GattSession::Wait(milliseconds timeout, int extraFd)
{
    bool isDone = false;
    if (!m_impl->Dispatch({}, isDone))
        return false;
    if (!m_impl->PollOnce(Clock::now() + timeout, extraFd))
        return false;
    return m_impl->Dispatch({}, isDone);
}

GattResult GattSession::WaitFor(milliseconds limit, const std::function<bool()> &done)
{
    return m_impl->WaitFor(limit, done);
}

}  // namespace kv::bluez
