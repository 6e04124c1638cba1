// Serves a DeviceSimulator on a pseudo-terminal: a client opens SlavePath() like a serial
// port and talks to the simulated device. One serving thread waits with poll() on the
// master side and an event fd; it reacts to received bytes at once and wakes on its own only
// for timed work (delayed answer chunks, line pacing, a restart).
#pragma once

#include "DeviceSimulator.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kvsim {

struct PtyServerOptions {
  // Line rate to simulate, 0 = unpaced. Paced, every byte takes 10 bit times in each
  // direction: a request is carried out once its last byte would have arrived, and answers
  // leave at the same rate.
  int baud = 0;
  // After a restart (firmware update or Restart fault) the device is away this long before
  // a new pseudo-terminal opens.
  int restart_delay_ms = 300;
};

class PtyDeviceServer {
 public:
  explicit PtyDeviceServer(DeviceSimulator& device, PtyServerOptions options = {});
  ~PtyDeviceServer();  // Stop()
  PtyDeviceServer(const PtyDeviceServer&) = delete;
  PtyDeviceServer& operator=(const PtyDeviceServer&) = delete;

  // Opens a pseudo-terminal and starts serving. False when already serving or when no
  // pseudo-terminal could be opened (LastError() says why). After a cut line Start() opens a
  // new one.
  bool Start();

  // "/dev/pts/N" of the current line; empty while no line is open (stopped, cut, restarting).
  std::string SlavePath() const;
  bool Serving() const { return serving_; }
  std::string LastError() const;

  // Closes the line as an unplugged cable would: the client sees a hang-up. The server stays
  // stopped. Returns once the line is closed.
  void CutLine();

  // Stops serving, closes the line and joins the thread. Safe to call more than once.
  void Stop();

  // Called on the serving thread with the new slave path each time a restart has brought the
  // line back. Set it before Start().
  void OnNewPath(std::function<void(const std::string&)> callback);

 private:
  struct Line {
    int master = -1;
    int slave = -1;  // kept open so that the master never sees a hang-up between clients
    std::string path;
  };
  static bool OpenLine(Line& line, std::string& error);
  static void CloseLine(Line& line);

  void Run(Line line);
  void Wake();

  DeviceSimulator& device_;
  const PtyServerOptions options_;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> serving_{false};

  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stop_requested_ = false;
  bool cut_requested_ = false;
  std::string path_;
  std::string last_error_;
  std::function<void(const std::string&)> on_new_path_;
};

}  // namespace kvsim
