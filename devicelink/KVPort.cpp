#include "KVPort.h"

#include "WaitHook.h"

namespace {

// How long a wait with a wait hook sleeps before the hook pumps the
// caller's events again. A byte or a lost line ends the sleep at once.
constexpr std::chrono::milliseconds kDispatchInterval{10};

}  // namespace

CKV_Port::CKV_Port() = default;

CKV_Port::~CKV_Port()
{
    CloseTransport();
}

int CKV_Port::GetHandle() const
{
    if (const int id = m_btSocket.LinkId())
        return id;
    return PortHandle();
}

void CKV_Port::CloseTransport()
{
    if (IsSerialLink())
        Close();
    m_btSocket.CloseGracefully();
}

void CKV_Port::OnReceiveByte(uint8_t byte)
{
    {
        std::lock_guard lock(m_receiveLock);
        m_received.push_back(byte);
    }
    m_arrived.notify_all();
}

void CKV_Port::OnReceiveBytes(const uint8_t *data, size_t n)
{
    {
        std::lock_guard lock(m_receiveLock);
        m_received.insert(m_received.end(), data, data + n);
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

bool CKV_Port::SendFrame()
{
    if (m_send.empty()) {
        m_lastError = 8;
        return false;
    }
    kv::BuildFrame(m_send, m_address);
    ClearReceived();
    if (IsSerialLink())
        QueueWrite(m_send.data(), int(m_send.size()));
    else if (IsBluetoothLink())
        m_btSocket.SendBytes(m_send.data(), m_send.size());
    m_send.clear();
    if (!WaitForResponse()) {
        m_lastError = 4;
        return false;
    }
    return true;
}

bool CKV_Port::WaitPhase(std::unique_lock<std::mutex> &lock, bool header, size_t expected)
{
    using clock = std::chrono::steady_clock;
    const kv::WaitHook hook = kv::CurrentWaitHook();
    const auto start = clock::now();
    // "More than the time-out": the wait fails once a whole millisecond past it.
    const auto deadline = start + std::chrono::milliseconds(m_timeout) + std::chrono::milliseconds(1);
    for (;;) {
        if (header) {
            // Resynchronise: drop what cannot start a frame once a header's worth is here.
            while (m_received.size() >= kv::kMinFrame && !kv::IsFrameType(m_received[0]))
                m_received.erase(m_received.begin());
            if (m_received.size() >= kv::kMinFrame)
                return true;
        } else if (m_received.size() >= expected) {
            return true;
        }
        if (hook) {
            lock.unlock();
            hook.Call(KV_WAIT_DISPATCH, 0);
            lock.lock();
        }
        const auto now = clock::now();
        if (now >= deadline)
            return false;
        if (!HasTransport())
            return false;
        auto until = deadline;
        if (hook && now + kDispatchInterval < until)
            until = now + kDispatchInterval;
        const size_t had = m_received.size();
        m_arrived.wait_until(lock, until, [&] { return m_received.size() != had || !HasTransport(); });
    }
}

bool CKV_Port::WaitForResponse()
{
    const kv::WaitHook hook = kv::CurrentWaitHook();
    const bool disable = hook && !m_keepMainWindowEnabled;
    const int wasEnabled = disable ? hook.Call(KV_WAIT_DISABLE, 0) : 0;

    std::unique_lock lock(m_receiveLock);
    bool ok = WaitPhase(lock, true, 0);
    if (ok) {
        const size_t expected = kv::AnnouncedFrameLength(m_received.data());
        ok = WaitPhase(lock, false, expected);
    }
    lock.unlock();

    if (disable)
        hook.Call(KV_WAIT_RESTORE, wasEnabled);
    return ok;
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
    {
        std::lock_guard lock(m_receiveLock);
        // Bytes that came after the frame belong to it and spoil its checksum.
        response = std::move(m_received);
        m_received.clear();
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
