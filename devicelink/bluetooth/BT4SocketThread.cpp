#include "BT4SocketThread.h"

#include "KVPort.h"
#include "WaitHook.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<long long> g_startLimitMs{CBT4SocketThread::kStartLimit.count()};

// How long the worker sleeps when nothing happens; any event wakes it sooner.
constexpr milliseconds kIdleWait{1000};
constexpr milliseconds kDispatchInterval{10};

void Drain(int fd)
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace

void CBT4SocketThread::SetStartLimit(milliseconds limit)
{
    g_startLimitMs = limit.count() > 0 ? limit.count() : kStartLimit.count();
}

CBT4SocketThread::CBT4SocketThread(CKV_Port &owner) : m_socket(owner) {}

CBT4SocketThread::~CBT4SocketThread()
{
    StopWorker();
}

void CBT4SocketThread::Signal(int fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

bool CBT4SocketThread::StartConnection(const std::string &name)
{
    if (m_thread.joinable())
        return false;
    m_deviceName = name;
    m_queueEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_queueEvent < 0 || m_stopEvent < 0) {
        m_socket.SetLastError(11);
        return false;
    }
    m_socket.SetInterruptFd(m_stopEvent);
    m_connectFinished = false;
    m_finished = false;
    m_stop = false;
    try {
        m_thread = std::thread(&CBT4SocketThread::Run, this);
    } catch (const std::system_error &) {
        m_socket.SetLastError(11);
        return false;
    }

    const kv::WaitHook hook = kv::CurrentWaitHook();
    const int wasEnabled = hook ? hook.Call(KV_WAIT_DISABLE, 0) : 0;
    const auto deadline = Clock::now() + milliseconds(g_startLimitMs.load());
    bool finished = false;
    for (;;) {
        {
            std::unique_lock lock(m_startLock);
            auto until = deadline;
            if (hook)
                until = std::min(until, Clock::now() + kDispatchInterval);
            finished = m_started.wait_until(lock, until, [this] { return m_connectFinished.load(); });
        }
        if (finished || Clock::now() >= deadline)
            break;
        if (hook)
            hook.Call(KV_WAIT_DISPATCH, 0);
    }
    if (hook)
        hook.Call(KV_WAIT_RESTORE, wasEnabled);
    if (!finished) {
        // The worker is still connecting; it ends as soon as it sees the stop.
        m_stop = true;
        Signal(m_stopEvent);
        m_socket.SetLastError(11);
        return false;
    }
    return m_socket.LinkId() != 0;
}

bool CBT4SocketThread::QueueFrame(const uint8_t *frame, size_t count)
{
    std::lock_guard lock(m_queueLock);
    m_queue.emplace_back(frame, frame + count);
    ++m_pending;
    if (m_queueEvent >= 0)
        Signal(m_queueEvent);
    return true;
}

bool CBT4SocketThread::LinkAlive() const
{
    return m_socket.LinkId() != 0 && (m_socket.IsConnected() || m_pending.load() > 0);
}

void CBT4SocketThread::Run()
{
    const bool ok = m_socket.OpenLink(m_deviceName);
    {
        std::lock_guard lock(m_startLock);
        m_connectFinished = true;
    }
    m_started.notify_all();
    if (!ok) {
        m_finished = true;
        return;
    }
    while (!m_stop) {
        kv::Bytes frame;
        bool have = false;
        {
            std::lock_guard lock(m_queueLock);
            if (!m_queue.empty()) {
                frame = std::move(m_queue.front());
                m_queue.pop_front();
                have = true;
            }
            if (m_queue.empty())
                Drain(m_queueEvent);
        }
        if (have) {
            // A failed send closes the device and gives the identifier up:
            // the waiting caller fails, and the link answers to no handle.
            if (!m_socket.SendData(frame.data(), frame.size()))
                m_socket.CloseLink();
            --m_pending;
            m_socket.OnConnectionChanged();
            continue;
        }
        m_socket.ProcessEvents(kIdleWait, m_queueEvent);
    }
    m_socket.CloseLink();
    m_finished = true;
}

void CBT4SocketThread::StopWorker()
{
    if (!m_thread.joinable()) {
        for (int *fd : {&m_queueEvent, &m_stopEvent}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        return;
    }
    m_stop = true;
    Signal(m_stopEvent);
    // Every wait of the worker ends on the stop event, a call to the daemon
    // included, so it ends within moments; meanwhile the caller's user
    // interface stays alive.
    const kv::WaitHook hook = kv::CurrentWaitHook();
    const int wasEnabled = hook ? hook.Call(KV_WAIT_DISABLE, 0) : 0;
    const auto start = Clock::now();
    while (!m_finished && Clock::now() - start < kStopWait) {
        if (hook)
            hook.Call(KV_WAIT_DISPATCH, 0);
        std::this_thread::sleep_for(milliseconds(1));
    }
    if (hook)
        hook.Call(KV_WAIT_RESTORE, wasEnabled);
    // The worker uses this object and its socket: it must be gone before
    // either is destroyed, so the join is not bounded.
    m_thread.join();
    {
        std::lock_guard lock(m_queueLock);
        m_queue.clear();
        m_pending = 0;
    }
    ::close(m_queueEvent);
    ::close(m_stopEvent);
    m_queueEvent = m_stopEvent = -1;
    m_socket.SetInterruptFd(-1);
}
