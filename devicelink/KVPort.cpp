#include "KVPort.h"

#include "WaitHook.h"

#include <algorithm>

namespace {

// How long a wait with a wait hook sleeps before the hook pumps the
// caller's events again. A byte or a lost line ends the sleep at once.
constexpr std::chrono::milliseconds kDispatchInterval{10};

}  // namespace

CKV_Port::CKV_Port() = default;

CKV_Port::~CKV_Port()
{
    CloseTransport();
    // A line that failed on its own left its monitor thread to be joined:
    // it must be gone before the receive lock and the condition it may still
    // be notifying are destroyed.
    Close();
}

int CKV_Port::GetHandle() const
{
    if (IsSerialLink())
        return PortHandle();
    if (const int fd = m_netPort.Handle())
        return fd;
    if (const int id = m_btSocket.LinkId())
        return id;
    if (const int id = m_bt4Thread.Socket().LinkId())
        return id;
    return PortHandle();
}

void CKV_Port::CloseTransport()
{
    if (IsSerialLink())
        Close();
    m_netPort.Close();
    m_btSocket.CloseGracefully();
    m_bt4Thread.StopWorker();
    // A transaction waiting on another thread fails at once, not after its time-out.
    { std::lock_guard lock(m_receiveLock); }
    m_arrived.notify_all();
}

void CKV_Port::OnReceiveByte(uint8_t byte)
{
    {
        std::lock_guard lock(m_receiveLock);
        m_received.push_back(byte);
        m_lastArrival = Clock::now();
    }
    m_arrived.notify_all();
}

void CKV_Port::OnReceiveBytes(const uint8_t *data, size_t n)
{
    {
        std::lock_guard lock(m_receiveLock);
        m_received.insert(m_received.end(), data, data + n);
        m_lastArrival = Clock::now();
    }
    m_arrived.notify_all();
}

void CKV_Port::OnLineLost()
{
    // Take the lock so that a waiter between its check and its sleep sees it.
    { std::lock_guard lock(m_receiveLock); }
    m_arrived.notify_all();
}

size_t CKV_Port::ReceivedLength() const
{
    std::lock_guard lock(m_receiveLock);
    return m_received.size();
}

int CKV_Port::ReceivedByte(size_t index) const
{
    std::lock_guard lock(m_receiveLock);
    return index < m_received.size() ? m_received[index] : -1;
}

void CKV_Port::ClearReceived()
{
    std::lock_guard lock(m_receiveLock);
    m_received.clear();
}

void CKV_Port::TakeReceived(kv::Bytes &out, size_t maximum)
{
    std::lock_guard lock(m_receiveLock);
    const size_t n = std::min(maximum, m_received.size());
    out.assign(m_received.begin(), m_received.begin() + std::ptrdiff_t(n));
    m_received.erase(m_received.begin(), m_received.begin() + std::ptrdiff_t(n));
}

CKV_Port::Clock::duration CKV_Port::LineTime(size_t bytes) const
{
    if (IsSerialLink())
        return std::chrono::microseconds(LineTimeMicros(bytes));
    // A network port counts the far line's time, as if the line were ours.
    return std::chrono::microseconds(IsNetworkLink() ? m_netPort.LineTimeMicros(bytes) : 0);
}

bool CKV_Port::SendFrame()
{
    if (m_send.empty()) {
        m_lastError = 8;
        return false;
    }
    kv::BuildFrame(m_send, m_address);

    const kv::WaitHook hook = kv::CurrentWaitHook();
    const bool disable = hook && !m_keepMainWindowEnabled;
    const int wasEnabled = disable ? hook.Call(KV_WAIT_DISABLE, 0) : 0;

    if (m_outOfStep)
        DiscardLateAnswer();
    ClearReceived();
    // The device can answer only once the whole request is on the line: the
    // time-out counts from there. A pseudo-terminal takes the bytes at once
    // whatever its rate, so the line time is computed, not waited for.
    const auto headerStart = Clock::now() + LineTime(m_send.size());
    if (IsSerialLink())
        QueueWrite(m_send.data(), int(m_send.size()));
    else if (IsNetworkLink())
        m_netPort.Send(m_send.data(), m_send.size());
    else if (IsBluetoothLink())
        m_btSocket.SendBytes(m_send.data(), m_send.size());
    else if (IsLeLink())
        m_bt4Thread.QueueFrame(m_send.data(), m_send.size());
    m_send.clear();
    const bool ok = WaitForResponse(headerStart);

    if (disable)
        hook.Call(KV_WAIT_RESTORE, wasEnabled);
    if (!ok) {
        m_lastError = 4;
        m_outOfStep = true;
        m_failedAt = Clock::now();
        return false;
    }
    return true;
}

bool CKV_Port::WaitPhase(std::unique_lock<std::mutex> &lock, bool header, size_t expected, Clock::time_point start,
                         Clock::duration onLine)
{
    const kv::WaitHook hook = kv::CurrentWaitHook();
    // The time-out measures the device's silence, so the time the bytes
    // themselves need on the line comes on top. "More than the time-out": the
    // wait fails once a whole millisecond past it.
    const auto deadline = start + onLine + std::chrono::milliseconds(m_timeout) + std::chrono::milliseconds(1);
    for (;;) {
        if (header) {
            // Resynchronise: once a header's worth is here, drop what cannot
            // start a frame, all of it in one step (dropping byte by byte
            // from the front of a long buffer takes quadratic time), and keep
            // the last four bytes as dropping them one at a time would.
            if (m_received.size() >= kv::kMinFrame && !kv::IsFrameType(m_received[0])) {
                const auto first = std::find_if(m_received.begin(), m_received.end(), kv::IsFrameType);
                const size_t drop = std::min(size_t(first - m_received.begin()), m_received.size() - (kv::kMinFrame - 1));
                m_received.erase(m_received.begin(), m_received.begin() + std::ptrdiff_t(drop));
            }
            if (m_received.size() >= kv::kMinFrame && kv::IsFrameType(m_received[0]))
                return true;
        } else if (m_received.size() >= expected) {
            return true;
        }
        if (hook) {
            lock.unlock();
            hook.Call(KV_WAIT_DISPATCH, 0);
            lock.lock();
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        if (!TransportAlive())
            return false;
        auto until = deadline;
        if (hook && now + kDispatchInterval < until)
            until = now + kDispatchInterval;
        const size_t had = m_received.size();
        m_arrived.wait_until(lock, until, [&] { return m_received.size() != had || !TransportAlive(); });
    }
}

bool CKV_Port::TransportAlive() const
{
    if (IsSerialLink() || IsNetworkLink() || IsBluetoothLink())
        return true;
    // An LE device that went away fails the wait at once, unless the worker
    // is still on its way to send the request (it reconnects first).
    return IsLeLink() && m_bt4Thread.LinkAlive();
}

bool CKV_Port::WaitForResponse(Clock::time_point headerStart)
{
    std::unique_lock lock(m_receiveLock);
    if (!WaitPhase(lock, true, 0, headerStart, Clock::duration::zero()))
        return false;
    const size_t expected = kv::AnnouncedFrameLength(m_received.data());
    const size_t missing = expected > m_received.size() ? expected - m_received.size() : 0;
    return WaitPhase(lock, false, expected, Clock::now(), LineTime(missing));
}

void CKV_Port::DiscardLateAnswer()
{
    // After a failed transaction the device may still be answering it. Wait
    // until the line has been quiet for one time-out, then drop what came:
    // an answer that starts within one time-out of the failure, with no gap
    // of a time-out inside it, never passes for the next request's. The wait
    // is bounded, so that a device that never stops talking cannot keep the
    // link from sending.
    const kv::WaitHook hook = kv::CurrentWaitHook();
    const auto quiet = std::chrono::milliseconds(m_timeout);
    const auto bound = Clock::now() + 2 * quiet + LineTime(kv::kMaxFrame);
    std::unique_lock lock(m_receiveLock);
    size_t had = m_received.size();
    // Quiet since the failure or the last byte after it: a caller that comes
    // back after a longer pause does not wait at all.
    auto lastByte = std::max(m_failedAt, m_lastArrival);
    while (HasTransport()) {
        const auto now = Clock::now();
        if (m_received.size() != had) {
            had = m_received.size();
            lastByte = m_lastArrival;
        }
        if (now >= lastByte + quiet || now >= bound)
            break;
        auto until = std::min(lastByte + quiet, bound);
        if (hook) {
            lock.unlock();
            hook.Call(KV_WAIT_DISPATCH, 0);
            lock.lock();
            until = std::min(until, now + kDispatchInterval);
        }
        m_arrived.wait_until(lock, until, [&] { return m_received.size() != had || !HasTransport(); });
    }
    m_received.clear();
    m_outOfStep = false;
}

bool CKV_Port::FrameFromBuffer(kv::Bytes &response)
{
    switch (kv::CheckFrame(response)) {
    case kv::FrameCheck::Empty:
        m_lastError = 12;
        return false;
    case kv::FrameCheck::Checksum:
        m_lastError = 10;
        return false;
    case kv::FrameCheck::Ok:
        break;
    }
    const uint8_t status = response.size() > 2 ? response[2] : 0;
    if (status != 0) {
        m_lastError = status;
        return false;
    }
    const size_t header = response[0] == kv::kFrameLong ? 5 : 4;
    if (response.size() < header + 1) {
        response.clear();
        return true;
    }
    response.pop_back();
    response.erase(response.begin(), response.begin() + std::ptrdiff_t(header));
    return true;
}

bool CKV_Port::ReadResponse(kv::Bytes &response)
{
    bool trailing = false;
    {
        std::lock_guard lock(m_receiveLock);
        // Exactly the frame that the header announces is the answer. Bytes
        // after it make the answer fail (as a spoilt checksum would) and
        // never reach the payload, even when they happen to cancel out in
        // the sum.
        const size_t expected = m_received.size() >= kv::kMinFrame ? kv::AnnouncedFrameLength(m_received.data()) : 0;
        if (expected != 0 && m_received.size() > expected) {
            trailing = true;
            response.clear();
        } else {
            response = std::move(m_received);
        }
        m_received.clear();
    }
    if (trailing) {
        m_lastError = 10;
        m_outOfStep = true;  // the extra bytes may be the start of more
        m_failedAt = Clock::now();
        return false;
    }
    return FrameFromBuffer(response);
}

bool CKV_Port::PollResponse(kv::Bytes &response)
{
    {
        std::lock_guard lock(m_receiveLock);
        if (m_received.size() < kv::kMinFrame)
            return false;
        const size_t expected = kv::AnnouncedFrameLength(m_received.data());
        if (expected == 0) {
            m_received.erase(m_received.begin());
            return false;
        }
        if (m_received.size() < expected)
            return false;
        response.assign(m_received.begin(), m_received.begin() + std::ptrdiff_t(expected));
        m_received.erase(m_received.begin(), m_received.begin() + std::ptrdiff_t(expected));
    }
    return FrameFromBuffer(response);
}
