// CBTSocket: the Bluetooth classic transport of a link, a stream to the
// device's serial port (RFCOMM channel 1).
//
// A reader thread waits with poll() on the stream and hands everything it
// reads (at most 513 bytes a read) to the owning link; when the peer closes
// the stream or it fails, the reader closes the socket, the link identifier
// is given back and the link answers to no handle from then on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CKV_Port;

namespace kv::bluez {
class ProfileStream;
}

// What FindDeviceByName knows about a device.
struct BtDeviceRecord {
    std::string name;
    std::string path;       // the daemon's object
    std::string address;    // "XX:XX:XX:XX:XX:XX"
    uint64_t addressValue = 0;
    bool paired = false;
    bool serialProfile = false;  // the device lists the serial port profile
};

// The step that yields the connected stream. Results as ConnectByName's:
// 0 with fd set (owned by the caller from then on) and, where the stream
// depends on one, keepAlive; -2 socket not created, -3 refused or failed,
// -4 address in use after the retries, -5 no connection within limit.
// poll runs between waits, so the caller's user interface stays alive.
class CBTStreamConnector {
public:
    virtual ~CBTStreamConnector() = default;
    virtual int Connect(const BtDeviceRecord &device, std::chrono::milliseconds limit,
                        const std::function<void()> &poll, int &fd,
                        std::unique_ptr<kv::bluez::ProfileStream> &keepAlive) = 0;
};

// The connector of this process: the daemon's serial port profile when the
// device lists it (the daemon finds the channel), else an RFCOMM socket to
// channel 1 of the device's address; the socket also when another program
// holds the profile's registration.
class CDefaultBTStreamConnector : public CBTStreamConnector {
public:
    int Connect(const BtDeviceRecord &device, std::chrono::milliseconds limit, const std::function<void()> &poll,
                int &fd, std::unique_ptr<kv::bluez::ProfileStream> &keepAlive) override;

protected:
    virtual int ConnectRfcomm(const BtDeviceRecord &device, std::chrono::milliseconds limit,
                              const std::function<void()> &poll, int &fd);
};

// Tests install another connector (nullptr puts the default back); the
// connector must outlive the links it opened.
void SetBTStreamConnector(CBTStreamConnector *connector);
CBTStreamConnector &BTStreamConnector();

class CBTSocket {
public:
    explicit CBTSocket(CKV_Port &owner);
    ~CBTSocket();
    CBTSocket(const CBTSocket &) = delete;
    CBTSocket &operator=(const CBTSocket &) = delete;

    // 0 connected; -1 no Bluetooth classic device of that exact name; -2 to
    // -5 as CBTStreamConnector. Disables the main window through the wait
    // hook while it waits (at most 3000 ms) and enables it again.
    int ConnectByName(const std::string &name);
    // Before a send: true when connected, else tries one quick reconnection
    // (at most 1 s, through the wait hook).
    bool EnsureConnected();
    // Peeks at the stream: false once the peer closed it or it failed.
    bool IsConnected();
    // Sends all bytes; false when not connected or the stream failed.
    bool SendBytes(const uint8_t *data, size_t count);
    // Shuts down the sending side, gives the peer up to 1 s to close its
    // side (through the wait hook), then closes.
    void CloseGracefully();
    void Close();

    // The link's handle while it owns one, else 0.
    int LinkId() const { return m_linkId.load(); }
    const std::string &DeviceName() const { return m_deviceName; }

    // The classic device of exactly that name (case-sensitive), paired or
    // only discovered. False when there is none, no adapter or no daemon.
    static bool FindDeviceByName(const std::string &name, BtDeviceRecord &record);

private:
    void StartReader(int fd);
    void StopReader();
    void ReaderLoop(int fd, int wakeFd);
    void PeerClosed();

    CKV_Port &m_owner;
    std::string m_deviceName;
    BtDeviceRecord m_device;
    std::atomic<bool> m_connecting{false};
    std::atomic<int> m_linkId{0};

    // Guards the descriptor against the reader closing it during a send.
    std::mutex m_ioLock;
    std::condition_variable m_closed;
    int m_fd = -1;
    bool m_connected = false;
    std::unique_ptr<kv::bluez::ProfileStream> m_keepAlive;

    std::thread m_reader;
    int m_wakeFd = -1;
};
