// A pseudo-terminal pair for link tests: the test plays the device on the
// master side; the code under test opens the slave by its path.
#pragma once

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Owns only the master descriptor. The slave is closed in the constructor and reopened by path by
// the code under test; master stays -1 when openpty fails, which ok() reports.
struct PtyPair {
    int master = -1;
    std::string slavePath;

    PtyPair()
    {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        // Raw mode is set on the terminal before the slave is closed, so bytes pass without echo,
        // line editing or newline translation when the code under test opens it.
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        slavePath = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() { CloseMaster(); }
    // Copies are deleted because the destructor closes master, and two copies would close the same
    // descriptor.
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master >= 0; }

    void CloseMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    void Write(const std::vector<uint8_t> &bytes) const
    {
        size_t done = 0;
        // A partial write advances done. When write takes nothing, it waits up to 100 ms for room
        // and tries again, and it returns only after every byte is written.
        while (done < bytes.size()) {
            ssize_t w = ::write(master, bytes.data() + done, bytes.size() - done);
            if (w > 0)
                done += size_t(w);
            else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    // Reads until `count` bytes came or the time is up.
    std::vector<uint8_t> Read(size_t count, int timeoutMs = 2000) const
    {
        std::vector<uint8_t> got;
        // The deadline is fixed once and left is recomputed on each pass, so all the polls
        // together stay within timeoutMs.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            uint8_t buf[4096];
            // It reads at most the bytes still missing, so bytes past count stay in the terminal
            // for the next Read.
            const ssize_t r = ::read(master, buf, std::min(sizeof buf, count - got.size()));
            if (r > 0)
                got.insert(got.end(), buf, buf + r);
            else if (r < 0 && errno != EAGAIN && errno != EINTR)
                // EIO while nobody holds the slave open yet: try again shortly.
                ::poll(nullptr, 0, 1);
        }
        // This can hold fewer than count bytes, or none, when the time ran out.
        return got;
    }
};

// Response frame builder for the test device.
inline std::vector<uint8_t> ResponseFrame(uint8_t status, const std::vector<uint8_t> &payload, uint8_t address = 1)
{
    std::vector<uint8_t> f;
    const size_t n = payload.size();
    // Payloads of up to 255 bytes use start byte 0x02 and one length byte. Longer ones use 0x01
    // and two length bytes, low byte first, so 300 gives 2C 01.
    if (n > 255)
        f = {0x01, address, status, uint8_t(n & 0xFF), uint8_t(n >> 8)};
    else
        f = {0x02, address, status, uint8_t(n)};
    f.insert(f.end(), payload.begin(), payload.end());
    // The checksum is the XOR of every byte after the start byte. For status 0, payload {0x41} and
    // address 1, the frame so far is 02 01 00 01 41, the XOR 01^00^01^41 is 41, and the frame ends
    // in 41.
    uint8_t x = 0;
    for (size_t i = 1; i < f.size(); ++i)
        x ^= f[i];
    f.push_back(x);
    return f;
}
