/*
 * Runs the simulated device behind a pseudo-terminal on one serving thread. Start opens the line
 * and launches Run. Each pass of Run reopens the line when a restart is due, hands paced input to
 * the device once it would have arrived, and writes queued answer chunks after their delays and at
 * line rate. Once the answer has drained, it carries out a cut or restart the device asked for.
 * Between passes it waits in ppoll on the event fd and the master, until the earliest timed job.
 * Stop and CutLine set flags under mutex_ and write the event fd; Run clears serving_ and notifies
 * stopped_cv_ as it leaves.
 */
#include "PtyDeviceServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kvsim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Paced bytes are handed over in batches of about this much line time, so that a long
// frame does not cost one wake-up per byte.
constexpr auto kPacingBatch = 4ms;
// Before a restart the answer must have reached the client: closing the master drops what
// the client has not read yet. Written bytes take a moment to show up in the slave's queue.
constexpr auto kDrainSettle = 5ms;
// While the client still has unread bytes, the slave's queue is checked again at this interval.
constexpr auto kDrainPoll = 2ms;
// After this long the cut or restart goes ahead even if the client never read the answer.
constexpr auto kDrainLimit = 1000ms;
// Upper bound for one read of the master per wake-up; more input is read on the next pass.
constexpr size_t kReadSize = 4096;

// Must be called straight after the failing call, before anything else can change errno; gives
// "what: message".
std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// One chunk of an answer. offset counts bytes already written, so a short write resumes where it
// stopped. Because due is only set at the head, each delay counts from the end of the chunk before
// it.
struct OutChunk {
  std::vector<uint8_t> bytes;
  int delay_ms = 0;
  size_t offset = 0;
  std::optional<Clock::time_point> due;  // set when the chunk reaches the head of the queue
};

// A received byte held back until arrival, the time its last bit would have come in at the
// simulated rate.
struct InByte {
  uint8_t byte;
  Clock::time_point arrival;
};

}  // namespace

PtyDeviceServer::PtyDeviceServer(DeviceSimulator& device, PtyServerOptions options)
    : device_(device), options_(options) {}

PtyDeviceServer::~PtyDeviceServer() {
  Stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Builds into a local Line and moves it into line only on success, so on failure line is untouched
// and whatever was half-opened is closed through CloseLine(fresh).
bool PtyDeviceServer::OpenLine(Line& line, std::string& error) {
  Line fresh;
  fresh.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fresh.master < 0) {
    error = SystemError("posix_openpt");
    return false;
  }
  char name[128];
  if (::grantpt(fresh.master) != 0 || ::unlockpt(fresh.master) != 0 ||
      ::ptsname_r(fresh.master, name, sizeof name) != 0) {
    error = SystemError("pseudo-terminal set-up");
    CloseLine(fresh);
    return false;
  }
  fresh.path = name;
  // The slave's terminal settings are the ones the client gets, so raw mode is set on this
  // descriptor.
  fresh.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios tio {};
  if (fresh.slave < 0 || ::tcgetattr(fresh.slave, &tio) != 0) {
    error = SystemError(name);
    CloseLine(fresh);
    return false;
  }
  // Raw: no echo of our answers back to us, no line editing, no CR/LF translation.
  ::cfmakeraw(&tio);
  // The master is made non-blocking so that Run's reads and writes never stall the loop; Run
  // handles EAGAIN itself.
  const int flags = ::fcntl(fresh.master, F_GETFL);
  if (::tcsetattr(fresh.slave, TCSANOW, &tio) != 0 || flags < 0 ||
      ::fcntl(fresh.master, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = SystemError(name);
    CloseLine(fresh);
    return false;
  }
  line = std::move(fresh);
  return true;
}

// Resetting to Line{} puts master and slave back to -1 and clears path, which is how Run tells
// that no line is open.
void PtyDeviceServer::CloseLine(Line& line) {
  if (line.master >= 0) ::close(line.master);
  if (line.slave >= 0) ::close(line.slave);
  line = Line{};
}

// Sets up the event fd once and reuses it on later starts. It opens a fresh line and resets the
// device session before the thread runs.
bool PtyDeviceServer::Start() {
  if (serving_) return false;
  if (thread_.joinable()) thread_.join();  // the thread of a cut line has ended

  if (wake_fd_ < 0) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      std::lock_guard lock(mutex_);
      last_error_ = SystemError("eventfd");
      return false;
    }
  }
  // Empties wake-ups left by an earlier Stop or CutLine so the new thread does not take a spurious
  // pass.
  uint64_t stale;
  while (::read(wake_fd_, &stale, sizeof stale) > 0) {
  }

  Line line;
  std::string error;
  if (!OpenLine(line, error)) {
    std::lock_guard lock(mutex_);
    last_error_ = error;
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Both flags are cleared here, so a Stop() made while nothing was serving does not end the new
    // thread at once.
    stop_requested_ = false;
    cut_requested_ = false;
    path_ = line.path;
  }
  device_.ResetSession();
  // Set before the thread starts, so the thread's own clearing of serving_ at exit cannot be
  // overwritten afterwards.
  serving_ = true;
  thread_ = std::thread(&PtyDeviceServer::Run, this, std::move(line));
  return true;
}

std::string PtyDeviceServer::SlavePath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::string PtyDeviceServer::LastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

void PtyDeviceServer::OnNewPath(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(mutex_);
  on_new_path_ = std::move(callback);
}

// Adds 1 to the event fd's counter, which makes its POLLIN fire in Run's ppoll.
void PtyDeviceServer::Wake() {
  const uint64_t one = 1;
  // A full counter (EAGAIN) still wakes the thread; nothing to do on failure.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

// Run notifies stopped_cv_ while holding mutex_, so this wait cannot miss the end. The thread is
// not joined here; the next Start or Stop joins it.
void PtyDeviceServer::CutLine() {
  std::unique_lock lock(mutex_);
  if (!serving_) return;
  cut_requested_ = true;
  Wake();
  stopped_cv_.wait(lock, [this] { return !serving_; });
}

// If the thread already ended after a cut, the join only reaps it.
void PtyDeviceServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  if (wake_fd_ >= 0) Wake();
  if (thread_.joinable()) thread_.join();
}

void PtyDeviceServer::Run(Line line) {
  const bool paced = options_.baud > 0;
  // Ten bit times per byte: at 9600 baud 10e9 / 9600 gives 1,041,666 ns, about 1.04 ms per byte.
  const auto byte_time =
      paced ? std::chrono::nanoseconds(10'000'000'000LL / options_.baud) : Clock::duration{};
  // Bytes per batch of line time: at 9600 baud 4 ms / 1.04 ms gives 3; at 115200 baud it gives 46.
  // It is at least 1, and 1 when unpaced.
  const size_t batch = paced ? std::max<size_t>(1, kPacingBatch / byte_time) : 1;

  std::deque<InByte> incoming;  // paced only: bytes not yet "arrived"
  std::deque<OutChunk> outgoing;
  Clock::time_point in_line_free{};   // paced: when the last incoming byte has arrived
  Clock::time_point out_line_free{};  // paced: when the last outgoing byte has left
  Clock::time_point last_write{};
  LineAction pending_action = LineAction::None;
  std::optional<Clock::time_point> drain_until;
  std::optional<Clock::time_point> restart_at;
  std::string error;

  // Feeds bytes to the device stamped with their arrival time and queues its answer chunks. When
  // the device asks for a cut or restart, the action is recorded, the drain timer restarts and
  // paced input not yet arrived is dropped. Bytes delivered after that are ignored.
  auto deliver = [&](const uint8_t* data, size_t n, Clock::time_point at) {
    if (pending_action != LineAction::None) return;  // the device is going away
    FeedResult result = device_.Feed(data, n, at);
    for (auto& chunk : result.chunks) {
      outgoing.push_back({std::move(chunk.bytes), chunk.delay_ms, 0, std::nullopt});
    }
    if (result.action != LineAction::None) {
      pending_action = result.action;
      drain_until.reset();
      incoming.clear();
    }
  };

  bool line_broken = false;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stop_requested_ || cut_requested_) break;
    }
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> wake;
    auto wake_at = [&wake](Clock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };

    // The line stays closed until restart_at. Then it is reopened, and a failure ends the thread
    // with last_error_ set. The callback is copied under the lock and called outside it, so it can
    // call SlavePath() without deadlocking on mutex_.
    if (restart_at) {
      if (now < *restart_at) {
        wake_at(*restart_at);
      } else {
        restart_at.reset();
        if (!OpenLine(line, error)) {
          std::lock_guard lock(mutex_);
          last_error_ = error;
          break;
        }
        std::function<void(const std::string&)> callback;
        {
          std::lock_guard lock(mutex_);
          path_ = line.path;
          callback = on_new_path_;
        }
        // The line-time clocks start over, so the new line carries no pacing backlog from the old
        // one.
        in_line_free = out_line_free = Clock::time_point{};
        if (callback) callback(line.path);
        // Starts a fresh pass so the stop flags are checked and now is taken again.
        continue;
      }
    }
    const bool open = line.master >= 0;

    // Paced input: bytes reach the device when they would have arrived on the line.
    if (open && !incoming.empty()) {
      // Arrival times never decrease, so counting stops at the first byte still due. All arrived
      // bytes go to the device in one Feed, stamped with the last one's arrival.
      size_t arrived = 0;
      while (arrived < incoming.size() && incoming[arrived].arrival <= now) ++arrived;
      if (arrived > 0) {
        std::vector<uint8_t> bytes;
        bytes.reserve(arrived);
        for (size_t i = 0; i < arrived; ++i) bytes.push_back(incoming[i].byte);
        const Clock::time_point at = incoming[arrived - 1].arrival;
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(arrived));
        deliver(bytes.data(), bytes.size(), at);
      }
      // Wakes when the batch-th pending byte arrives rather than the next one: at 9600 baud one
      // wake-up takes in about 3 bytes.
      if (!incoming.empty()) wake_at(incoming[std::min(incoming.size(), batch) - 1].arrival);
    }

    // Output, chunk by chunk, each after its delay; paced at the line rate.
    bool want_write = false;
    while (open && !line_broken && !outgoing.empty()) {
      OutChunk& head = outgoing.front();
      if (!head.due) head.due = now + std::chrono::milliseconds(head.delay_ms);
      if (now < *head.due) {
        wake_at(*head.due);
        break;
      }
      size_t count = head.bytes.size() - head.offset;
      Clock::time_point start{};
      if (paced) {
        // A byte is written once its last bit would have left the line.
        start = std::max(out_line_free, *head.due);
        const auto elapsed = now - start;
        // Whole bytes whose line time has passed since start: at 9600 baud, 5 ms after start gives
        // 5,000,000 / 1,041,666 = 4 bytes.
        const size_t sendable =
            elapsed > Clock::duration::zero() ? static_cast<size_t>(elapsed / byte_time) : 0;
        count = std::min(count, sendable);
        if (count == 0) {
          // Nothing is sendable yet, so wake when a full batch, or the rest of the chunk if
          // shorter, would have left.
          const size_t next = std::min(batch, head.bytes.size() - head.offset);
          wake_at(start + byte_time * static_cast<int64_t>(next));
          break;
        }
      }
      const ssize_t w = ::write(line.master, head.bytes.data() + head.offset, count);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          // The client's side is full: ppoll then waits for POLLOUT instead of retrying at once.
          want_write = true;
        } else {
          line_broken = true;
        }
        break;
      }
      head.offset += static_cast<size_t>(w);
      last_write = now;
      // Advanced from start rather than from now by the bytes actually written, so a late wake-up
      // does not make the pace drift.
      if (paced) out_line_free = start + byte_time * static_cast<int64_t>(w);
      if (head.offset < head.bytes.size()) {
        if (static_cast<size_t>(w) < count) {
          want_write = true;  // the client's side is full
        } else {
          const size_t next = std::min(batch, head.bytes.size() - head.offset);
          wake_at(out_line_free + byte_time * static_cast<int64_t>(next));
        }
        break;
      }
      // The next chunk, if any, gets its due time in the next iteration, counted from now.
      outgoing.pop_front();
    }
    if (line_broken) break;

    // Cut or restart once everything has been sent and read.
    if (open && outgoing.empty() && pending_action != LineAction::None) {
      int queued = 0;
      // Set once per pending action; deliver and the restart branch reset it.
      if (!drain_until) drain_until = now + kDrainLimit;
      const bool settling = now - last_write < kDrainSettle;
      // For kDrainSettle after the last write FIONREAD is not consulted. After that, bytes queued
      // at the slave are what the client has not read yet.
      const bool unread = !settling && ::ioctl(line.slave, FIONREAD, &queued) == 0 && queued > 0;
      if (now < *drain_until && (settling || unread)) {
        wake_at(settling ? last_write + kDrainSettle : now + kDrainPoll);
      } else if (pending_action == LineAction::CutLine) {
        break;
      } else {
        // A restart closes the line and clears path_ so SlavePath() is empty while the device is
        // away. It then sets the timer for reopening.
        CloseLine(line);
        {
          std::lock_guard lock(mutex_);
          path_.clear();
        }
        pending_action = LineAction::None;
        drain_until.reset();
        restart_at = now + std::chrono::milliseconds(options_.restart_delay_ms);
        continue;
      }
    }

    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
    nfds_t nfds = 1;
    if (line.master >= 0) {
      short events = 0;
      // Input is not read while a cut or restart is pending. While the line is closed for a
      // restart only the event fd is watched.
      if (pending_action == LineAction::None) events |= POLLIN;
      if (want_write) events |= POLLOUT;
      fds[1] = {line.master, events, 0};
      nfds = 2;
    }
    // With no timed job the timeout pointer is null and ppoll waits until the event fd or the line
    // has something.
    timespec timeout{};
    if (wake) {
      const auto left = std::max(Clock::duration::zero(), *wake - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    if (::ppoll(fds, nfds, wake ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      last_error_ = SystemError("ppoll");
      break;
    }
    // Reads the non-blocking event fd until EAGAIN so its counter is zero and it stops firing.
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      while (::read(wake_fd_, &value, sizeof value) > 0) {
      }
    }
    // A wake-up alone only loops back to check the flags and timers.
    if (nfds < 2 || fds[1].revents == 0) continue;
    if (fds[1].revents & POLLIN) {
      uint8_t buffer[kReadSize];
      const ssize_t r = ::read(line.master, buffer, sizeof buffer);
      if (r > 0) {
        const Clock::time_point at = Clock::now();
        // Unpaced bytes go to the device at once. Paced, each byte arrives one byte time after the
        // later of the previous arrival and the read time. At 9600 baud, 3 bytes read at t arrive
        // at about t+1.04, t+2.08 and t+3.13 ms. Bytes read while an action is pending are
        // dropped.
        if (!paced) {
          deliver(buffer, static_cast<size_t>(r), at);
        } else if (pending_action == LineAction::None) {
          for (ssize_t i = 0; i < r; ++i) {
            in_line_free = std::max(in_line_free, at) + byte_time;
            incoming.push_back({buffer[i], in_line_free});
          }
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        line_broken = true;
      }
    } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // With our own slave descriptor open this does not happen; do not spin on it.
      line_broken = true;
    }
    if (line_broken) break;
  }

  // Clearing serving_ and notifying under mutex_ is what releases a waiting CutLine(). An error
  // from a failed reopen stays in last_error_.
  CloseLine(line);
  if (line_broken) {
    std::lock_guard lock(mutex_);
    last_error_ = "the pseudo-terminal failed";
  }
  std::lock_guard lock(mutex_);
  path_.clear();
  serving_ = false;
  stopped_cv_.notify_all();
}

}  // namespace kvsim
