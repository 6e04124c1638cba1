// Helpers shared by the simulator tests: a temporary folder and a frame codec of the PC
// side, written apart from the simulator's own so that the two check each other.
#pragma once

#include "DeviceSimulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvsim-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A request frame as the PC library builds it.
inline Bytes RequestFrame(uint8_t command, const Bytes& payload = {}, uint8_t address = 1) {
  Bytes frame;
  const size_t n = payload.size();
  if (n > 255) {
    frame = {0x01, address, command, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  } else {
    frame = {0x02, address, command, static_cast<uint8_t>(n)};
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  uint8_t chk = 0;
  for (size_t i = 1; i < frame.size(); ++i) chk ^= frame[i];
  frame.push_back(chk);
  return frame;
}

struct Response {
  uint8_t type = 0;
  uint8_t address = 0;
  uint8_t status = 0;
  Bytes payload;
};

// Length of the frame at the start of `bytes`, or 0 when it is not complete yet.
inline size_t FrameLength(const Bytes& bytes) {
  if (bytes.size() >= 4 && bytes[0] == 0x02) return bytes[3] + 5u;
  if (bytes.size() >= 5 && bytes[0] == 0x01) return (bytes[4] << 8 | bytes[3]) + 6u;
  return 0;
}

// Decodes exactly one response frame with a correct checksum; nothing otherwise.
inline std::optional<Response> DecodeResponse(const Bytes& bytes) {
  const size_t length = FrameLength(bytes);
  if (length == 0 || bytes.size() != length) return std::nullopt;
  uint8_t chk = 0;
  for (size_t i = 1; i + 1 < bytes.size(); ++i) chk ^= bytes[i];
  if (chk != bytes.back()) return std::nullopt;
  const size_t header = bytes[0] == 0x02 ? 4 : 5;
  return Response{bytes[0], bytes[1], bytes[2], Bytes(bytes.begin() + header, bytes.end() - 1)};
}

// A simulator on a temporary root folder with the device folders, fed frames directly.
class SimulatorFixture : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  SimulatorFixture() : root_(temp_.path() / "root") {
    for (const char* folder : {"", "Log", "FW", "Setup"}) {
      std::filesystem::create_directories(root_ / folder);
    }
  }

  kvsim::DeviceSimulator& Sim() {
    if (!sim_) sim_ = std::make_unique<kvsim::DeviceSimulator>(MakeConfig());
    return *sim_;
  }
  virtual kvsim::SimConfig MakeConfig() const { return kvsim::SimConfig{root_.string()}; }

  // Sends one request and decodes the one answer it must produce. A missing or malformed
  // answer is a test failure and comes back with status 0xEE.
  Response Call(uint8_t command, const Bytes& payload = {}) {
    const Bytes raw = Sim().Feed(RequestFrame(command, payload), Tick()).Bytes();
    const auto response = DecodeResponse(raw);
    if (!response) {
      ADD_FAILURE() << "no single valid answer to command 0x" << std::hex << int{command}
                    << " (" << std::dec << raw.size() << " bytes)";
      return Response{0, 0, 0xEE, {}};
    }
    return *response;
  }
  Response Call(uint8_t command, std::string_view text) { return Call(command, ToBytes(text)); }

  // Feeds at a clock that moves on by `step` per call, so that separate calls never count
  // as one stale partial frame and tests decide about time themselves.
  Clock::time_point Tick(std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    now_ += step;
    return now_;
  }

  TempDir temp_;
  std::filesystem::path root_;
  std::unique_ptr<kvsim::DeviceSimulator> sim_;
  Clock::time_point now_ = Clock::now();
};

}  // namespace simtest
