// Makes a simulated device reachable over plain TCP: every byte a client
// sends goes to the device's pseudo-terminal and every byte the device sends
// goes back, as a serial device server in raw mode does. One client at a
// time; a second one is closed at once, like a port that is busy. When the
// device's line goes away (a cut line, a restart) the client's connection
// closes; the next client reaches the line that is current then.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kvsim {

class TcpLineRelay {
 public:
  TcpLineRelay() = default;
  ~TcpLineRelay();  // Stop()
  TcpLineRelay(const TcpLineRelay&) = delete;
  TcpLineRelay& operator=(const TcpLineRelay&) = delete;

  // Listens on "HOST:PORT" (an IPv6 address in brackets; port 0 takes a
  // free one). False with error set when the address is malformed or taken.
  bool Listen(const std::string& address, std::string& error);
  // "HOST:PORT" with the port actually bound.
  std::string BoundAddress() const { return bound_; }

  // Serves clients; current_line gives the line's path ("" while the
  // device is away) and is called on the relay's thread.
  void Start(std::function<std::string()> current_line);
  void Stop();

 private:
  void Run();
  void Serve(int client, int line);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::string bound_;
  std::function<std::string()> current_line_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace kvsim
