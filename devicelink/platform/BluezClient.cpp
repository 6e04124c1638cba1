// The Bluetooth daemon over sd-bus.
//
// Pairing and the profile connection are the two calls that the daemon
// answers only after it called us back (the agent, Profile1.NewConnection).
// Both run on a connection of their own that serves our object and sends the
// call asynchronously, so the process loop on that connection sees the call
// back; a blocking call on a connection that serves the object would never
// see it and time out.
#include "BluezClient.h"

#include "WaitHook.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace kv::bluez {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char *kService = "org.bluez";
constexpr uint64_t kShortCallUsec = 5'000'000;

struct BusDeleter {
    void operator()(sd_bus *bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message *m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct SlotDeleter {
    void operator()(sd_bus_slot *s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

class Error {
public:
    ~Error() { sd_bus_error_free(&m_error); }
    sd_bus_error *get() { return &m_error; }

private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

BusPtr OpenBus()
{
    sd_bus *bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    sd_bus_set_method_call_timeout(bus, kShortCallUsec);
    return BusPtr(bus);
}

// A method call to the daemon that never starts it on demand.
MessagePtr NewCall(sd_bus *bus, const std::string &path, const char *iface, const char *member)
{
    sd_bus_message *m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kService, path.c_str(), iface, member) < 0)
        return nullptr;
    sd_bus_message_set_auto_start(m, 0);
    return MessagePtr(m);
}

bool CallSimple(sd_bus *bus, sd_bus_message *m, uint64_t usec, MessagePtr *reply = nullptr)
{
    Error error;
    sd_bus_message *r = nullptr;
    const int rc = sd_bus_call(bus, m, usec, error.get(), &r);
    if (reply)
        reply->reset(r);
    else
        sd_bus_message_unref(r);
    return rc >= 0;
}

// Reads a variant at the current position into whichever of the outputs
// fits its type; any other type is skipped.
int ReadVariant(sd_bus_message *m, std::string *text, int *flag, uint32_t *number,
                std::vector<std::string> *list)
{
    const char *contents = nullptr;
    char type = 0;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0)
        return r;
    if (type != 'v' || !contents)
        return sd_bus_message_skip(m, nullptr);
    const std::string sig = contents;
    if ((sig == "s" || sig == "o") && text) {
        const char *s = nullptr;
        r = sd_bus_message_read(m, "v", sig.c_str(), &s);
        if (r >= 0)
            *text = s ? s : "";
        return r;
    }
    if (sig == "b" && flag)
        return sd_bus_message_read(m, "v", "b", flag);
    if (sig == "u" && number)
        return sd_bus_message_read(m, "v", "u", number);
    if (sig == "as" && list) {
        r = sd_bus_message_enter_container(m, 'v', "as");
        if (r < 0)
            return r;
        char **strv = nullptr;
        r = sd_bus_message_read_strv(m, &strv);
        if (r >= 0 && strv) {
            for (char **p = strv; *p; ++p) {
                std::string u = *p;
                std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                list->push_back(u);
                free(*p);
            }
            free(strv);
        }
        if (r < 0)
            return r;
        return sd_bus_message_exit_container(m);
    }
    return sd_bus_message_skip(m, "v");
}

struct RawObject {
    std::string path;
    bool isAdapter = false, isDevice = false, isGatt = false;
    int powered = 0;
    Device device;
    std::string gattUuid, gattDevice;
    std::string name, alias;
    bool hasClass = false;
};

// Reads a{sv} of one interface into the object.
int ReadProperties(sd_bus_message *m, const std::string &iface, RawObject &o)
{
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0)
            return r;
        const std::string k = key;
        if (iface == "org.bluez.Adapter1" && k == "Powered") {
            r = ReadVariant(m, nullptr, &o.powered, nullptr, nullptr);
        } else if (iface == "org.bluez.Device1") {
            int flag = 0;
            uint32_t number = 0;
            if (k == "Address") {
                r = ReadVariant(m, &o.device.address, nullptr, nullptr, nullptr);
            } else if (k == "Name") {
                r = ReadVariant(m, &o.name, nullptr, nullptr, nullptr);
            } else if (k == "Alias") {
                r = ReadVariant(m, &o.alias, nullptr, nullptr, nullptr);
            } else if (k == "Adapter") {
                r = ReadVariant(m, &o.device.adapter, nullptr, nullptr, nullptr);
            } else if (k == "Paired") {
                r = ReadVariant(m, nullptr, &flag, nullptr, nullptr);
                o.device.paired = flag != 0;
            } else if (k == "Connected") {
                r = ReadVariant(m, nullptr, &flag, nullptr, nullptr);
                o.device.connected = flag != 0;
            } else if (k == "Class") {
                r = ReadVariant(m, nullptr, nullptr, &number, nullptr);
                o.hasClass = true;
            } else if (k == "AddressType") {
                r = ReadVariant(m, &o.device.addressType, nullptr, nullptr, nullptr);
            } else if (k == "Appearance") {
                o.device.hasAppearance = true;
                r = sd_bus_message_skip(m, "v");
            } else if (k == "UUIDs") {
                r = ReadVariant(m, nullptr, nullptr, nullptr, &o.device.uuids);
            } else {
                r = sd_bus_message_skip(m, "v");
            }
        } else if (iface == "org.bluez.GattService1") {
            if (k == "UUID")
                r = ReadVariant(m, &o.gattUuid, nullptr, nullptr, nullptr);
            else if (k == "Device")
                r = ReadVariant(m, &o.gattDevice, nullptr, nullptr, nullptr);
            else
                r = sd_bus_message_skip(m, "v");
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0)
            return r;
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// Reads "a{sa{sv}}" (the interfaces of one object).
int ReadInterfaces(sd_bus_message *m, RawObject &o)
{
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char *iface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &iface)) < 0)
            return r;
        const std::string i = iface;
        if (i == "org.bluez.Adapter1")
            o.isAdapter = true;
        else if (i == "org.bluez.Device1")
            o.isDevice = true;
        else if (i == "org.bluez.GattService1")
            o.isGatt = true;
        if ((r = ReadProperties(m, i, o)) < 0)
            return r;
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// Reads the answer of GetManagedObjects.
bool ReadObjects(sd_bus_message *m, Objects &out)
{
    out = {};
    std::vector<RawObject> raw;
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0)
        return false;
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char *path = nullptr;
        RawObject o;
        if (sd_bus_message_read(m, "o", &path) < 0)
            return false;
        o.path = path;
        if (ReadInterfaces(m, o) < 0 || sd_bus_message_exit_container(m) < 0)
            return false;
        raw.push_back(std::move(o));
    }
    if (r < 0)
        return false;
    for (auto &o : raw) {
        if (o.isAdapter)
            (o.powered ? out.adapters : out.switchedOff).push_back(o.path);
    }
    for (auto &o : raw) {
        if (!o.isDevice)
            continue;
        if (o.device.adapter.empty())
            o.device.adapter = o.path.substr(0, o.path.rfind('/'));
        if (std::find(out.adapters.begin(), out.adapters.end(), o.device.adapter) == out.adapters.end())
            continue;
        o.device.path = o.path;
        o.device.name = !o.alias.empty() ? o.alias : o.name;
        o.device.classic = o.hasClass;
        o.device.proteusService = o.device.HasUuid(kProteusServiceUuid);
        out.devices.push_back(o.device);
    }
    // A Proteus service found among the device's GATT objects counts as well.
    for (const auto &o : raw) {
        if (!o.isGatt)
            continue;
        std::string uuid = o.gattUuid;
        std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (uuid != kProteusServiceUuid)
            continue;
        for (auto &d : out.devices)
            if (d.path == o.gattDevice)
                d.proteusService = true;
    }
    // The daemon leaves Class out when the class of device is 0. Such a
    // device is still classic when it lists the serial port profile (an
    // RFCOMM service exists only over BR/EDR), or when its address type is
    // public, which BR/EDR and dual-mode devices always have, and it shows
    // nothing that only an LE device shows: an appearance from the GAP
    // service or the Proteus GATT service. A random address is LE only.
    for (auto &d : out.devices) {
        if (d.classic)
            continue;
        d.classic = d.HasUuid(kSerialPortUuid) ||
                    (d.addressType == "public" && !d.hasAppearance && !d.proteusService);
    }
    std::sort(out.adapters.begin(), out.adapters.end());
    return true;
}

bool Readable(int fd)
{
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The address encoded in a device object's path ("dev_XX_XX_..."), "" if none.
std::string AddressFromPath(const char *path)
{
    if (!path)
        return {};
    const char *dev = std::strstr(path, "/dev_");
    if (!dev)
        return {};
    std::string text = dev + 5;
    if (text.size() < 17)
        return {};
    text.resize(17);
    std::replace(text.begin(), text.end(), '_', ':');
    return text;
}

// Runs the connection's loop until done() or the deadline; tick runs
// between waits. False when the deadline passed first.
bool RunUntil(sd_bus *bus, Clock::time_point deadline, const std::function<bool()> &done,
              const std::function<void()> &tick = {})
{
    for (;;) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
            if (done())
                return true;
        }
        if (done())
            return true;
        if (r < 0)
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // With a tick to run the wait wakes at least every 10 ms.
        if (tick)
            wait = std::min<std::chrono::microseconds>(wait, std::chrono::milliseconds(10));
        if (sd_bus_wait(bus, uint64_t(wait.count())) < 0)
            return false;
        if (tick)
            tick();
    }
}

// The unique name that owns org.bluez: only it may call our agent or profile.
std::string DaemonOwner(sd_bus *bus)
{
    Error error;
    sd_bus_message *reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", error.get(), &reply, "s", kService) < 0)
        return {};
    const char *owner = nullptr;
    std::string result;
    if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner)
        result = owner;
    sd_bus_message_unref(reply);
    return result;
}

bool FromDaemon(sd_bus_message *m, const std::string &owner)
{
    const char *sender = sd_bus_message_get_sender(m);
    return sender && owner == sender;
}

std::atomic<unsigned> g_objectSerial{0};

std::string UniqueObjectPath(const char *kind)
{
    return std::string("/org/kvtools/") + kind + std::to_string(::getpid()) + "_" +
           std::to_string(g_objectSerial.fetch_add(1));
}

// Puts state (an agent's or a profile's) on the bus as a new object that
// answers only the daemon, and only for devicePath. False when no daemon
// owns the name or the object cannot be added.
template <typename State>
bool ExportForDaemon(sd_bus *bus, State &state, const std::string &devicePath, const char *kind,
                     const char *interface, const sd_bus_vtable *vtable, std::string &path, SlotPtr &slot)
{
    state.owner = DaemonOwner(bus);
    state.devicePath = devicePath;
    if (state.owner.empty())
        return false;
    path = UniqueObjectPath(kind);
    sd_bus_slot *object = nullptr;
    if (sd_bus_add_object_vtable(bus, &object, path.c_str(), interface, vtable, &state) < 0)
        return false;
    slot.reset(object);
    return true;
}

// ---- The pairing agent ----------------------------------------------------

struct AgentState {
    std::string owner;        // the daemon's unique name
    std::string devicePath;   // the only device we answer for
    PairingSecrets secrets;
};

int Reject(sd_bus_message *m, sd_bus_error *error)
{
    (void)m;
    return sd_bus_error_set(error, "org.bluez.Error.Rejected", "Rejected");
}

// Reads the device of a request and says whether we answer for it.
bool ForOurDevice(sd_bus_message *m, const AgentState &agent)
{
    if (!FromDaemon(m, agent.owner))
        return false;
    const char *device = nullptr;
    if (sd_bus_message_read(m, "o", &device) < 0 || !device)
        return false;
    return agent.devicePath == device;
}

int AgentRelease(sd_bus_message *m, void *, sd_bus_error *)
{
    return sd_bus_reply_method_return(m, "");
}

int AgentRequestPinCode(sd_bus_message *m, void *user, sd_bus_error *error)
{
    const auto &agent = *static_cast<AgentState *>(user);
    if (!ForOurDevice(m, agent) || agent.secrets.le)
        return Reject(m, error);
    return sd_bus_reply_method_return(m, "s", agent.secrets.pinCode.c_str());
}

int AgentRequestPasskey(sd_bus_message *m, void *user, sd_bus_error *error)
{
    const auto &agent = *static_cast<AgentState *>(user);
    if (!ForOurDevice(m, agent) || !agent.secrets.le)
        return Reject(m, error);
    return sd_bus_reply_method_return(m, "u", agent.secrets.passkey);
}

int AgentConfirm(sd_bus_message *m, void *user, sd_bus_error *error)
{
    const auto &agent = *static_cast<AgentState *>(user);
    if (!ForOurDevice(m, agent) || !agent.secrets.le)
        return Reject(m, error);
    return sd_bus_reply_method_return(m, "");
}

int AgentDisplay(sd_bus_message *m, void *user, sd_bus_error *error)
{
    const auto &agent = *static_cast<AgentState *>(user);
    if (!ForOurDevice(m, agent))
        return Reject(m, error);
    return sd_bus_reply_method_return(m, "");
}

int AgentRejectAll(sd_bus_message *m, void *, sd_bus_error *error)
{
    return Reject(m, error);
}

int AgentCancel(sd_bus_message *m, void *, sd_bus_error *)
{
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kAgentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", AgentRelease, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestPinCode", "o", "s", AgentRequestPinCode, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisplayPinCode", "os", "", AgentDisplay, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestPasskey", "o", "u", AgentRequestPasskey, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisplayPasskey", "ouq", "", AgentDisplay, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestConfirmation", "ou", "", AgentConfirm, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestAuthorization", "o", "", AgentConfirm, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AuthorizeService", "os", "", AgentRejectAll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Cancel", "", "", AgentCancel, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

struct AsyncReply {
    bool done = false;
    bool ok = false;
    std::string error;     // the error's name when not ok
    MessagePtr message;    // the answer
};

int OnAsyncReply(sd_bus_message *m, void *user, sd_bus_error *)
{
    auto &reply = *static_cast<AsyncReply *>(user);
    reply.done = true;
    reply.ok = !sd_bus_message_is_method_error(m, nullptr);
    if (const sd_bus_error *e = sd_bus_message_get_error(m); e && e->name)
        reply.error = e->name;
    reply.message.reset(sd_bus_message_ref(m));
    return 0;
}

// Sends the call without waiting; the reply lands in reply.
SlotPtr SendAsync(sd_bus *bus, sd_bus_message *call, AsyncReply &reply, milliseconds limit)
{
    sd_bus_slot *slot = nullptr;
    const uint64_t usec = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    if (sd_bus_call_async(bus, &slot, call, OnAsyncReply, &reply, usec) < 0)
        return nullptr;
    return SlotPtr(slot);
}

// The objects of the daemon. On a thread with a wait hook the user
// interface stays alive meanwhile; the interrupt ends the wait.
bool SnapshotOn(sd_bus *bus, Objects &out, int interruptFd)
{
    out = {};
    MessagePtr call = NewCall(bus, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    if (!call)
        return false;
    const kv::WaitHook hook = kv::CurrentWaitHook();
    AsyncReply reply;
    SlotPtr pending = SendAsync(bus, call.get(), reply, milliseconds(kShortCallUsec / 1000));
    if (!pending)
        return false;
    const int wasEnabled = hook ? hook.Call(KV_WAIT_DISABLE, 0) : 0;
    std::function<void()> tick;
    if (hook)
        tick = [&] { hook.Call(KV_WAIT_DISPATCH, 0); };
    else if (interruptFd >= 0)
        tick = [] {};
    RunUntil(bus, Clock::now() + milliseconds(kShortCallUsec / 1000),
             [&] { return reply.done || Readable(interruptFd); }, tick);
    if (hook)
        hook.Call(KV_WAIT_RESTORE, wasEnabled);
    return reply.done && reply.ok && ReadObjects(reply.message.get(), out);
}

// ---- The serial port profile -----------------------------------------------

// The daemon registers a UUID once, for one client, and hands every stream of
// it to that registration: so this process registers the serial port profile
// once, while it has streams of it, and tells the streams apart by their
// device. Connections wait for their stream one at a time.
class SerialProfileHost {
public:
    static SerialProfileHost &Instance()
    {
        // Never destroyed: streams may still close during the process's exit.
        static auto *host = new SerialProfileHost;
        return *host;
    }

    std::recursive_mutex lock;
    BusPtr bus;
    SlotPtr object;
    std::string owner;  // the daemon's unique name
    std::string path;
    std::atomic<int> users{0};  // open streams and the connection under way
    bool released = false;      // the daemon dropped the registration
    std::string waitingFor;  // the device whose stream a connection waits for
    int fd = -1;             // its stream, once the daemon handed it over

    // 0 registered; -3 failed; kSerialProfileTaken: another program has it.
    int Register(milliseconds limit, const std::function<void()> &poll)
    {
        if (bus && !released)
            return 0;
        if (bus && users == 0) {
            object.reset();
            bus.reset();
        }
        if (bus)
            return -3;
        released = false;
        BusPtr b = OpenBus();
        if (!b)
            return -3;
        owner = DaemonOwner(b.get());
        if (owner.empty())
            return -3;
        const std::string objectPath = UniqueObjectPath("serial");
        sd_bus_slot *slot = nullptr;
        if (sd_bus_add_object_vtable(b.get(), &slot, objectPath.c_str(), "org.bluez.Profile1", kVtable, this) < 0)
            return -3;
        SlotPtr objectSlot(slot);
        // As a client of the devices' serial port on RFCOMM channel 1.
        MessagePtr reg = NewCall(b.get(), "/org/bluez", "org.bluez.ProfileManager1", "RegisterProfile");
        if (!reg ||
            sd_bus_message_append(reg.get(), "osa{sv}", objectPath.c_str(), kSerialPortUuid, 3, "Role", "s",
                                  "client", "Channel", "q", uint16_t(1), "AutoConnect", "b", 0) < 0)
            return -3;
        AsyncReply reply;
        SlotPtr pending = SendAsync(b.get(), reg.get(), reply, limit);
        if (!pending || !RunUntil(b.get(), Clock::now() + limit, [&] { return reply.done; }, poll))
            return -3;
        if (!reply.ok)
            return reply.error == "org.bluez.Error.NotPermitted" ? kSerialProfileTaken : -3;
        bus = std::move(b);
        object = std::move(objectSlot);
        path = objectPath;
        return 0;
    }

    // The last stream closed: the UUID is free for other programs again.
    // Never waits for the lock: a stream may close on its reader thread while
    // a connection on the user interface thread holds it. That connection
    // counts as a user, so the registration is still wanted then.
    void Release()
    {
        if (--users > 0)
            return;
        std::unique_lock guard(lock, std::try_to_lock);
        if (!guard.owns_lock() || users > 0 || !bus)
            return;
        if (MessagePtr call = NewCall(bus.get(), "/org/bluez", "org.bluez.ProfileManager1", "UnregisterProfile")) {
            sd_bus_message_append(call.get(), "o", path.c_str());
            sd_bus_message_set_expect_reply(call.get(), 0);
            sd_bus_send(bus.get(), call.get(), nullptr);
        }
        object.reset();
        bus.reset();  // flushes the call without waiting for its answer
    }

private:
    static int NewConnection(sd_bus_message *m, void *user, sd_bus_error *error)
    {
        auto &host = *static_cast<SerialProfileHost *>(user);
        const char *device = nullptr;
        int fd = -1;
        if (!FromDaemon(m, host.owner) || sd_bus_message_read(m, "oh", &device, &fd) < 0 || !device ||
            host.waitingFor != device || host.fd >= 0)
            return Reject(m, error);
        // The message owns its descriptor; keep a copy clear of the standard streams.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (own < 0)
            return Reject(m, error);
        host.fd = own;
        return sd_bus_reply_method_return(m, "");
    }

    static int Released(sd_bus_message *m, void *user, sd_bus_error *)
    {
        // The daemon dropped the registration: the next connection registers again.
        auto &host = *static_cast<SerialProfileHost *>(user);
        if (FromDaemon(m, host.owner))
            host.released = true;
        return sd_bus_reply_method_return(m, "");
    }

    static int RequestDisconnection(sd_bus_message *m, void *, sd_bus_error *)
    {
        return sd_bus_reply_method_return(m, "");
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Release", "", "", Released, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("NewConnection", "oha{sv}", "", NewConnection, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RequestDisconnection", "o", "", RequestDisconnection, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
};

class ProfileUse : public ProfileStream {
public:
    ~ProfileUse() override { SerialProfileHost::Instance().Release(); }
};

}  // namespace

bool Device::HasUuid(const std::string &uuid) const
{
    return std::find(uuids.begin(), uuids.end(), uuid) != uuids.end();
}

uint64_t AddressValue(const std::string &text)
{
    if (text.size() != 17)
        return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != ':')
                return 0;
            continue;
        }
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        value = value << 4 | uint64_t(digit);
    }
    return value;
}

bool Snapshot(Objects &out, int interruptFd)
{
    out = {};
    BusPtr bus = OpenBus();
    return bus && SnapshotOn(bus.get(), out, interruptFd);
}

int Discover(const std::string &transport, milliseconds duration,
             const std::function<bool(const std::string &address)> &onSeen)
{
    BusPtr bus = OpenBus();
    Objects objects;
    if (!bus || !SnapshotOn(bus.get(), objects, -1) || objects.adapters.empty())
        return 0;
    const std::string adapter = objects.adapters.front();

    struct Seen {
        const std::function<bool(const std::string &)> *onSeen;
        std::string adapterPrefix;
        bool stop = false;
        void Report(const std::string &address)
        {
            if (!stop && !address.empty() && !(*onSeen)(address))
                stop = true;
        }
    } seen{&onSeen, adapter + "/dev_"};

    // A device that appears, or whose signal strength or advertised data
    // changes, has been heard while discovering.
    auto added = [](sd_bus_message *m, void *user, sd_bus_error *) -> int {
        auto &s = *static_cast<Seen *>(user);
        const char *path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0 || !path || std::strncmp(path, s.adapterPrefix.c_str(), s.adapterPrefix.size()) != 0)
            return 0;
        RawObject o;
        if (ReadInterfaces(m, o) >= 0 && o.isDevice)
            s.Report(o.device.address.empty() ? AddressFromPath(path) : o.device.address);
        return 0;
    };
    auto changed = [](sd_bus_message *m, void *user, sd_bus_error *) -> int {
        auto &s = *static_cast<Seen *>(user);
        const char *path = sd_bus_message_get_path(m);
        const char *iface = nullptr;
        if (!path || std::strncmp(path, s.adapterPrefix.c_str(), s.adapterPrefix.size()) != 0 ||
            sd_bus_message_read(m, "s", &iface) < 0 || std::strcmp(iface, "org.bluez.Device1") != 0)
            return 0;
        bool heard = false;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
            return 0;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char *key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0)
                return 0;
            const std::string k = key;
            if (k == "RSSI" || k == "ManufacturerData" || k == "ServiceData" || k == "TxPower")
                heard = true;
            sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        if (heard)
            s.Report(AddressFromPath(path));
        return 0;
    };
    sd_bus_slot *a = nullptr, *c = nullptr;
    if (sd_bus_match_signal(bus.get(), &a, kService, nullptr, "org.freedesktop.DBus.ObjectManager",
                            "InterfacesAdded", added, &seen) < 0 ||
        sd_bus_match_signal(bus.get(), &c, kService, nullptr, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", changed, &seen) < 0) {
        sd_bus_slot_unref(a);
        return -1;
    }
    SlotPtr addedSlot(a), changedSlot(c);

    MessagePtr filter = NewCall(bus.get(), adapter, "org.bluez.Adapter1", "SetDiscoveryFilter");
    if (!filter || sd_bus_message_append(filter.get(), "a{sv}", 1, "Transport", "s", transport.c_str()) < 0 ||
        !CallSimple(bus.get(), filter.get(), kShortCallUsec))
        return -1;
    MessagePtr start = NewCall(bus.get(), adapter, "org.bluez.Adapter1", "StartDiscovery");
    if (!start || !CallSimple(bus.get(), start.get(), kShortCallUsec))
        return -1;
    RunUntil(bus.get(), Clock::now() + duration, [&] { return seen.stop; });
    if (MessagePtr stop = NewCall(bus.get(), adapter, "org.bluez.Adapter1", "StopDiscovery"))
        CallSimple(bus.get(), stop.get(), kShortCallUsec);
    return 1;
}

int Pair(const std::string &devicePath, const PairingSecrets &secrets, milliseconds limit)
{
    BusPtr bus = OpenBus();
    if (!bus)
        return -1;
    auto agent = std::make_unique<AgentState>();
    agent->secrets = secrets;
    std::string path;
    SlotPtr objectSlot;
    if (!ExportForDaemon(bus.get(), *agent, devicePath, "agent", "org.bluez.Agent1", kAgentVtable, path, objectSlot))
        return -1;

    MessagePtr reg = NewCall(bus.get(), "/org/bluez", "org.bluez.AgentManager1", "RegisterAgent");
    if (!reg || sd_bus_message_append(reg.get(), "os", path.c_str(), "KeyboardDisplay") < 0 ||
        !CallSimple(bus.get(), reg.get(), kShortCallUsec))
        return -1;

    // The daemon uses the agent of the connection that asks for the pairing.
    int result = -1;
    AsyncReply reply;
    MessagePtr pair = NewCall(bus.get(), devicePath, "org.bluez.Device1", "Pair");
    SlotPtr pending = pair ? SendAsync(bus.get(), pair.get(), reply, limit) : nullptr;
    if (pending) {
        if (RunUntil(bus.get(), Clock::now() + limit, [&] { return reply.done; }))
            result = reply.ok ? 0 : -1;
        if (!reply.done) {
            if (MessagePtr cancel = NewCall(bus.get(), devicePath, "org.bluez.Device1", "CancelPairing"))
                CallSimple(bus.get(), cancel.get(), 1'000'000);
        }
    }
    if (MessagePtr unreg = NewCall(bus.get(), "/org/bluez", "org.bluez.AgentManager1", "UnregisterAgent")) {
        sd_bus_message_append(unreg.get(), "o", path.c_str());
        CallSimple(bus.get(), unreg.get(), kShortCallUsec);
    }
    return result;
}

int Remove(const Device &device, milliseconds limit)
{
    BusPtr bus = OpenBus();
    if (!bus || device.adapter.empty())
        return -1;
    MessagePtr call = NewCall(bus.get(), device.adapter, "org.bluez.Adapter1", "RemoveDevice");
    if (!call || sd_bus_message_append(call.get(), "o", device.path.c_str()) < 0)
        return -1;
    const uint64_t usec = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    return CallSimple(bus.get(), call.get(), usec) ? 0 : -1;
}

int ConnectSerialProfile(const std::string &devicePath, milliseconds limit, const std::function<void()> &poll,
                         int &fd, std::unique_ptr<ProfileStream> &keepAlive)
{
    fd = -1;
    SerialProfileHost &host = SerialProfileHost::Instance();
    std::lock_guard guard(host.lock);
    const auto deadline = Clock::now() + limit;
    if (const int r = host.Register(limit, poll); r != 0)
        return r;
    // Counted from here, so that the registration stays while we wait.
    ++host.users;
    auto use = std::make_unique<ProfileUse>();
    host.waitingFor = devicePath;
    host.fd = -1;
    sd_bus *b = host.bus.get();
    AsyncReply reply;
    MessagePtr connect = NewCall(b, devicePath, "org.bluez.Device1", "ConnectProfile");
    SlotPtr pending;
    if (connect && sd_bus_message_append(connect.get(), "s", kSerialPortUuid) >= 0)
        pending = SendAsync(b, connect.get(), reply, limit);
    const bool answered = pending && RunUntil(b, deadline, [&] { return reply.done; }, poll);
    const int stream = host.fd;
    host.waitingFor.clear();
    host.fd = -1;
    if (!answered || !reply.ok || stream < 0) {
        if (stream >= 0)
            ::close(stream);
        return pending && !answered ? -5 : -3;
    }
    fd = stream;
    keepAlive = std::move(use);
    return 0;
}

}  // namespace kv::bluez
