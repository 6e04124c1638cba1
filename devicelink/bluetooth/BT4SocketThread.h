// CBT4SocketThread: the worker thread of a Bluetooth LE link. It owns the
// link's CBT4Socket and the bus connection the socket uses: it opens the
// device, writes the queued request frames one after the other and handles
// the device's notifications and connection events, all on its own thread.
// Between frames it sleeps on the bus, the send queue's event and its stop
// event.
#pragma once

#include "BT4Socket.h"
#include "Frame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CKV_Port;

class CBT4SocketThread {
public:
    explicit CBT4SocketThread(CKV_Port &owner);
    ~CBT4SocketThread();
    CBT4SocketThread(const CBT4SocketThread &) = delete;
    CBT4SocketThread &operator=(const CBT4SocketThread &) = delete;

    // Starts the worker and waits until it opened the device (true) or gave
    // up (false; the socket's last error says why). After the start limit it
    // gives up with last error 11. Used once per link. While it waits, the
    // calling thread's wait hook keeps its user interface alive.
    bool StartConnection(const std::string &name);
    // Queues a copy of the frame for the worker. Always true.
    bool QueueFrame(const uint8_t *frame, size_t count);
    // Ends the worker: it closes the device and gives the identifier back.
    // Returns once the worker has ended (normally within milliseconds; every
    // wait of the worker ends on the stop event). The wait runs through the
    // calling thread's wait hook.
    void StopWorker();

    CBT4Socket &Socket() { return m_socket; }
    const CBT4Socket &Socket() const { return m_socket; }

    // Whether an answer may still come: the link holds its identifier and
    // the device is connected, or a frame is on its way (a send reopens a
    // device that went away first).
    bool LinkAlive() const;

    static constexpr std::chrono::milliseconds kStartLimit{13000};
    static constexpr std::chrono::milliseconds kStopWait{1000};
    // Tests shorten the start limit; 0 puts the default back.
    static void SetStartLimit(std::chrono::milliseconds limit);

private:
    void Run();
    void Signal(int fd);

    std::mutex m_queueLock;
    int m_queueEvent = -1;  // readable while frames wait
    int m_stopEvent = -1;   // readable once the worker must end
    CBT4Socket m_socket;
    std::deque<kv::Bytes> m_queue;
    std::atomic<int> m_pending{0};  // frames queued or being sent
    std::atomic<bool> m_connectFinished{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};  // Run has returned (or is about to)
    std::string m_deviceName;

    std::mutex m_startLock;
    std::condition_variable m_started;
    std::thread m_thread;
};
