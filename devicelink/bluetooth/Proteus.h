// CProteus: the PC's side of a Proteus radio module's serial byte stream over
// GATT for one paired LE device. Writes go to the write characteristic as
// 0x01 + 1..200 payload bytes, each acknowledged by the device; the device's
// bytes arrive as notifications of the notify characteristic with a header
// byte (0x01 or 0x04: payload; anything else: ignored).
//
// ConnectDevice, OpenGatt, CloseNotifications, CloseDevice and WriteChunk run
// on the one thread that owns the object's bus session (the LE worker). The
// event handlers run on that thread too, while it dispatches the bus.
// IsConnected may be asked from any thread.
#pragma once

#include "platform/BluezGatt.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class CProteus : private kv::bluez::GattSink {
public:
    CProteus();
    virtual ~CProteus();
    CProteus(const CProteus &) = delete;
    CProteus &operator=(const CProteus &) = delete;

    // The payload of a notification (header removed). Returns count.
    virtual int OnDataReceived(const uint8_t *data, int count) = 0;

    // Finds the paired LE device of that name and connects it. False with
    // last error 3 (no address for the name) or 11 (no device object, or no
    // connection within the limit).
    bool ConnectDevice(const std::string &name);
    // Connects the device if needed, waits for its services, takes the write
    // and notify characteristics and switches notifications on. True when the
    // device is connected afterwards (last error 0), else last error 11.
    bool OpenGatt();
    bool CloseNotifications();
    // Releases the characteristics and the device and asks the daemon to
    // disconnect it.
    void CloseDevice();
    bool IsConnected() const;
    // One write of 0x01 + count bytes (1..200): count, or -1.
    int WriteChunk(const uint8_t *bytes, int count);

    int LastError() const { return m_lastError.load(); }
    void SetLastError(int code) { m_lastError = code; }
    int MaxChunkSize() const { return m_maxChunkSize; }
    const std::string &DeviceName() const { return m_deviceName; }

    // The descriptor that ends every wait of this object at once when it
    // becomes readable (the worker's stop signal). Set before ConnectDevice.
    void SetInterruptFd(int fd) { m_interruptFd = fd; }
    // Dispatches the bus (notifications, connection events), waiting at most
    // timeout for the bus or wakeFd. Without a device it only waits for
    // wakeFd and the interrupt.
    void ProcessEvents(std::chrono::milliseconds timeout, int wakeFd);

    // How long the device, the GATT steps and a write may take. Tests
    // shorten them; 0 puts the default back.
    static constexpr std::chrono::milliseconds kConnectLimit{3000};
    static constexpr std::chrono::milliseconds kGattLimit{3000};
    static void SetLimits(std::chrono::milliseconds connect, std::chrono::milliseconds gatt);

    // The process-wide registry of Proteus objects.
    static CProteus *FindByDevice(const kv::bluez::GattRef &device);
    static CProteus *FindByCharacteristic(const kv::bluez::GattRef &characteristic);

    // Platform events, on the thread that dispatches the bus.
    static void Characteristic_ValueChanged(const kv::bluez::GattRef &characteristic, const uint8_t *value,
                                            size_t count);
    static void OnConnectionStatusChanged(const kv::bluez::GattRef &device, bool connected);

protected:
    // Called when the connection state changed (any thread may then find
    // IsConnected changed).
    virtual void OnConnectionChanged() {}

private:
    void OnValue(const kv::bluez::GattRef &characteristic, const uint8_t *data, size_t count) override;
    void OnDeviceState(const kv::bluez::GattRef &device, bool hasConnected, bool connected, bool hasResolved,
                       bool resolved) override;
    void HandleConnectionEvents();
    // Connects the device within the connect limit: false when it did not
    // connect. An attempt of ours that timed out is cancelled; one that the
    // daemon runs for somebody else is waited for.
    bool ConnectWithinLimit(const kv::bluez::GattRef &device);
    // Copies the references that events are matched against into the registry.
    void PublishRefs();
    bool IsOpen() const;

    const int m_maxChunkSize = 200;
    std::string m_deviceName;
    uint64_t m_deviceAddress = 0;
    std::atomic<int> m_lastError{0};
    kv::bluez::GattRef m_device;
    kv::bluez::GattRef m_writeCharacteristic;
    kv::bluez::GattRef m_notifyCharacteristic;
    std::string m_servicesResult;  // the service object of the last OpenGatt
    uint64_t m_valueChangedToken = 0;
    bool m_notifyAcquired = false;  // the token is an AcquireNotify socket
    // This object connected the device (so its close disconnects it); a
    // connection that another program made is left alone.
    bool m_madeConnection = false;
    uint64_t m_connectionStatusToken = 0;
    mutable std::recursive_mutex m_deviceLock;

    std::unique_ptr<kv::bluez::GattSession> m_session;
    int m_interruptFd = -1;
    // Kept by the event handlers for readers on other threads.
    std::atomic<bool> m_deviceHeld{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_servicesResolved{false};
    // Connection changes seen while dispatching, acted on afterwards: the
    // bus cannot be dispatched again from inside its own callbacks.
    std::deque<bool> m_connectionEvents;
    bool m_handlingEvents = false;
};
