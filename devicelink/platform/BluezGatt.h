// One thread's connection to the Bluetooth daemon for GATT work on one LE
// device: the device object, Connect/Disconnect, the GATT objects under it,
// WriteValue, StartNotify/StopNotify and the signals that report values and
// the connection state.
//
// sd-bus objects are not thread-safe: a session belongs to the thread that
// opened it, and every call below runs on that thread. Signals are dispatched
// only inside Wait/WaitFor/Process, on that thread, to the sink.
//
// Every wait also ends as soon as the interrupt descriptor (given at open)
// becomes readable, so that a thread that is told to stop never sits out a
// time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::bluez {

inline constexpr const char *kProteusWriteUuid = "6e400002-c352-11e5-953d-0002a5d5c51b";
inline constexpr const char *kProteusNotifyUuid = "6e400003-c352-11e5-953d-0002a5d5c51b";

class GattSession;

// An object of the daemon as seen through one session: the same daemon
// object seen through another session is another reference.
struct GattRef {
    const GattSession *session = nullptr;
    std::string path;
    bool Empty() const { return path.empty(); }
    bool operator==(const GattRef &other) const
    {
        return !Empty() && session == other.session && path == other.path;
    }
};

struct GattCharacteristicInfo {
    std::string path;
    std::string uuid;  // lower case
    std::vector<std::string> flags;
    uint16_t mtu = 0;  // 0 when the daemon does not say
    bool HasFlag(const char *flag) const;
};

// Receives the session's signals, on the session's thread.
class GattSink {
public:
    virtual ~GattSink() = default;
    virtual void OnValue(const GattRef &characteristic, const uint8_t *data, size_t count) = 0;
    // A Device1 property that the session follows changed.
    virtual void OnDeviceState(const GattRef &device, bool hasConnected, bool connected, bool hasResolved,
                               bool resolved) = 0;
};

// InProgress: the daemon is already connecting the device for somebody.
enum class GattResult { Ok, Failed, TimedOut, Interrupted, InProgress };

class GattSession {
public:
    ~GattSession();
    GattSession(const GattSession &) = delete;
    GattSession &operator=(const GattSession &) = delete;

    // Opens the system bus. nullptr when there is none.
    static std::unique_ptr<GattSession> Open(int interruptFd, GattSink &sink);

    // The object of the LE device with that address among the daemon's
    // objects; empty when there is none.
    GattRef FindDevice(uint64_t address);
    // Starts following the device's Connected and ServicesResolved; the
    // token (> 0) stops it in Unwatch. 0 when the match could not be added.
    uint64_t WatchDevice(const GattRef &device);
    // Reads both properties now. False when the daemon did not answer.
    bool ReadDeviceState(const GattRef &device, bool &connected, bool &resolved);

    // Ok also when the device is connected already; InProgress when another
    // connection attempt is running (the caller waits for Connected).
    GattResult Connect(const GattRef &device, std::chrono::milliseconds limit);
    // Asks for the disconnection without waiting for the answer. It also
    // cancels a connection attempt that is still running.
    void Disconnect(const GattRef &device);

    // The characteristics of the first service with that UUID under the
    // device. False when there is no such service.
    bool FindService(const GattRef &device, const char *serviceUuid, std::string &servicePath,
                     std::vector<GattCharacteristicInfo> &characteristics);

    // Follows the characteristic's Value; token as WatchDevice's.
    uint64_t WatchValue(const GattRef &characteristic);
    void Unwatch(uint64_t token);

    // AcquireNotify: the characteristic's notifications come to this
    // session alone, one per datagram on a socket of its own, and reach the
    // sink as OnValue while the session dispatches. Token as WatchValue's;
    // Unwatch closes the socket, which ends the notifications. Failed (with
    // the daemon's error) where the daemon refuses it.
    GattResult AcquireNotify(const GattRef &characteristic, std::chrono::milliseconds limit, uint64_t &token,
                             std::string *error);
    // Whether the socket of an AcquireNotify token is still open (the daemon
    // closes it when the device disconnects).
    bool Acquired(uint64_t token) const;

    // StartNotify; a session of ours that is already running counts as success.
    GattResult StartNotify(const GattRef &characteristic, std::chrono::milliseconds limit, std::string *error);
    // StopNotify without waiting for the answer.
    void StopNotify(const GattRef &characteristic);
    // WriteValue with type "request" (the device acknowledges every write).
    GattResult WriteValue(const GattRef &characteristic, const uint8_t *data, size_t count,
                          std::chrono::milliseconds limit, std::string *error);

    // Dispatches what arrived, then waits up to timeout for the bus, the
    // interrupt or extraFd (may be -1) and dispatches again. False once the
    // bus failed.
    bool Wait(std::chrono::milliseconds timeout, int extraFd);
    // Dispatches until done() holds; false when the limit passed, the
    // interrupt came or the bus failed first.
    GattResult WaitFor(std::chrono::milliseconds limit, const std::function<bool()> &done);
    bool Interrupted() const;

private:
    struct Impl;
    explicit GattSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kv::bluez
