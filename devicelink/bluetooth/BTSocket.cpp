/*
 * Classic Bluetooth stream transport of a link. ConnectByName finds a paired-or-known classic
 * device in a daemon snapshot, connects through the installed connector (serial-port profile
 * first, else RFCOMM channel 1), takes a link identifier and starts a reader thread that forwards
 * received bytes to the owning port. m_ioLock guards the descriptor, the connected flag and the
 * profile stream; the reader's PeerClosed and Close both clear them and release the identifier.
 * SendBytes first reconnects a dropped stream under the same identifier, and waits on the calling
 * thread run through its wait hook.
 */
#include "BTSocket.h"

#include "KVPort.h"
#include "LinkIdPool.h"
#include "WaitHook.h"
#include "platform/BluezClient.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Limit for the first connect; a reconnect before a send gets the shorter kReconnectLimit.
constexpr milliseconds kConnectLimit{3000};
constexpr milliseconds kReconnectLimit{1000};
constexpr milliseconds kShutdownRetry{500};
constexpr milliseconds kPeerCloseWait{1000};
// Bytes taken per recv in the reader; a longer burst reaches the port over several OnReceiveBytes
// calls.
constexpr size_t kReadSize = 513;
// Extra attempts after EADDRINUSE, so at most six connects in all.
constexpr int kAddressInUseRetries = 5;
constexpr milliseconds kDispatchInterval{10};

// Waits for a non-blocking connect to finish: 0 connected, else the errno.
int FinishConnect(int fd, Clock::time_point deadline, const std::function<void()> &poll)
{
    // With a poll callback the wait is cut into slices of at most 10 ms, so the hook dispatches
    // between them; without one, a single poll covers all the time left. Example: 25 ms left with
    // a hook gives polls of 10, 10 and 5 ms, then ETIMEDOUT.
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int slice = poll ? int(std::min<long>(left.count(), 10)) : int(left.count());
        const int r = ::poll(&p, 1, slice);
        if (r < 0 && errno != EINTR)
            return errno;
        if (r > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            return error;
        }
        if (poll)
            poll();
    }
}

// Null selects the built-in default connector.
std::atomic<CBTStreamConnector *> g_connector{nullptr};

// Runs the calling thread's wait hook around a wait: the main window is
// disabled, and poll() dispatches its events.
class HookedWait {
public:
    // The hook is captured once, so the restore in the destructor goes to the same hook that was
    // disabled. poll captures this, so the object must outlive every call of poll.
    HookedWait() : m_hook(kv::CurrentWaitHook())
    {
        if (m_hook) {
            m_wasEnabled = m_hook.Call(KV_WAIT_DISABLE, 0);
            poll = [this] { m_hook.Call(KV_WAIT_DISPATCH, 0); };
        }
    }
    ~HookedWait()
    {
        if (m_hook)
            m_hook.Call(KV_WAIT_RESTORE, m_wasEnabled);
    }
    HookedWait(const HookedWait &) = delete;
    HookedWait &operator=(const HookedWait &) = delete;
    std::function<void()> poll;  // empty without a hook

private:
    kv::WaitHook m_hook;
    int m_wasEnabled = 0;
};

}  // namespace

// Only kSerialProfileTaken falls through to a raw RFCOMM connect; any other result of the profile
// connect, success or failure, is returned as it is.
int CDefaultBTStreamConnector::Connect(const BtDeviceRecord &device, milliseconds limit,
                                       const std::function<void()> &poll, int &fd,
                                       std::unique_ptr<kv::bluez::ProfileStream> &keepAlive)
{
    fd = -1;
    if (device.serialProfile) {
        const auto start = Clock::now();
        const int r = kv::bluez::ConnectSerialProfile(device.path, limit, poll, fd, keepAlive);
        if (r != kv::bluez::kSerialProfileTaken)
            return r;
        // The daemon would hand the stream to the other program's profile.
        limit -= std::min(limit, std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    }
    // RFCOMM gets what is left of limit. Example: 3000 ms with 1200 ms spent on the profile leaves
    // 1800 ms. std::min keeps the subtraction from going below zero.
    return ConnectRfcomm(device, limit, poll, fd);
}

int CDefaultBTStreamConnector::ConnectRfcomm(const BtDeviceRecord &device, milliseconds limit,
                                             const std::function<void()> &poll, int &fd)
{
    // Non-blocking, so connect returns EINPROGRESS and FinishConnect can bound the wait.
    const int s = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (s < 0)
        return -2;
    sockaddr_rc address{};
    address.rc_family = AF_BLUETOOTH;
    // b[0] gets the lowest byte of addressValue and b[5] the highest.
    for (int i = 0; i < 6; ++i)
        address.rc_bdaddr.b[i] = uint8_t(device.addressValue >> (8 * i));
    address.rc_channel = 1;
    const auto deadline = Clock::now() + limit;
    int error = 0;
    // EADDRINUSE is retried on the same socket, with a hook dispatch between tries; any other
    // result, success included, ends the loop at once.
    for (int attempt = 0;; ++attempt) {
        error = ::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
        if (error == EINPROGRESS)
            error = FinishConnect(s, deadline, poll);
        if (error != EADDRINUSE || attempt >= kAddressInUseRetries)
            break;
        if (poll)
            poll();
    }
    // Codes: -4 address still in use after the retries, -5 timed out, -3 any other connect error;
    // -2 above means no socket could be made.
    if (error != 0) {
        ::close(s);
        if (error == EADDRINUSE)
            return -4;
        return error == ETIMEDOUT ? -5 : -3;
    }
    fd = s;
    return 0;
}

void SetBTStreamConnector(CBTStreamConnector *connector)
{
    g_connector = connector;
}

// The installed connector, or a function-static default built on first use.
CBTStreamConnector &BTStreamConnector()
{
    static CDefaultBTStreamConnector fallback;
    CBTStreamConnector *c = g_connector.load();
    return c ? *c : fallback;
}

CBTSocket::CBTSocket(CKV_Port &owner) : m_owner(owner) {}

CBTSocket::~CBTSocket()
{
    Close();
}

// Only classic devices match, and the first with exactly this name wins. An empty name, a failed
// snapshot or no adapter give false before any device is looked at.
bool CBTSocket::FindDeviceByName(const std::string &name, BtDeviceRecord &record)
{
    kv::bluez::Objects objects;
    if (name.empty() || !kv::bluez::Snapshot(objects) || objects.adapters.empty())
        return false;
    for (const auto &d : objects.devices) {
        if (!d.classic || d.name != name)
            continue;
        record = {};
        record.name = d.name;
        record.path = d.path;
        record.address = d.address;
        record.addressValue = kv::bluez::AddressValue(d.address);
        record.paired = d.paired;
        record.serialProfile = d.HasUuid(kv::bluez::kSerialPortUuid);
        return true;
    }
    return false;
}

// Closes an earlier connection first, so its handle is released before a new one is taken. Returns
// 0 on success, -1 when no device matches, -2 also when no link identifier is free, or the
// connector's code.
int CBTSocket::ConnectByName(const std::string &name)
{
    Close();
    const kv::WaitHook hook = kv::CurrentWaitHook();
    const int wasEnabled = hook ? hook.Call(KV_WAIT_DISABLE, 0) : 0;
    const std::function<void()> poll = hook ? std::function<void()>([&] { hook.Call(KV_WAIT_DISPATCH, 0); })
                                            : std::function<void()>();
    int result = -1;
    BtDeviceRecord device;
    if (FindDeviceByName(name, device)) {
        m_device = device;
        m_deviceName = name;
        int fd = -1;
        std::unique_ptr<kv::bluez::ProfileStream> keepAlive;
        result = BTStreamConnector().Connect(device, kConnectLimit, poll, fd, keepAlive);
        if (result == 0) {
            const int id = kv::AllocateLinkId();
            // A stream without a handle cannot be used, so it is closed and the call fails.
            if (id <= 0) {
                ::close(fd);
                result = -2;
            } else {
                {
                    std::lock_guard lock(m_ioLock);
                    m_keepAlive = std::move(keepAlive);
                }
                m_linkId = id;
                // The handle is set before the reader starts, so a peer close the reader sees at
                // once finds an identifier to release.
                StartReader(fd);
            }
        }
    }
    if (hook)
        hook.Call(KV_WAIT_RESTORE, wasEnabled);
    return result;
}

void CBTSocket::StartReader(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // StopReader writes to this to end the reader's poll.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lock(m_ioLock);
        m_fd = fd;
        m_connected = true;
    }
    // fd and wakeFd are passed by value, so the loop never reads m_fd, which other threads change
    // under m_ioLock.
    m_reader = std::thread(&CBTSocket::ReaderLoop, this, fd, m_wakeFd);
}

void CBTSocket::ReaderLoop(int fd, int wakeFd)
{
    uint8_t buffer[kReadSize];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The wake event is checked first, so a stop wins over pending data, and the reader
        // returns without PeerClosed; the caller clears the state and releases the handle.
        if (fds[1].revents)
            return;  // Close() stops us; it closes the socket itself
        if (!fds[0].revents)
            continue;
        // n == 0 is the peer's orderly close, and n < 0 other than EAGAIN or EINTR is a failure;
        // both leave the loop for PeerClosed.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_owner.OnReceiveBytes(buffer, size_t(n));
            continue;
        }
        // EAGAIN: another reader (a peek) took nothing away; wait again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        break;
    }
    PeerClosed();
}

// Runs on the reader thread. The profile stream is moved out under the lock and destroyed only
// after the lock is released.
void CBTSocket::PeerClosed()
{
    std::unique_ptr<kv::bluez::ProfileStream> keepAlive;
    {
        std::lock_guard lock(m_ioLock);
        m_connected = false;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        keepAlive = std::move(m_keepAlive);
        // The link stops answering to its handle.
        kv::ReleaseLinkId(m_linkId.exchange(0));
    }
    // Wakes CloseGracefully, which waits on m_closed for m_connected to drop.
    m_closed.notify_all();
    m_owner.OnLineLost();
}

// With no reader running it only closes a remaining wake event.
void CBTSocket::StopReader()
{
    if (m_reader.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(m_wakeFd, &one, sizeof one);
        // The join comes before the wake event is closed, so the reader never polls a closed
        // descriptor.
        m_reader.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_wakeFd = -1;
}

// Stops the reader before closing, so the reader cannot run PeerClosed on the descriptor closed
// here. The destructor and each ConnectByName call it.
void CBTSocket::Close()
{
    StopReader();
    std::unique_ptr<kv::bluez::ProfileStream> keepAlive;
    {
        std::lock_guard lock(m_ioLock);
        m_connected = false;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        keepAlive = std::move(m_keepAlive);
        kv::ReleaseLinkId(m_linkId.exchange(0));
    }
    m_closed.notify_all();
}

// A one-byte non-blocking peek takes no data away but reports a peer close (0) or a socket error;
// EAGAIN only means no data yet. Once false, m_connected stays false until StartReader sets it
// again.
bool CBTSocket::IsConnected()
{
    std::lock_guard lock(m_ioLock);
    if (!m_connected || m_fd < 0)
        return false;
    uint8_t byte;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        m_connected = false;
    return m_connected;
}

// A call made while a reconnect is in progress fails at once rather than starting a second one.
bool CBTSocket::EnsureConnected()
{
    if (m_connecting)
        return false;
    if (IsConnected())
        return true;
    // A closed socket has given up its handle: nobody can send through it.
    if (m_deviceName.empty() || m_linkId == 0)
        return false;
    m_connecting = true;
    // The reader is stopped before the old descriptor is closed, so it cannot poll or close it
    // meanwhile.
    StopReader();
    {
        std::lock_guard lock(m_ioLock);
        // The reader may have seen the peer close meanwhile and given up the handle.
        if (m_linkId == 0) {
            m_connecting = false;
            return false;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_keepAlive.reset();
    }
    int fd = -1;
    std::unique_ptr<kv::bluez::ProfileStream> keepAlive;
    bool ok;
    {
        HookedWait wait;
        // Reconnects the device recorded by ConnectByName within the shorter limit. m_linkId is
        // kept, so the link goes on answering to the same handle.
        ok = BTStreamConnector().Connect(m_device, kReconnectLimit, wait.poll, fd, keepAlive) == 0;
    }
    if (ok) {
        {
            std::lock_guard lock(m_ioLock);
            m_keepAlive = std::move(keepAlive);
        }
        StartReader(fd);
    }
    m_connecting = false;
    return ok;
}

// The whole send holds m_ioLock, so IsConnected, Close and PeerClosed wait until it ends. Waiting
// for buffer room is bounded by kConnectLimit from the start of the send.
bool CBTSocket::SendBytes(const uint8_t *data, size_t count)
{
    if (!EnsureConnected())
        return false;
    std::lock_guard lock(m_ioLock);
    const auto deadline = Clock::now() + kConnectLimit;
    size_t sent = 0;
    // Partial sends continue where they stopped: of 100 bytes with 60 accepted, the next send
    // offers the last 40.
    while (sent < count && m_fd >= 0) {
        const ssize_t n = ::send(m_fd, data + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket buffer: wait for room, but not forever.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        // Reached when nothing was sent, on any other error, or once the deadline has passed.
        return false;
    }
    return sent == count;
}

// Half-closes the write side so the peer sees end of stream. It then waits up to kPeerCloseWait,
// counted from the shutdown, for the reader to see the peer close, and finally calls Close.
void CBTSocket::CloseGracefully()
{
    {
        std::unique_lock lock(m_ioLock);
        if (m_fd >= 0) {
            const auto start = Clock::now();
            // shutdown is retried only on EINTR or EAGAIN, and for at most kShutdownRetry; any
            // other failure goes straight to the wait.
            while (::shutdown(m_fd, SHUT_WR) != 0 && (errno == EINTR || errno == EAGAIN) &&
                   Clock::now() - start < kShutdownRetry)
                ;
            // The reader notices the peer's close and clears m_connected.
            HookedWait wait;
            const auto deadline = start + kPeerCloseWait;
            while (m_connected && Clock::now() < deadline) {
                auto until = deadline;
                if (wait.poll) {
                    until = std::min(deadline, Clock::now() + kDispatchInterval);
                    // The lock is dropped while the hook dispatches, so the reader's PeerClosed
                    // can take it meanwhile.
                    lock.unlock();
                    wait.poll();
                    lock.lock();
                }
                // Without a hook this is one wait until the deadline; with one, slices of
                // kDispatchInterval alternate with dispatches.
                m_closed.wait_until(lock, until, [&] { return !m_connected; });
            }
        }
    }
    // Close runs after the lock scope ends because it takes m_ioLock itself and joins the reader.
    Close();
}
