// CNetworkPort on Linux: a TCP socket, a resolver thread bounded by the
// open's limit, and an I/O thread that waits with poll() on the socket and
// an eventfd.
#include "NetworkPort.h"

#include "KVPort.h"
#include "WaitHook.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr const char *kTelnetScheme = "rfc2217://";
constexpr const char *kRawScheme = "socket://";

bool StartsWithNoCase(const std::string &text, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

bool IsNetworkName(const std::string &name)
{
    return StartsWithNoCase(name, kTelnetScheme) || StartsWithNoCase(name, kRawScheme);
}

bool ParseNetworkName(const std::string &name, NetworkEndpoint &endpoint, size_t *consumed)
{
    NetworkEndpoint parsed;
    size_t i = 0;
    if (StartsWithNoCase(name, kTelnetScheme)) {
        parsed.telnet = true;
        i = std::strlen(kTelnetScheme);
    } else if (StartsWithNoCase(name, kRawScheme)) {
        i = std::strlen(kRawScheme);
    } else {
        return false;
    }
    size_t hostEnd = 0;
    if (i < name.size() && name[i] == '[') {
        const size_t close = name.find(']', i);
        if (close == std::string::npos)
            return false;
        parsed.host = name.substr(i + 1, close - i - 1);
        if (parsed.host.find(':') == std::string::npos)
            return false;  // brackets are for IPv6 addresses only
        hostEnd = close + 1;
    } else {
        hostEnd = name.find(':', i);
        if (hostEnd == std::string::npos)
            return false;
        parsed.host = name.substr(i, hostEnd - i);
    }
    if (parsed.host.empty() || parsed.host.find_first_of(" /[]@\t") != std::string::npos)
        return false;
    if (hostEnd >= name.size() || name[hostEnd] != ':')
        return false;
    size_t portEnd = hostEnd + 1;
    while (portEnd < name.size() && std::isdigit(static_cast<unsigned char>(name[portEnd])))
        ++portEnd;
    parsed.port = name.substr(hostEnd + 1, portEnd - hostEnd - 1);
    if (parsed.port.empty() || parsed.port.size() > 5)
        return false;
    const long port = std::strtol(parsed.port.c_str(), nullptr, 10);
    if (port < 1 || port > 65535)
        return false;
    if (consumed)
        *consumed = portEnd;
    else if (portEnd != name.size())
        return false;
    endpoint = parsed;
    return true;
}

}  // namespace kv

namespace {

using Clock = std::chrono::steady_clock;

// How long the open waits for each answer of the far side that it needs:
// the acceptance of the COM-port option, then the answers to the baud and
// the purge. A server may leave requests unanswered; the open goes on.
constexpr auto kAnswerWait = std::chrono::milliseconds(500);
// Between two calls of the caller's wait hook.
constexpr auto kDispatchInterval = std::chrono::milliseconds(10);
// A connection whose far side went silent is given up after about
// idle + count x interval seconds, so that IsPortConnected says 0.
constexpr int kKeepIdleS = 10, kKeepIntervalS = 5, kKeepCount = 3;

// A lookup that may outlast its caller: the resolver cannot be interrupted,
// so the caller stops waiting and the thread finishes on its own.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int result = EAI_AGAIN;
    addrinfo *list = nullptr;
    ~Lookup()
    {
        if (list)
            ::freeaddrinfo(list);
    }
};

// Waits in slices that keep the caller's user interface alive.
void DispatchSlice(const kv::WaitHook &hook)
{
    if (hook)
        hook.Call(KV_WAIT_DISPATCH, 0);
}

// The addresses of the endpoint, or a getaddrinfo code (EAI_AGAIN when the
// lookup did not finish before the deadline).
int Resolve(const kv::NetworkEndpoint &endpoint, Clock::time_point deadline, const kv::WaitHook &hook,
            std::shared_ptr<Lookup> &out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    auto lookup = std::make_shared<Lookup>();
    // An address needs no resolver and no thread.
    hints.ai_flags |= AI_NUMERICHOST;
    if (::getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &lookup->list) == 0) {
        out = lookup;
        return 0;
    }
    lookup->list = nullptr;
    hints.ai_flags &= ~AI_NUMERICHOST;
    std::thread([lookup, endpoint, hints] {
        addrinfo *list = nullptr;
        const int r = ::getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &list);
        std::lock_guard lock(lookup->lock);
        lookup->result = r;
        lookup->list = r == 0 ? list : nullptr;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->lock);
    while (!lookup->finished) {
        const auto now = Clock::now();
        if (now >= deadline)
            return EAI_AGAIN;
        lookup->done.wait_until(lock, std::min(deadline, now + kDispatchInterval));
        if (hook && !lookup->finished) {
            lock.unlock();
            DispatchSlice(hook);
            lock.lock();
        }
    }
    if (lookup->result != 0)
        return lookup->result;
    out = lookup;
    return 0;
}

// A connected socket (>= 3) or -1 with error set.
int ConnectAny(const addrinfo *list, Clock::time_point deadline, const kv::WaitHook &hook, int &error)
{
    error = ETIMEDOUT;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (fd < 3) {
            // 0 never names a link, and the standard streams are not ours.
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            if (moved < 0) {
                error = errno;
                continue;
            }
            fd = moved;
        }
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            for (;;) {
                const auto now = Clock::now();
                if (now >= deadline) {
                    errno = ETIMEDOUT;
                    break;
                }
                const auto slice = std::min<Clock::duration>(deadline - now, kDispatchInterval);
                pollfd p{fd, POLLOUT, 0};
                const int n = ::poll(&p, 1, int(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
                if (n > 0) {
                    int soError = 0;
                    socklen_t len = sizeof soError;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                    r = soError == 0 ? 0 : -1;
                    errno = soError;
                    break;
                }
                if (n < 0 && errno != EINTR)
                    break;
                DispatchSlice(hook);
            }
        }
        if (r == 0)
            return fd;
        error = errno;
        ::close(fd);
        if (error == ETIMEDOUT)
            break;  // the time is up for the other addresses too
    }
    return -1;
}

}  // namespace

CNetworkPort::CNetworkPort(CKV_Port &owner) : m_owner(owner) {}

CNetworkPort::~CNetworkPort()
{
    Close();
}

bool CNetworkPort::Open(const kv::NetworkEndpoint &endpoint, unsigned baud, char parity, unsigned stopBits,
                        std::chrono::milliseconds connectLimit)
{
    Close();
    m_systemError = 0;
    m_telnet = endpoint.telnet;
    m_bitsPerChar = 1 + 8 + (parity == 'N' ? 0 : 1) + stopBits;
    m_farBaud = baud;

    const kv::WaitHook hook = kv::CurrentWaitHook();
    const int wasEnabled = hook ? hook.Call(KV_WAIT_DISABLE, 0) : 0;
    const auto deadline = Clock::now() + connectLimit;
    std::shared_ptr<Lookup> lookup;
    int fd = -1;
    if (const int r = Resolve(endpoint, deadline, hook, lookup); r != 0)
        m_systemError = r;
    else
        fd = ConnectAny(lookup->list, deadline, hook, m_systemError);

    bool ok = fd >= 0;
    if (ok) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // frames are small and answered one by one
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0) {
            m_systemError = errno;
            ::close(fd);
            ok = false;
        }
    }
    if (ok) {
        {
            std::lock_guard lock(m_lock);
            m_codec = {};
            m_pending.clear();
        }
        m_stop = false;
        m_fd = fd;
        m_io = std::thread([this] { IoLoop(); });
        if (m_telnet && !Negotiate(baud, parity, stopBits)) {
            m_systemError = ECONNRESET;
            Close();
            ok = false;
        }
    }
    if (hook)
        hook.Call(KV_WAIT_RESTORE, wasEnabled);
    return ok;
}

template <typename Done>
void CNetworkPort::WaitForCodec(Clock::time_point until, Done done)
{
    const kv::WaitHook hook = kv::CurrentWaitHook();
    std::unique_lock lock(m_lock);
    while (!done() && m_fd.load() >= 0) {
        const auto now = Clock::now();
        if (now >= until)
            return;
        m_codecChanged.wait_until(lock, std::min(until, now + kDispatchInterval));
        if (hook) {
            lock.unlock();
            DispatchSlice(hook);
            lock.lock();
        }
    }
}

bool CNetworkPort::Negotiate(unsigned baud, char parity, unsigned stopBits)
{
    using namespace kv::net;
    {
        std::lock_guard lock(m_lock);
        const Bytes greeting = m_codec.Greeting();
        WriteStream(greeting.data(), greeting.size());
    }
    WaitForCodec(Clock::now() + kAnswerWait, [this] { return m_codec.ComPortDecided(); });
    std::unique_lock lock(m_lock);
    if (m_fd.load() < 0)
        return false;
    if (!m_codec.ComPortAccepted())
        return true;  // a plain Telnet server: the far line stays as its owner set it
    Bytes requests;
    CTelnetCodec::ComPortBaud(baud, requests);
    CTelnetCodec::ComPortRequest(kSetDataSize, 8, requests);
    CTelnetCodec::ComPortRequest(kSetParity, parity == 'E' ? kParityEven : parity == 'O' ? kParityOdd : kParityNone,
                                 requests);
    CTelnetCodec::ComPortRequest(kSetStopSize, uint8_t(stopBits == 2 ? 2 : 1), requests);
    CTelnetCodec::ComPortRequest(kSetControl, kControlNoFlowOut, requests);
    CTelnetCodec::ComPortRequest(kSetControl, kControlNoFlowIn, requests);
    // DTR and RTS on, as the serial link raises them; servers need not
    // answer these, and nothing waits for them.
    CTelnetCodec::ComPortRequest(kSetControl, kControlDtrOn, requests);
    CTelnetCodec::ComPortRequest(kSetControl, kControlRtsOn, requests);
    CTelnetCodec::ComPortRequest(kPurgeData, kPurgeBoth, requests);
    WriteStream(requests.data(), requests.size());
    lock.unlock();
    WaitForCodec(Clock::now() + kAnswerWait,
                 [this] { return m_codec.Answered(kSetBaudRate) && m_codec.Answered(kPurgeData); });
    lock.lock();
    if (m_codec.ReportedBaud() > 0)
        m_farBaud = m_codec.ReportedBaud();
    return m_fd.load() >= 0;
}

bool CNetworkPort::ComPortAccepted() const
{
    std::lock_guard lock(m_lock);
    return m_telnet && m_codec.ComPortAccepted();
}

bool CNetworkPort::WriteStream(const uint8_t *data, size_t count)
{
    // Under m_lock. Bytes go out in order: behind what waits, or at once.
    const int fd = m_fd.load();
    if (fd < 0)
        return false;
    size_t done = 0;
    if (m_pending.empty()) {
        while (done < count) {
            const ssize_t w = ::send(fd, data + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                done += size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // Reset or broken: the I/O thread sees the hang-up and lets the link go.
            ::shutdown(fd, SHUT_RDWR);
            return false;
        }
    }
    if (done < count) {
        m_pending.insert(m_pending.end(), data + done, data + count);
        Wake();
    }
    return true;
}

bool CNetworkPort::Send(const uint8_t *data, size_t count)
{
    std::lock_guard lock(m_lock);
    if (!m_telnet)
        return WriteStream(data, count);
    kv::net::Bytes encoded;
    m_codec.EncodeData(data, count, encoded);
    return WriteStream(encoded.data(), encoded.size());
}

bool CNetworkPort::IsConnected() const
{
    // Under the lock, so that the number is not closed and reused meanwhile.
    std::lock_guard lock(m_lock);
    const int fd = m_fd.load();
    if (fd < 0)
        return false;
    // Asks the socket itself, so that a far side that just closed is seen
    // before the I/O thread has let the link go.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

uint64_t CNetworkPort::LineTimeMicros(size_t count) const
{
    const unsigned baud = m_farBaud.load();
    return baud == 0 ? 0 : uint64_t(count) * m_bitsPerChar * 1000000u / baud;
}

void CNetworkPort::Wake()
{
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        // EAGAIN only when the counter is saturated: the thread is awake anyway.
        [[maybe_unused]] const ssize_t r = ::write(m_wakeFd, &one, sizeof one);
    }
}

void CNetworkPort::IoLoop()
{
    while (!m_stop.load()) {
        const int fd = m_fd.load();
        if (fd < 0)
            break;
        bool writing;
        {
            std::lock_guard lock(m_lock);
            writing = !m_pending.empty();
        }
        pollfd fds[2] = {{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;  // EINTR: a signal, nothing to do
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &count, sizeof count);
            if (m_stop.load())
                break;
        }
        const short revents = fds[0].revents;
        if (revents & POLLIN) {
            if (!ReadAvailable()) {
                Lost();
                break;
            }
        } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
            Lost();
            break;
        }
        if (revents & POLLOUT) {
            std::lock_guard lock(m_lock);
            kv::net::Bytes pending;
            pending.swap(m_pending);
            if (!WriteStream(pending.data(), pending.size()))
                m_pending.clear();
        }
    }
}

bool CNetworkPort::ReadAvailable()
{
    const int fd = m_fd.load();
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            if (!m_telnet) {
                m_owner.OnReceiveBytes(chunk, size_t(got));
            } else {
                kv::net::Bytes data, replies;
                {
                    std::lock_guard lock(m_lock);
                    m_codec.Decode(chunk, size_t(got), data, replies);
                    if (!replies.empty())
                        WriteStream(replies.data(), replies.size());
                }
                m_codecChanged.notify_all();
                if (!data.empty())
                    m_owner.OnReceiveBytes(data.data(), data.size());
            }
            if (size_t(got) < sizeof chunk)
                return true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;  // 0: the far side closed; else reset or failed
    }
}

void CNetworkPort::Lost()
{
    CloseSocket();
    m_codecChanged.notify_all();
    m_owner.OnLineLost();
}

void CNetworkPort::CloseSocket()
{
    // Under the lock: a writer never sends into a number that was closed
    // meanwhile and handed to another open.
    std::lock_guard lock(m_lock);
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    m_pending.clear();
}

void CNetworkPort::Close()
{
    m_stop = true;
    Wake();
    if (m_io.joinable()) {
        if (m_io.get_id() == std::this_thread::get_id())
            m_io.detach();
        else
            m_io.join();
    }
    CloseSocket();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}
