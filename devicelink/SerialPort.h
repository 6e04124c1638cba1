// CSerialPort: one serial port (a real UART, a USB serial adapter or a
// pseudo-terminal), opened exclusively, with a monitor thread that reads what
// arrives, writes what is queued and watches the line and the modem lines.
//
// Received bytes and line events are reported through the virtual callbacks
// below, on the monitor thread. When the line fails (adapter unplugged,
// pseudo-terminal closed) the monitor closes the port itself; PortHandle()
// is 0 from then on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

class CSerialPort {
public:
    CSerialPort();
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort &) = delete;
    CSerialPort &operator=(const CSerialPort &) = delete;

    // Opens and configures the port. parity: 'N', 'E' or 'O'. flowMode: 0 none,
    // 1 RTS/CTS, 2 XON/XOFF, 3 RTS under handshake without CTS output flow.
    // Only the open itself can fail; a configuration the driver rejects
    // (an unsupported baud, say) leaves the port open with its previous settings.
    // On failure SystemError() holds the errno of the open.
    bool Open(const char *portName, unsigned baud, char parity, unsigned dataBits, unsigned stopBits,
              unsigned flowMode, uint32_t eventMask, unsigned writeBufferCapacity);
    bool StartMonitorThread();  // false when one was started already or it did not come up
    void Close();

    // Queue bytes for the monitor thread to write. length -1: data is a C string.
    // Bytes that do not fit the write buffer are dropped, all of them. When
    // nothing is queued and no break or inter-byte delay applies, the bytes
    // go to the driver at once from the calling thread.
    // QueueWrite marks a break before the write (if a break time is set).
    void QueueWrite(const void *data, int length);
    void QueueWriteNoBreak(const void *data, int length);

    int PortHandle() const { return m_fd.load(std::memory_order_acquire) >= 0 ? m_fd.load() : 0; }
    bool IsOpen() const { return m_fd.load(std::memory_order_acquire) >= 0; }
    int SystemError() const { return m_systemError; }
    const std::string &PortName() const { return m_portName; }

    // Line configuration, applied at once; each returns whether the driver took it.
    bool SetBaud(unsigned baud);
    bool SetParityEven();
    bool SetParityNone();
    bool SetParityOdd();
    bool SetStopBits(unsigned stopBits);
    bool SetCtsOutputFlow(bool on);
    bool SetDsrSensitivity(bool on);
    bool SetXonXoffInput(bool on);
    bool SetXonXoffOutput(bool on);
    bool SetRtsHandshake(bool on);
    bool SetDtr(bool level);  // returns the previous level
    bool SetRts(bool level);  // returns the previous level; nothing while RTS is under handshake

    bool GetCts() const;
    bool GetDsr() const;
    bool GetRing() const;
    bool GetRlsd() const;
    bool GetDtr() const { return m_dtrState; }
    bool GetRts() const { return m_rtsState; }
    uint32_t GetEventMask() const { return m_eventMask; }
    unsigned GetWriteBufferSize() const { return m_writeCapacity; }
    bool GetConfig(termios &out) const;
    // Microseconds that count characters take on the line at its current
    // settings (start, data, parity and stop bits at the baud rate); 0 when
    // the port is closed or its rate is unknown.
    uint64_t LineTimeMicros(size_t count) const;

    void SetInterByteDelay(unsigned ms) { m_interByteDelay = ms; }
    void SetBreakTime(unsigned ms) { m_breakTime = ms; }

    bool SuspendMonitor();
    bool ResumeMonitor();

    static void WaitMilliseconds(unsigned ms);

protected:
    // Callbacks on the monitor thread. Overriders lock what they touch.
    virtual void OnReceiveByte(uint8_t) {}
    // Everything one read brought; the default hands it on byte by byte.
    virtual void OnReceiveBytes(const uint8_t *data, size_t n);
    virtual void OnCtsChanged(bool) {}
    virtual void OnDsrChanged(bool) {}
    virtual void OnRingChanged(bool) {}
    virtual void OnRlsdChanged(bool) {}
    virtual void OnBreakDetected() {}
    virtual void OnLineError(uint32_t /*flags*/) {}
    virtual void OnBytesWritten(size_t) {}  // writes of the monitor only
    virtual void OnTransmitEmpty() {}
    // The monitor closed the port after a line failure.
    virtual void OnLineLost() {}
    // Whether the modem-line callbacks are of use to anybody. Only then does
    // the monitor wake every millisecond to look at the lines; otherwise it
    // sleeps until bytes, a hang-up or a write arrive. By default: when the
    // event mask asks for a modem-line event.
    virtual bool WatchesModemLines() const;

    // Modem-line bits of the line-error flags, for OnLineError.
    static constexpr uint32_t kLineErrorSystem = 0x800;

private:
    void MonitorLoop();
    bool PollLine(short revents);
    bool ReadAvailable();
    void RunWriter();
    void QueueBytes(const void *data, int length, bool breakFirst);
    bool ApplyConfig(const termios &t);
    void WakeMonitor();
    void StopMonitor();
    void CloseFd();

    std::atomic<int> m_fd{-1};
    // Guards m_eventFd: a wake-up from a caller's thread must never write
    // into a descriptor that Close() has given back and another open reused.
    std::mutex m_wakeLock;
    int m_eventFd = -1;
    // Serialises Open() and Close() (a registry that releases a dead link
    // and an owner that closes it may meet).
    std::mutex m_lifecycleLock;
    int m_systemError = 0;
    std::string m_portName;
    uint32_t m_eventMask = 0;

    bool m_dsrSensitivity = false, m_xonOut = false, m_xonIn = false, m_ctsFlow = false;
    bool m_rtsHandshake = false, m_rtsState = false, m_dtrState = false;
    bool m_cts = false, m_dsr = false, m_rlsd = false, m_ring = false;
    bool m_modemLinesSupported = true;

    std::mutex m_configLock;
    mutable std::mutex m_writeLock;
    std::vector<uint8_t> m_writeBuffer;
    unsigned m_writeCapacity = 0;
    std::atomic<unsigned> m_interByteDelay{0};
    std::atomic<unsigned> m_breakTime{0};
    bool m_breakPending = true;

    std::thread m_monitor;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_writePending{false};
    std::atomic<bool> m_suspended{false};
};
