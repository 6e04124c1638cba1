/*
 * Runs the LE link of each CProteus object over a GATT session to the Bluetooth daemon.
 * ConnectDevice finds and connects the paired device; OpenGatt waits for resolved services and
 * sets up writing and notifications; WriteChunk sends framed data; CloseNotifications and
 * CloseDevice tear this down. A process-wide registry maps each object to its device and notify
 * references so daemon events reach the right object, and PublishRefs must follow every change of
 * them. OnDeviceState queues connection changes, which ProcessEvents handles later by reopening or
 * closing the service.
 */
#include "Proteus.h"

#include "BluetoothDevices.h"
#include "kvsdk.h"
#include "platform/BluezClient.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <list>
#include <poll.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Read through ConnectLimit and GattLimit on every use. SetLimits changes them for all objects at
// once, and 0 or less restores the class defaults.
std::atomic<long long> g_connectLimitMs{CProteus::kConnectLimit.count()};
std::atomic<long long> g_gattLimitMs{CProteus::kGattLimit.count()};

milliseconds ConnectLimit()
{
    return milliseconds(g_connectLimitMs.load());
}

milliseconds GattLimit()
{
    return milliseconds(g_gattLimitMs.load());
}

void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char *format, ...)
{
    // vsnprintf cuts longer messages to 511 characters.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    SendTrace(line);
}

// A 201-byte write (header and 200 bytes) fits one write request from this
// ATT MTU on; below it the daemon splits it into a long write.
constexpr unsigned kMtuForOneWrite = 201 + 3;

// The objects that exist, with the references that events are matched
// against. Never destroyed: links may still close during the process's exit.
struct Registry {
    // device and notify start empty and are filled by PublishRefs. Events are matched against
    // these copies rather than the object's own fields, so the copies go stale unless they are
    // republished after every change.
    struct Entry {
        CProteus *object;
        kv::bluez::GattRef device;
        kv::bluez::GattRef notify;
    };
    std::mutex lock;
    std::list<Entry> entries;
};

Registry &TheRegistry()
{
    // Created on first use, under the thread-safe initialization of function-local statics.
    static auto *registry = new Registry;
    return *registry;
}

// Reads the 17 characters after the last "/dev_" and turns underscores into colons, so
// "dev_AA_BB_CC_DD_EE_FF" gives AA:BB:CC:DD:EE:FF. A path too short for that gives 0.
uint64_t AddressOfPath(const std::string &path)
{
    const size_t at = path.rfind("/dev_");
    if (at == std::string::npos || path.size() < at + 5 + 17)
        return 0;
    std::string text = path.substr(at + 5, 17);
    std::replace(text.begin(), text.end(), '_', ':');
    return kv::bluez::AddressValue(text);
}

}  // namespace

void CProteus::SetLimits(milliseconds connect, milliseconds gatt)
{
    g_connectLimitMs = connect.count() > 0 ? connect.count() : kConnectLimit.count();
    g_gattLimitMs = gatt.count() > 0 ? gatt.count() : kGattLimit.count();
}

CProteus::CProteus()
{
    Trace("Proteus Construktor <%p>\n", static_cast<void *>(this));
    Registry &r = TheRegistry();
    std::lock_guard lock(r.lock);
    // Registered with empty references, so no event matches this object until ConnectDevice
    // publishes its device.
    r.entries.push_back({this, {}, {}});
}

CProteus::~CProteus()
{
    Trace("Proteus Destruktor <%p> Beginn\n", static_cast<void *>(this));
    {
        Registry &r = TheRegistry();
        std::lock_guard lock(r.lock);
        // Leaves the registry before CloseDevice, so value notifications no longer reach the
        // object while it is torn down.
        r.entries.remove_if([this](const Registry::Entry &e) { return e.object == this; });
    }
    CloseDevice();
    Trace("Proteus Destruktor <%p> Ende\n", static_cast<void *>(this));
}

void CProteus::PublishRefs()
{
    Registry &r = TheRegistry();
    std::lock_guard lock(r.lock);
    // Updates this object's entry, the one the constructor added.
    for (auto &e : r.entries) {
        if (e.object == this) {
            e.device = m_device;
            e.notify = m_notifyCharacteristic;
        }
    }
}

CProteus *CProteus::FindByDevice(const kv::bluez::GattRef &device)
{
    Registry &r = TheRegistry();
    std::lock_guard lock(r.lock);
    for (const auto &e : r.entries)
        if (e.device == device)
            return e.object;
    return nullptr;
}

CProteus *CProteus::FindByCharacteristic(const kv::bluez::GattRef &characteristic)
{
    Registry &r = TheRegistry();
    std::lock_guard lock(r.lock);
    for (const auto &e : r.entries)
        if (e.notify == characteristic)
            return e.object;
    return nullptr;
}

bool CProteus::ConnectDevice(const std::string &name)
{
    std::lock_guard lock(m_deviceLock);
    // The look-up can be cut short through m_interruptFd; it then yields 0 and the connection
    // fails with error 3.
    const uint64_t address = kv::FindPairedLeAddress(name, m_interruptFd);
    // Any earlier device or session is dropped before a new one is set up.
    if (!m_device.Empty() || m_session)
        CloseDevice();
    if (address == 0) {
        m_lastError = 3;
        Trace("<%s> nicht verbunden (keine Adresse)\n", name.c_str());
        return false;
    }
    Trace("Verbinden zu <%s> MAC: %012llX\n", name.c_str(), static_cast<unsigned long long>(address));

    // Every failure after this point drops the session and sets error 11.
    auto fail = [&] {
        m_session.reset();
        m_lastError = 11;
        Trace("<%s> nicht verbunden (kein LEDevice)\n", name.c_str());
        return false;
    };
    m_session = kv::bluez::GattSession::Open(m_interruptFd, *this);
    if (!m_session)
        return fail();
    const kv::bluez::GattRef device = m_session->FindDevice(address);
    if (device.Empty())
        return fail();
    // The state watch is set up before the state is read, so a change between the two is not
    // missed.
    const uint64_t token = m_session->WatchDevice(device);
    bool connected = false, resolved = false;
    if (token == 0 || !m_session->ReadDeviceState(device, connected, resolved))
        return fail();
    // Reset for each connection. Only a connection that ConnectWithinLimit makes sets it, and only
    // then does CloseDevice disconnect the device.
    m_madeConnection = false;
    if (!connected) {
        if (!ConnectWithinLimit(device))
            return fail();
        // The state is read again because Connect's answer alone is not taken as proof of a
        // connection.
        m_session->ReadDeviceState(device, connected, resolved);
        if (!connected)
            return fail();
    }
    m_connected = connected;
    m_servicesResolved = resolved;
    Trace("<%s> verbunden MAC: %012llX\n", name.c_str(), static_cast<unsigned long long>(address));
    m_deviceName = name;
    m_deviceAddress = address;
    m_device = device;
    m_connectionStatusToken = token;
    m_deviceHeld = true;
    // Events queued during setup are dropped, since the state just read is the current one.
    m_connectionEvents.clear();
    PublishRefs();
    OnConnectionChanged();
    return true;
}

bool CProteus::ConnectWithinLimit(const kv::bluez::GattRef &device)
{
    using kv::bluez::GattResult;
    // One deadline covers Connect and, when the daemon was already connecting, the wait that
    // follows.
    const auto deadline = std::chrono::steady_clock::now() + ConnectLimit();
    // Cleared so that WaitFor below waits for a fresh Connected report from OnDeviceState.
    m_connected = false;
    const GattResult r = m_session->Connect(device, ConnectLimit());
    if (r == GattResult::Ok) {
        m_madeConnection = true;
        return true;
    }
    if (r == GattResult::InProgress) {
        // The daemon is connecting the device already (for another program,
        // or an attempt of ours that it still runs): its Connected counts.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        // Time left that has gone negative is clamped to 0.
        return m_session->WaitFor(std::max(left, milliseconds(0)), [this] { return m_connected.load(); }) ==
               GattResult::Ok;
    }
    if (r == GattResult::TimedOut || r == GattResult::Interrupted) {
        // The daemon keeps trying for about 20 s and would refuse every other
        // Connect meanwhile; the device would connect later for nobody.
        m_session->Disconnect(device);
    }
    return false;
}

bool CProteus::OpenGatt()
{
    using kv::bluez::GattResult;
    std::lock_guard lock(m_deviceLock);
    // Stays 11 unless the device turns out to be connected at the end.
    m_lastError = 11;
    if (!m_device.Empty() && m_session) {
        // A device that went away is connected again here; the daemon does
        // not reconnect on a GATT call by itself.
        if (!m_connected)
            ConnectWithinLimit(m_device);
        bool connected = false, resolved = false;
        if (m_session->ReadDeviceState(m_device, connected, resolved)) {
            m_connected = connected;
            // Resolved is only ever set here; OnDeviceState clears it on a disconnect.
            m_servicesResolved = resolved || m_servicesResolved;
        }
        // The GATT objects are to be trusted once the services are resolved,
        // not when Connect answers.
        if (m_connected)
            m_session->WaitFor(GattLimit(), [this] { return m_servicesResolved.load() || !m_connected.load(); });

        std::vector<kv::bluez::GattCharacteristicInfo> characteristics;
        if (m_connected && m_servicesResolved &&
            m_session->FindService(m_device, kv::bluez::kProteusServiceUuid, m_servicesResult, characteristics)) {
            for (const auto &c : characteristics) {
                // Each reference ties this session to the characteristic's path.
                const kv::bluez::GattRef ref{m_session.get(), c.path};
                if (c.uuid == kv::bluez::kProteusWriteUuid) {
                    if (c.HasFlag("write")) {
                        m_writeCharacteristic = ref;
                        if (c.mtu != 0)
                            Trace("<%s> MTU %u\n", m_deviceName.c_str(), unsigned(c.mtu));
                        // An mtu of 0 counts as unknown and is not traced. For example, 185 is
                        // reported as too small because one 201-byte write needs 204.
                        if (c.mtu != 0 && c.mtu < kMtuForOneWrite)
                            Trace("<%s> MTU %u zu klein fuer 201 Bytes: der Daemon schreibt lange Bloecke in Teilen\n",
                                  m_deviceName.c_str(), unsigned(c.mtu));
                    } else {
                        // A write characteristic without the write flag clears any earlier one.
                        m_writeCharacteristic = {};
                    }
                } else if (c.uuid == kv::bluez::kProteusNotifyUuid && c.HasFlag("notify")) {
                    // A notify characteristic found again, as on a reopen, first drops its old
                    // watch.
                    if (m_valueChangedToken != 0 && !m_notifyCharacteristic.Empty())
                        m_session->Unwatch(m_valueChangedToken);
                    m_valueChangedToken = 0;
                    m_notifyCharacteristic = ref;
                    m_notifyAcquired = false;
                    // A socket of our own: with StartNotify every other
                    // subscriber of the characteristic would make the daemon
                    // report each notification once more on the shared Value.
                    uint64_t acquired = 0;
                    std::string acquireError;
                    const GattResult a = m_session->AcquireNotify(ref, GattLimit(), acquired, &acquireError);
                    if (a == GattResult::Ok) {
                        m_valueChangedToken = acquired;
                        m_notifyAcquired = true;
                        PublishRefs();
                        continue;
                    }
                    // Only a refusal that carries an error message falls back to StartNotify. A
                    // timeout, an interruption or a silent failure gives up on notifications but
                    // leaves the device open.
                    if (a != GattResult::Failed || acquireError.empty()) {
                        m_notifyCharacteristic = {};
                        PublishRefs();
                        Trace("<%s> Notify nicht eingeschaltet <%s>\n", m_deviceName.c_str(),
                              acquireError.empty() ? "keine Antwort" : acquireError.c_str());
                        continue;
                    }
                    // Refused: the shared Value property. The match comes
                    // first, so that no notification after StartNotify's
                    // answer is missed.
                    const uint64_t token = m_session->WatchValue(ref);
                    if (token == 0) {
                        Trace("ValueChanged fuer <%s> kann nicht eingerichtet werden <unbekannte Exception>\n",
                              m_deviceName.c_str());
                        m_notifyCharacteristic = {};
                        PublishRefs();
                        // Without a watch the open fails outright, even with the device connected.
                        return false;
                    }
                    PublishRefs();
                    std::string error;
                    if (m_session->StartNotify(ref, GattLimit(), &error) == GattResult::Ok) {
                        m_valueChangedToken = token;
                    } else {
                        m_session->Unwatch(token);
                        m_notifyCharacteristic = {};
                        PublishRefs();
                        Trace("<%s> Notify nicht eingeschaltet <%s>\n", m_deviceName.c_str(),
                              error.empty() ? "keine Antwort" : error.c_str());
                    }
                }
            }
        }
    }
    if (m_device.Empty()) {
        Trace("<%s> nicht geöffnet (LEDevice gibts nicht)\n", m_deviceName.c_str());
        return false;
    }
    // Success depends only on m_connected: an open that found no write or notify characteristic
    // still returns true.
    if (m_connected) {
        Trace("<%s> geöffnet\n", m_deviceName.c_str());
        m_lastError = 0;
        OnConnectionChanged();
        return true;
    }
    // A device that is not connected keeps no notification state.
    CloseNotifications();
    Trace("<%s> nicht geöffnet (LEDevice not connected)\n", m_deviceName.c_str());
    return false;
}

bool CProteus::CloseNotifications()
{
    std::lock_guard lock(m_deviceLock);
    if (m_valueChangedToken != 0) {
        if (!m_notifyCharacteristic.Empty() && m_session) {
            m_session->Unwatch(m_valueChangedToken);
            Trace("ValueChanged für <%s> entfernt\n", m_deviceName.c_str());
        }
        m_valueChangedToken = 0;
    }
    if (!m_notifyCharacteristic.Empty()) {
        // An acquired socket ends its notifications as it is closed.
        if (m_session && !m_notifyAcquired)
            m_session->StopNotify(m_notifyCharacteristic);
        m_notifyCharacteristic = {};
        PublishRefs();
        Trace("<%s> getrennt\n", m_deviceName.c_str());
    }
    m_notifyAcquired = false;
    // The write characteristic is cleared as well, so IsOpen is false afterwards.
    m_writeCharacteristic = {};
    return true;
}

void CProteus::CloseDevice()
{
    std::lock_guard lock(m_deviceLock);
    if (m_connectionStatusToken != 0) {
        if (m_session)
            m_session->Unwatch(m_connectionStatusToken);
        m_connectionStatusToken = 0;
    }
    CloseNotifications();
    if (!m_device.Empty()) {
        Trace("Proteus CloseDevice<%p>\n", static_cast<void *>(this));
        // Without this the daemon keeps the device connected after the
        // program let it go; a connection that another program made is
        // that program's to end.
        if (m_session && m_madeConnection)
            m_session->Disconnect(m_device);
        m_madeConnection = false;
        m_device = {};
        m_deviceHeld = false;
        PublishRefs();
    }
    // The session ends last, after every call that needs it.
    m_session.reset();
    m_servicesResult.clear();
    m_connectionEvents.clear();
    m_deviceName.clear();
    m_deviceAddress = 0;
    OnConnectionChanged();
}

bool CProteus::IsConnected() const
{
    // Both must hold: m_deviceHeld is set only once ConnectDevice succeeds, while m_connected
    // follows the daemon's reports.
    return m_deviceHeld.load() && m_connected.load();
}

bool CProteus::IsOpen() const
{
    // Open means a notification watch or a write characteristic exists; CloseNotifications clears
    // both.
    return m_valueChangedToken != 0 || !m_writeCharacteristic.Empty();
}

int CProteus::WriteChunk(const uint8_t *bytes, int count)
{
    // count must be 1 to m_maxChunkSize; the marker byte is added on top of it.
    if (!bytes || count < 1 || count > m_maxChunkSize)
        return -1;
    std::vector<uint8_t> buffer;
    buffer.reserve(size_t(count) + 1);
    // Every chunk begins with the marker 0x01, one of the two markers that
    // Characteristic_ValueChanged accepts on received data.
    buffer.push_back(0x01);
    buffer.insert(buffer.end(), bytes, bytes + count);
    // The frame is built before locking, so the lock covers only the write.
    std::lock_guard lock(m_deviceLock);
    if (m_writeCharacteristic.Empty() || !m_session)
        return -1;
    // The device acknowledges every write; one that never does must not hold
    // the worker (and through it the link) for ever.
    std::string error;
    const auto r = m_session->WriteValue(m_writeCharacteristic, buffer.data(), buffer.size(), GattLimit(), &error);
    if (r == kv::bluez::GattResult::TimedOut)
        Trace("<%s> Schreiben nicht bestaetigt nach %lld ms\n", m_deviceName.c_str(), static_cast<long long>(GattLimit().count()));
    // Success returns count, the payload size without the marker byte.
    return r == kv::bluez::GattResult::Ok ? count : -1;
}

void CProteus::ProcessEvents(milliseconds timeout, int wakeFd)
{
    // After the session's Wait, queued connection changes are handled on this thread.
    if (m_session) {
        m_session->Wait(timeout, wakeFd);
        HandleConnectionEvents();
        return;
    }
    // Without a session it only sleeps until the timeout or until either descriptor becomes
    // readable.
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {m_interruptFd, POLLIN, 0}};
    ::poll(fds, 2, int(timeout.count()));
}

void CProteus::HandleConnectionEvents()
{
    // Keeps a nested call from working through the queue a second time while an event is being
    // handled.
    if (m_handlingEvents)
        return;
    m_handlingEvents = true;
    // Stops once the device is dropped and leaves the remaining events queued.
    while (!m_connectionEvents.empty() && !m_device.Empty()) {
        const bool connected = m_connectionEvents.front();
        m_connectionEvents.pop_front();
        OnConnectionStatusChanged(m_device, connected);
    }
    m_handlingEvents = false;
}

void CProteus::OnValue(const kv::bluez::GattRef &characteristic, const uint8_t *data, size_t count)
{
    Characteristic_ValueChanged(characteristic, data, count);
}

void CProteus::OnDeviceState(const kv::bluez::GattRef &device, bool hasConnected, bool connected, bool hasResolved,
                             bool resolved)
{
    CProteus *object = FindByDevice(device);
    // During ConnectDevice the device is not published yet; the state is
    // ours all the same.
    if (!object)
        object = this;
    if (hasResolved)
        object->m_servicesResolved = resolved;
    if (hasConnected) {
        object->m_connected = connected;
        // A disconnect invalidates the resolved services, so OpenGatt waits for them again after
        // reconnecting.
        if (!connected)
            object->m_servicesResolved = false;
        // Queued rather than handled here; HandleConnectionEvents handles it later through
        // ProcessEvents.
        object->m_connectionEvents.push_back(connected);
    }
    object->OnConnectionChanged();
}

void CProteus::Characteristic_ValueChanged(const kv::bluez::GattRef &characteristic, const uint8_t *value,
                                           size_t count)
{
    if (count == 0) {
        Trace("ReceiveData Datasize 0\n");
        return;
    }
    // Only frames beginning with 0x01 or 0x04 are delivered, with the marker byte stripped.
    if (value[0] != 0x01 && value[0] != 0x04)
        return;
    // Found and delivered under the registry's lock: an object that is being
    // destroyed leaves the registry first, so it is never reached afterwards.
    Registry &r = TheRegistry();
    std::lock_guard lock(r.lock);
    for (const auto &e : r.entries) {
        if (e.notify == characteristic) {
            // A frame that holds only the marker delivers nothing.
            if (count > 1)
                e.object->OnDataReceived(value + 1, int(count - 1));
            return;
        }
    }
}

void CProteus::OnConnectionStatusChanged(const kv::bluez::GattRef &device, bool connected)
{
    // The address is used only for tracing.
    const unsigned long long address = AddressOfPath(device.path);
    if (connected) {
        Trace("Event: Connected to device with MAC: %012llX.\n", address);
        CProteus *object = FindByDevice(device);
        // A connection that OpenGatt itself made finds the service open.
        if (object && !object->IsOpen())
            object->OpenGatt();
    } else {
        Trace("Event: Disconnected from device with MAC: %012llX.\n", address);
        // A disconnect tears down notifications and the write characteristic but keeps the device,
        // so a later OpenGatt can reconnect it.
        if (CProteus *object = FindByDevice(device))
            object->CloseNotifications();
    }
}
