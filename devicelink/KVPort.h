// CKV_Port: one link to one device. Wraps commands into request frames,
// collects what the transport delivers in the receive buffer and waits for
// the complete response frame.
#pragma once

#include "Frame.h"
#include "SerialPort.h"
#include "bluetooth/BT4SocketThread.h"
#include "bluetooth/BTSocket.h"
#include "platform/NetworkPort.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class CKV_Port : public CSerialPort {
public:
    CKV_Port();
    ~CKV_Port() override;

    // Frames the send buffer ([command, payload...]), sends it and waits for a
    // complete response frame. False: last error 8 (nothing to send) or 4.
    bool SendFrame();
    // After SendFrame: checks the received frame and leaves its payload.
    bool ReadResponse(kv::Bytes &response);
    // Takes one complete frame from the receive buffer without sending.
    bool PollResponse(kv::Bytes &response);
    // Moves up to maximum bytes from the front of the receive buffer.
    void TakeReceived(kv::Bytes &out, size_t maximum);

    void CloseTransport();
    int GetHandle() const;
    bool HasTransport() const { return IsSerialLink() || IsNetworkLink() || IsBluetoothLink() || IsLeLink(); }
    bool IsSerialLink() const { return IsOpen(); }
    bool IsNetworkLink() const { return m_netPort.Handle() != 0; }
    bool IsBluetoothLink() const { return m_btSocket.LinkId() != 0; }
    bool IsLeLink() const { return m_bt4Thread.Socket().LinkId() != 0; }
    CBTSocket &BtSocket() { return m_btSocket; }
    CBT4SocketThread &LeWorker() { return m_bt4Thread; }
    CNetworkPort &NetPort() { return m_netPort; }

    kv::Bytes &SendBuffer() { return m_send; }

    unsigned Timeout() const { return m_timeout; }
    void SetTimeout(unsigned ms) { m_timeout = ms; }
    int Address() const { return m_address; }
    void SetAddress(int address) { m_address = address; }
    int LastError() const { return m_lastError; }
    void SetLastError(int code) { m_lastError = code; }
    bool KeepMainWindowEnabled() const { return m_keepMainWindowEnabled; }
    void SetKeepMainWindowEnabled(bool on) { m_keepMainWindowEnabled = on; }

    // Receive-buffer primitives, each atomic on its own.
    size_t ReceivedLength() const;
    int ReceivedByte(size_t index) const;  // -1 past the end
    void ClearReceived();

    // Called by every transport for what it received.
    void OnReceiveByte(uint8_t byte) override;
    void OnReceiveBytes(const uint8_t *data, size_t n) override;

protected:
    friend class CBTSocket;  // reports a closed stream like a lost line
    friend class CBT4Socket;  // reports connection changes and a dropped link
    friend class CNetworkPort;  // reports a closed connection like a lost line
    void OnLineLost() override;
    // The link acts on received bytes and on the loss of the line only; its
    // modem-line callbacks do nothing, so nobody needs the lines watched.
    bool WatchesModemLines() const override { return false; }

private:
    using Clock = std::chrono::steady_clock;

    bool WaitForResponse(Clock::time_point headerStart);
    bool WaitPhase(std::unique_lock<std::mutex> &lock, bool header, size_t expected, Clock::time_point start,
                   Clock::duration onLine);
    void DiscardLateAnswer();
    bool FrameFromBuffer(kv::Bytes &response);
    Clock::duration LineTime(size_t bytes) const;
    // An answer can still come over the open transport.
    bool TransportAlive() const;

    kv::Bytes m_send;
    kv::Bytes m_received;
    unsigned m_timeout = 500;
    int m_address = 1;
    int m_lastError = 0;
    bool m_keepMainWindowEnabled = false;
    // Set when a transaction failed while the device may still be answering
    // it: the next request first lets that answer come and discards it.
    bool m_outOfStep = false;
    std::chrono::steady_clock::time_point m_failedAt;
    mutable std::mutex m_receiveLock;
    std::chrono::steady_clock::time_point m_lastArrival;  // under the receive lock
    std::condition_variable m_arrived;
    // Last, so that their threads stop before the receive buffer goes.
    CNetworkPort m_netPort{*this};
    CBTSocket m_btSocket{*this};
    CBT4SocketThread m_bt4Thread{*this};
};
