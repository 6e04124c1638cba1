// CSerialPort on Linux: termios, an exclusive open, and a monitor thread that
// waits with poll() on the port and an eventfd.
#include "SerialPort.h"

#include "SystemError.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Longest wait between two checks of the modem lines, while somebody watches
// them; received bytes, a hang-up and queued writes wake the monitor at once.
constexpr int kLineCheckMs = 1;

// Line events of the event mask that concern the modem lines: CTS, DSR,
// RLSD and RING changes.
constexpr uint32_t kModemLineEvents = 0x0008 | 0x0010 | 0x0020 | 0x0100;

speed_t SpeedFor(unsigned baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 2000000: return B2000000;
    default: return 0;
    }
}

bool ParityFlags(char parity, tcflag_t &cflag)
{
    cflag &= ~(PARENB | PARODD);
    switch (parity) {
    case 'N': return true;
    case 'E': cflag |= PARENB; return true;
    case 'O': cflag |= PARENB | PARODD; return true;
    default: return false;
    }
}

tcflag_t DataBitsFlag(unsigned bits)
{
    switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return 0;
    }
}

}  // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort()
{
    Close();
}

bool CSerialPort::WatchesModemLines() const
{
    return (m_eventMask & kModemLineEvents) != 0;
}

void CSerialPort::OnReceiveBytes(const uint8_t *data, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        OnReceiveByte(data[i]);
}

bool CSerialPort::Open(const char *portName, unsigned baud, char parity, unsigned dataBits, unsigned stopBits,
                       unsigned flowMode, uint32_t eventMask, unsigned writeBufferCapacity)
{
    std::lock_guard lifecycle(m_lifecycleLock);
    StopMonitor();
    if (m_monitor.joinable())
        m_monitor.join();
    CloseFd();
    {
        std::lock_guard wake(m_wakeLock);
        if (m_eventFd >= 0)
            ::close(m_eventFd);
        m_eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    m_stop = false;
    m_writePending = false;

    {
        std::lock_guard lock(m_writeLock);
        m_writeBuffer.clear();
        m_writeBuffer.reserve(writeBufferCapacity);
        m_writeCapacity = writeBufferCapacity;
        m_breakPending = true;
    }
    m_eventMask = eventMask;
    m_interByteDelay = 0;
    m_breakTime = 0;
    m_portName = portName ? portName : "";
    m_systemError = 0;

    std::lock_guard config(m_configLock);
    // Acquire, configure, then commit: the descriptor becomes the port's only
    // when nobody else holds the port.
    int fd = ::open(m_portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_systemError = errno;
        return false;
    }
    if (fd < 3) {
        // A handle of 0 means "closed" to the link; keep clear of the standard streams.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) {
            m_systemError = errno;
            return false;
        }
        fd = moved;
    }
    if (!::isatty(fd)) {
        m_systemError = ENOTTY;
        ::close(fd);
        return false;
    }
    // TIOCEXCL keeps other users from opening the port after us; flock tells
    // us whether a cooperating program (or root, whom TIOCEXCL does not stop)
    // holds it already.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_systemError = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);

    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        termios wanted = t;
        ::cfmakeraw(&wanted);
        wanted.c_cflag |= CLOCAL | CREAD;
        wanted.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS);
        wanted.c_iflag &= ~(IXON | IXOFF | IXANY);
        wanted.c_cc[VMIN] = 0;
        wanted.c_cc[VTIME] = 0;
        const speed_t speed = SpeedFor(baud);
        const tcflag_t size = DataBitsFlag(dataBits);
        bool valid = speed != 0 && size != 0 && ParityFlags(parity, wanted.c_cflag) &&
                     (stopBits == 1 || stopBits == 2);
        m_rtsHandshake = false;
        m_ctsFlow = false;
        m_xonIn = m_xonOut = false;
        if (valid) {
            ::cfsetispeed(&wanted, speed);
            ::cfsetospeed(&wanted, speed);
            wanted.c_cflag |= size;
            if (stopBits == 2)
                wanted.c_cflag |= CSTOPB;
            switch (flowMode) {
            case 1:
                wanted.c_cflag |= CRTSCTS;
                m_rtsHandshake = true;
                m_ctsFlow = true;
                break;
            case 3:
                // RTS follows the handshake but CTS does not hold output back;
                // termios has one switch for both, so output flow stays off.
                m_rtsHandshake = true;
                break;
            case 2:
                wanted.c_iflag |= IXON | IXOFF;
                wanted.c_cc[VSTART] = 0x11;
                wanted.c_cc[VSTOP] = 0x13;
                m_xonIn = m_xonOut = true;
                break;
            default:
                break;
            }
            // A configuration the driver rejects leaves the port as it was.
            if (::tcsetattr(fd, TCSANOW, &wanted) != 0)
                kv::RecordWarning("tcsetattr()", errno, m_portName);
        } else {
            kv::RecordWarning("tcsetattr()", EINVAL, m_portName);
        }
    } else {
        kv::RecordWarning("tcgetattr()", errno, m_portName);
    }

    // DTR (and RTS unless the handshake drives it) on, as a terminal program would.
    int lines = TIOCM_DTR | (m_rtsHandshake ? 0 : TIOCM_RTS);
    m_modemLinesSupported = ::ioctl(fd, TIOCMBIS, &lines) == 0 || (errno != ENOTTY && errno != EINVAL);
    m_dtrState = true;
    m_rtsState = !m_rtsHandshake;

    ::tcflush(fd, TCIOFLUSH);
    m_fd.store(fd, std::memory_order_release);

    int status = 0;
    if (m_modemLinesSupported && ::ioctl(fd, TIOCMGET, &status) == 0) {
        m_rlsd = status & TIOCM_CD;
        m_dsr = status & TIOCM_DSR;
        m_cts = status & TIOCM_CTS;
        m_ring = status & TIOCM_RI;
        if (m_rlsd) OnRlsdChanged(true);
        if (m_dsr) OnDsrChanged(true);
        if (m_cts) OnCtsChanged(true);
        if (m_ring) OnRingChanged(true);
    } else {
        m_modemLinesSupported = false;
        m_rlsd = m_dsr = m_cts = m_ring = false;
    }
    return true;
}

bool CSerialPort::StartMonitorThread()
{
    if (m_monitor.joinable() || !IsOpen())
        return false;
    m_stop = false;
    m_monitor = std::thread([this] { MonitorLoop(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (!m_running.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CSerialPort::WakeMonitor()
{
    std::lock_guard lock(m_wakeLock);
    if (m_eventFd >= 0) {
        const uint64_t one = 1;
        // EAGAIN only when the counter is saturated: the monitor is awake anyway.
        [[maybe_unused]] ssize_t r = ::write(m_eventFd, &one, sizeof one);
    }
}

void CSerialPort::StopMonitor()
{
    m_stop = true;
    WakeMonitor();
}

void CSerialPort::MonitorLoop()
{
    m_running = true;
    while (!m_stop.load()) {
        const int fd = m_fd.load();
        if (fd < 0)
            break;
        pollfd fds[2] = {{m_suspended ? -1 : fd, POLLIN, 0}, {m_eventFd, POLLIN, 0}};
        const bool checkLines = m_modemLinesSupported && WatchesModemLines();
        const int waitMs = m_suspended || !checkLines ? -1 : kLineCheckMs;
        const int n = ::poll(fds, 2, waitMs);
        if (n < 0)
            continue;  // EINTR: a signal, nothing to do
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(m_eventFd, &count, sizeof count);
            if (m_stop.load())
                break;
        }
        if (m_suspended.load())
            continue;
        if (!PollLine(fds[0].revents)) {
            CloseFd();
            OnLineLost();
            break;
        }
        if (m_writePending.exchange(false))
            RunWriter();
    }
    m_running = false;
}

bool CSerialPort::PollLine(short revents)
{
    const int fd = m_fd.load();
    if (revents & POLLNVAL)
        return false;
    if (revents & POLLIN) {
        if (!ReadAvailable())
            return false;
    } else if (revents & (POLLHUP | POLLERR)) {
        // Hang-up with nothing left to read: the adapter or the other end is gone.
        OnLineError(kLineErrorSystem);
        return false;
    }
    if (m_modemLinesSupported) {
        int status = 0;
        if (::ioctl(fd, TIOCMGET, &status) != 0) {
            if (errno == EIO || errno == ENXIO || errno == ENODEV) {
                OnLineError(kLineErrorSystem);
                return false;
            }
        } else {
            const bool cts = status & TIOCM_CTS, dsr = status & TIOCM_DSR;
            const bool rlsd = status & TIOCM_CD, ring = status & TIOCM_RI;
            if (cts != m_cts) { m_cts = cts; OnCtsChanged(cts); }
            if (dsr != m_dsr) { m_dsr = dsr; OnDsrChanged(dsr); }
            if (rlsd != m_rlsd) { m_rlsd = rlsd; OnRlsdChanged(rlsd); }
            if (ring != m_ring) { m_ring = ring; OnRingChanged(ring); }
        }
    }
    return true;
}

bool CSerialPort::ReadAvailable()
{
    const int fd = m_fd.load();
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            OnReceiveBytes(chunk, size_t(got));
            if (size_t(got) < sizeof chunk)
                return true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // 0 after poll() said readable, or EIO: the line is gone.
        kv::RecordWarning("read()", got == 0 ? EIO : errno, m_portName);
        OnLineError(got < 0 && errno == EACCES ? kLineErrorSystem : 0);
        return false;
    }
}

void CSerialPort::QueueBytes(const void *data, int length, bool breakFirst)
{
    if (length == -1)
        length = data ? int(std::strlen(static_cast<const char *>(data))) : 0;
    if (length < 0)
        return;
    const auto *bytes = static_cast<const uint8_t *>(data);
    {
        std::lock_guard lock(m_writeLock);
        if (m_writeBuffer.size() + size_t(length) > m_writeCapacity) {
            m_breakPending = breakFirst;
        } else if (m_writeBuffer.empty() && m_interByteDelay == 0 && (!breakFirst || m_breakTime == 0) &&
                   m_running.load() && !m_suspended.load()) {
            // Fast path: nothing is queued and nothing has to happen before
            // the bytes, so the caller hands them to the driver itself and
            // saves the wake-up of the monitor. What the driver does not take
            // now is left for the monitor, in order.
            m_breakPending = false;
            const int fd = m_fd.load();
            ssize_t w = 0;
            do {
                w = fd >= 0 ? ::write(fd, bytes, size_t(length)) : -1;
            } while (w < 0 && errno == EINTR);
            const size_t done = w > 0 ? size_t(w) : 0;
            if (done == size_t(length))
                return;
            m_writeBuffer.insert(m_writeBuffer.end(), bytes + done, bytes + length);
        } else {
            m_writeBuffer.insert(m_writeBuffer.end(), bytes, bytes + length);
            m_breakPending = breakFirst;
        }
    }
    m_writePending = true;
    WakeMonitor();
}

void CSerialPort::QueueWrite(const void *data, int length)
{
    QueueBytes(data, length, true);
}

void CSerialPort::QueueWriteNoBreak(const void *data, int length)
{
    QueueBytes(data, length, false);
}

void CSerialPort::RunWriter()
{
    const int fd = m_fd.load();
    bool breakFirst;
    std::vector<uint8_t> pending;
    const unsigned delay = m_interByteDelay;
    {
        std::lock_guard lock(m_writeLock);
        breakFirst = m_breakPending;
        m_breakPending = false;
        if (delay > 0 && !m_writeBuffer.empty())
            pending.assign(m_writeBuffer.begin(), m_writeBuffer.begin() + 1);
        else
            pending = m_writeBuffer;
    }
    if (breakFirst && m_breakTime > 0) {
        ::ioctl(fd, TIOCSBRK);
        WaitMilliseconds(m_breakTime);
        ::ioctl(fd, TIOCCBRK);
    }
    if (pending.empty()) {
        OnTransmitEmpty();
        return;
    }
    // Written outside the lock, so that callers can keep queuing while a slow
    // line drains; what was written is taken off the front afterwards.
    size_t done = 0;
    while (done < pending.size() && !m_stop.load()) {
        const ssize_t w = ::write(fd, pending.data() + done, pending.size() - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The driver's output queue is full: wait until it takes more.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
                break;
            continue;
        }
        break;
    }
    if (done < pending.size())
        kv::RecordWarning("write()", errno, m_portName);
    bool more = false;
    {
        std::lock_guard lock(m_writeLock);
        m_writeBuffer.erase(m_writeBuffer.begin(), m_writeBuffer.begin() + std::ptrdiff_t(done));
        more = delay > 0 && !m_writeBuffer.empty();
    }
    if (done > 0)
        OnBytesWritten(done);
    if (more) {
        WaitMilliseconds(delay);
        m_writePending = true;
        WakeMonitor();
    }
}

void CSerialPort::CloseFd()
{
    // Under the write lock: the writer's fast path loads the descriptor and
    // writes to it under the same lock, so it never writes into a number
    // that was closed meanwhile and handed to another open.
    std::lock_guard lock(m_writeLock);
    const int fd = m_fd.exchange(-1);
    if (fd < 0)
        return;
    // The exclusive mode belongs to the terminal, not to this descriptor: left
    // set, it would lock out the next program when another descriptor keeps
    // the terminal alive.
    ::ioctl(fd, TIOCNXCL);
    if (::close(fd) != 0)
        kv::RecordWarning("close()", errno, m_portName);
}

void CSerialPort::Close()
{
    std::lock_guard lifecycle(m_lifecycleLock);
    StopMonitor();
    if (m_monitor.joinable()) {
        if (m_monitor.get_id() == std::this_thread::get_id())
            m_monitor.detach();  // a callback closed its own port
        else
            m_monitor.join();
    }
    CloseFd();
    {
        std::lock_guard wake(m_wakeLock);
        if (m_eventFd >= 0) {
            ::close(m_eventFd);
            m_eventFd = -1;
        }
    }
    std::lock_guard lock(m_writeLock);
    m_writeBuffer.clear();
    m_writeBuffer.shrink_to_fit();
}

bool CSerialPort::ApplyConfig(const termios &t)
{
    const int fd = m_fd.load();
    if (fd < 0)
        return false;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        kv::RecordWarning("tcsetattr()", errno, m_portName);
        return false;
    }
    return true;
}

bool CSerialPort::GetConfig(termios &out) const
{
    const int fd = m_fd.load();
    return fd >= 0 && ::tcgetattr(fd, &out) == 0;
}

uint64_t CSerialPort::LineTimeMicros(size_t count) const
{
    termios t{};
    if (!GetConfig(t))
        return 0;
    const speed_t speed = ::cfgetospeed(&t);
    unsigned baud = 0;
    for (unsigned candidate : {300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u,
                               460800u, 500000u, 921600u, 1000000u, 2000000u})
        if (SpeedFor(candidate) == speed)
            baud = candidate;
    if (baud == 0)
        return 0;
    unsigned bits = 1;  // start bit
    switch (t.c_cflag & CSIZE) {
    case CS5: bits += 5; break;
    case CS6: bits += 6; break;
    case CS7: bits += 7; break;
    default: bits += 8; break;
    }
    bits += (t.c_cflag & PARENB) ? 1 : 0;
    bits += (t.c_cflag & CSTOPB) ? 2 : 1;
    return uint64_t(count) * bits * 1000000u / baud;
}

bool CSerialPort::SetBaud(unsigned baud)
{
    termios t{};
    const speed_t speed = SpeedFor(baud);
    if (!GetConfig(t) || speed == 0)
        return false;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    return ApplyConfig(t);
}

bool CSerialPort::SetParityEven()
{
    termios t{};
    return GetConfig(t) && ParityFlags('E', t.c_cflag) && ApplyConfig(t);
}

bool CSerialPort::SetParityNone()
{
    termios t{};
    return GetConfig(t) && ParityFlags('N', t.c_cflag) && ApplyConfig(t);
}

bool CSerialPort::SetParityOdd()
{
    termios t{};
    return GetConfig(t) && ParityFlags('O', t.c_cflag) && ApplyConfig(t);
}

bool CSerialPort::SetStopBits(unsigned stopBits)
{
    termios t{};
    if (!GetConfig(t) || (stopBits != 1 && stopBits != 2))
        return false;
    t.c_cflag = stopBits == 2 ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~CSTOPB);
    return ApplyConfig(t);
}

bool CSerialPort::SetCtsOutputFlow(bool on)
{
    m_ctsFlow = on;
    termios t{};
    if (!GetConfig(t))
        return false;
    t.c_cflag = on ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~CRTSCTS);
    return ApplyConfig(t);
}

bool CSerialPort::SetDsrSensitivity(bool on)
{
    // termios has no DSR sensitivity; the setting is kept for GetConfig callers.
    m_dsrSensitivity = on;
    return IsOpen();
}

bool CSerialPort::SetXonXoffInput(bool on)
{
    m_xonIn = on;
    termios t{};
    if (!GetConfig(t))
        return false;
    t.c_iflag = on ? (t.c_iflag | IXOFF) : (t.c_iflag & ~IXOFF);
    return ApplyConfig(t);
}

bool CSerialPort::SetXonXoffOutput(bool on)
{
    m_xonOut = on;
    termios t{};
    if (!GetConfig(t))
        return false;
    t.c_iflag = on ? (t.c_iflag | IXON) : (t.c_iflag & ~IXON);
    return ApplyConfig(t);
}

bool CSerialPort::SetRtsHandshake(bool on)
{
    m_rtsHandshake = on;
    m_rtsState = false;
    termios t{};
    if (!GetConfig(t))
        return false;
    t.c_cflag = on ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~CRTSCTS);
    return ApplyConfig(t);
}

bool CSerialPort::SetDtr(bool level)
{
    const bool previous = m_dtrState;
    if (level == previous)
        return previous;
    int bit = TIOCM_DTR;
    if (IsOpen())
        ::ioctl(m_fd.load(), level ? TIOCMBIS : TIOCMBIC, &bit);
    m_dtrState = level;
    return previous;
}

bool CSerialPort::SetRts(bool level)
{
    const bool previous = m_rtsState;
    if (m_rtsHandshake || level == previous)
        return previous;
    int bit = TIOCM_RTS;
    if (IsOpen())
        ::ioctl(m_fd.load(), level ? TIOCMBIS : TIOCMBIC, &bit);
    m_rtsState = level;
    return previous;
}

namespace {
bool ModemBit(int fd, int bit)
{
    int status = 0;
    return fd >= 0 && ::ioctl(fd, TIOCMGET, &status) == 0 && (status & bit);
}
}  // namespace

bool CSerialPort::GetCts() const { return ModemBit(m_fd.load(), TIOCM_CTS); }
bool CSerialPort::GetDsr() const { return ModemBit(m_fd.load(), TIOCM_DSR); }
bool CSerialPort::GetRing() const { return ModemBit(m_fd.load(), TIOCM_RI); }
bool CSerialPort::GetRlsd() const { return ModemBit(m_fd.load(), TIOCM_CD); }

bool CSerialPort::SuspendMonitor()
{
    if (!m_monitor.joinable())
        return false;
    m_suspended = true;
    WakeMonitor();
    return true;
}

bool CSerialPort::ResumeMonitor()
{
    if (!m_monitor.joinable())
        return false;
    m_suspended = false;
    WakeMonitor();
    return true;
}

void CSerialPort::WaitMilliseconds(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
