// The simulated KV device: its protocol engine, file system, clock, keys and fault switches.
// It has no I/O of its own: a transport feeds it the bytes received from the PC and sends
// what Feed answers (PtyDeviceServer does this on a pseudo-terminal; tests call Feed
// directly). All members may be called from any thread.
#pragma once

#include "DeviceFrames.h"
#include "DeviceStatus.h"
#include "Faults.h"
#include "VirtualFileSystem.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace kvsim {

struct SimConfig {
  std::string root;                        // folder that holds the device's file system
  std::string ident = "KV-LF/HF Sim 2.05"; // answer to 0xF0, 2..29 bytes
  int address = 1;                         // 0..255; frames for other addresses are ignored
  long clock_offset_s = 0;                 // device clock = PC local time + offset
  int stale_ms = 200;                      // a partial frame idle this long is dropped
  size_t request_log_size = 1024;          // requests kept for Requests()
};

struct Request {
  uint8_t command = 0;
  std::vector<uint8_t> payload;
  bool operator==(const Request&) const = default;
};

struct StoredKey {
  int number = 0;
  std::vector<uint8_t> bytes;  // 4 (LF) or 6 (HF), as received
};

// Bytes to send, after waiting delay_ms from the end of the previous chunk.
struct OutputChunk {
  std::vector<uint8_t> bytes;
  int delay_ms = 0;
};

enum class LineAction {
  None,
  CutLine,  // close the line now; nothing more is answered
  Restart,  // send the chunks, then close the line; the device comes back on a new one
};

struct FeedResult {
  std::vector<OutputChunk> chunks;
  LineAction action = LineAction::None;

  std::vector<uint8_t> Bytes() const;  // all chunks in one piece
};

class DeviceSimulator {
 public:
  using Clock = std::chrono::steady_clock;

  // Throws std::invalid_argument when the ident is not 2..29 bytes long or the address is
  // outside 0..255.
  explicit DeviceSimulator(SimConfig config);

  // Takes bytes received from the PC at time `now` and answers what to send back. Requests
  // are carried out in arrival order; after a CutLine or Restart action the rest of the bytes
  // is dropped and the session (open file, listing, partial frame) starts afresh.
  FeedResult Feed(const uint8_t* data, size_t n, Clock::time_point now = Clock::now());
  FeedResult Feed(const std::vector<uint8_t>& bytes, Clock::time_point now = Clock::now()) {
    return Feed(bytes.data(), bytes.size(), now);
  }

  void InjectFault(const FaultSpec& fault);
  void ClearFaults();

  // The last SimConfig::request_log_size requests addressed to this device with a valid
  // checksum, oldest first (also those that a fault kept from being carried out).
  std::vector<Request> Requests() const;
  void ClearRequests();

  // Called for every request the log above takes, in arrival order, outside the
  // simulator's lock (kv-devsim's --request-log).
  void SetRequestListener(std::function<void(const Request&)> listener);

  std::vector<StoredKey> Keys() const;
  // Called after a key has been stored, outside the simulator's lock.
  void SetKeyListener(std::function<void(const StoredKey&)> listener);

  bool SetIdent(std::string ident);  // false (and unchanged) when not 2..29 bytes
  std::string Ident() const;
  long ClockOffset() const;
  void SetClockOffset(long seconds);

  // Closes the open file, ends the listing and drops a partial frame.
  void ResetSession();

 private:
  struct Effects;
  struct Answer {
    uint8_t status = status::kOk;
    std::vector<uint8_t> payload;
    bool restart = false;
  };

  Effects TakeFaults(uint8_t command);
  Answer Execute(const Frame& request, std::vector<StoredKey>& new_keys);
  Answer ExecuteFileCommand(const Frame& request);
  Answer ExecuteOtherCommand(const Frame& request);
  std::time_t DeviceNow() const;
  void ResetSessionLocked();

  mutable std::mutex mutex_;
  SimConfig config_;
  FrameReader reader_;
  VirtualFileSystem files_;
  struct ActiveFault {
    FaultSpec spec;
    int remaining;  // -1 = always
  };
  std::vector<ActiveFault> faults_;
  std::deque<Request> requests_;
  std::vector<StoredKey> keys_;
  std::function<void(const StoredKey&)> key_listener_;
  std::function<void(const Request&)> request_listener_;
  std::map<uint32_t, uint8_t> memory_;                     // 0x22/0x23, 24-bit addresses
  std::map<uint8_t, std::vector<uint8_t>> parameter_sets_; // 0x24/0x25 by type
  uint8_t d2_value_ = 0;
  std::minstd_rand garbage_rng_{20240517};
};

}  // namespace kvsim
