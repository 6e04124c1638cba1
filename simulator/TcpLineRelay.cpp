/*
 * Relays bytes between one TCP client at a time and the simulated device's current pseudo-terminal
 * line. Listen resolves and binds the listening socket, records the bound address and creates the
 * event fd. The thread Start launches loops in Run: it accepts a client, asks current_line_ for
 * the path, opens it raw and hands both descriptors to Serve. Serve copies data each way until a
 * side ends or Stop writes the event fd.
 */
#include "TcpLineRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace kvsim {
namespace {

// Writes all of n bytes to a non-blocking descriptor; false when it failed
// or stayed full for a second (a client that stopped reading).
bool WriteAll(int fd, const uint8_t* data, size_t n) {
  // Short writes continue from done. On EAGAIN it waits up to 1000 ms for POLLOUT, and a timeout,
  // poll failure, hang-up or a zero-byte write gives false.
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

TcpLineRelay::~TcpLineRelay() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Splits at the last colon so IPv6 colons stay in the host: "[::1]:7000" gives host "::1" and port
// "7000". ":7000" leaves the host empty, which with AI_PASSIVE binds the wildcard address. A
// missing colon or empty port is refused, and the port must be numeric because of AI_NUMERICSERV.
bool TcpLineRelay::Listen(const std::string& address, std::string& error) {
  std::string host, port;
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 >= address.size()) {
    error = "--listen takes HOST:PORT";
    return false;
  }
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (const int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list); r != 0) {
    error = address + ": " + ::gai_strerror(r);
    return false;
  }
  int fd = -1;
  // The first address that both binds and listens wins; if all fail, error holds the last failure.
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
      error = address + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) return false;

  // Reads back the address actually bound, so port 0 reports the port the system chose.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  char text[INET6_ADDRSTRLEN] = "";
  uint16_t bound_port = 0;
  if (bound.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    bound_port = ntohs(in6->sin6_port);
    bound_ = std::string("[") + text + "]";
  } else {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    bound_port = ntohs(in4->sin_port);
    bound_ = text;
  }
  bound_ += ":" + std::to_string(bound_port);
  // If the event fd cannot be made, listen_fd_ is still kept and the destructor closes it.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listen_fd_ = fd;
  return wake_fd_ >= 0;
}

// current_line_ is set before the thread starts, so Run reads it without locking.
void TcpLineRelay::Start(std::function<std::string()> current_line) {
  current_line_ = std::move(current_line);
  stop_ = false;
  thread_ = std::thread(&TcpLineRelay::Run, this);
}

// The event fd write wakes whichever poll the thread is blocked in, Run's or Serve's.
void TcpLineRelay::Stop() {
  stop_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

void TcpLineRelay::Run() {
  while (!stop_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[1].revents & POLLIN) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    const std::string path = current_line_();
    // An empty path means the device is away; the client is closed at once.
    const int line = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0) {
      ::close(client);  // the device is away
      continue;
    }
    // The relay's own descriptor is set raw so no terminal processing alters the bytes.
    termios tio{};
    if (::tcgetattr(line, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(line, TCSANOW, &tio);
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Blocks for the whole session; no other client is served until it returns.
    Serve(client, line);
    ::close(line);
    ::close(client);
  }
}

void TcpLineRelay::Serve(int client, int line) {
  uint8_t buffer[4096];
  while (!stop_) {
    pollfd fds[4] = {{client, POLLIN, 0}, {line, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0) continue;  // EINTR
    // On a wake-up Serve returns, and Run's loop then sees stop_.
    if (fds[2].revents & POLLIN) return;
    // Further clients are accepted and closed immediately, so they see the port as busy.
    if (fds[3].revents & POLLIN) {
      // Busy: one client at a time.
      const int other = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (other >= 0) ::close(other);
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and ends the
      // session instead of spinning.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? client : line;
      const int to = i == 0 ? line : client;
      const ssize_t r = ::read(from, buffer, sizeof buffer);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // 0 or an error: the client left, or the device's line went away.
      if (r <= 0 || !WriteAll(to, buffer, static_cast<size_t>(r))) return;
    }
  }
}

}  // namespace kvsim
