// The PC side of a pseudo-terminal line in the tests: a raw termios client that writes
// request frames and reads answers with poll() time-outs.
#pragma once

#include "SimTestSupport.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

// Tests that need pseudo-terminals skip where the system has none.
inline bool HavePseudoTerminals() { return ::access("/dev/ptmx", R_OK | W_OK) == 0; }

class PtyClient {
 public:
  explicit PtyClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(fd_, TCSANOW, &tio);
  }
  ~PtyClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Write(const Bytes& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until one complete frame is there (bytes before a frame start are kept in
  // `skipped`) or the time-out passes; whatever arrived is returned.
  Bytes ReadFrame(std::chrono::milliseconds timeout, Bytes* skipped = nullptr) {
    Bytes data;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (!data.empty() && data[0] != 0x01 && data[0] != 0x02) {
        if (skipped) skipped->push_back(data[0]);
        data.erase(data.begin());
      }
      const size_t length = FrameLength(data);
      if (length != 0 && data.size() >= length) return data;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return data;
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return data;
      if (pfd.revents & (POLLHUP | POLLERR)) return data;
      uint8_t buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return data;
      data.insert(data.end(), buf, buf + n);
    }
  }

  // Whatever arrives first, after waiting up to the time-out for it.
  Bytes ReadSome(std::chrono::milliseconds timeout) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return {};
    uint8_t buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }

  std::optional<Response> Transact(uint8_t command, const Bytes& payload = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    if (!Write(RequestFrame(command, payload))) return std::nullopt;
    return DecodeResponse(ReadFrame(timeout));
  }

  // True when the line reports a hang-up within the time-out: POLLHUP, or a read that
  // ends with EIO or end of file.
  bool WaitForHangUp(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (::poll(&pfd, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
      if (pfd.revents & POLLHUP) return true;
      uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno == EIO)) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

}  // namespace simtest
