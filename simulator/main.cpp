// kv-devsim: serves a simulated KV device on a pseudo-terminal until SIGINT or SIGTERM.
// The first line on stdout is the pseudo-terminal's path; with --listen the second is the
// port name under which the device is reached over TCP (socket://HOST:PORT). Every restart
// of the device prints the new path as a further line.

#include "DemoFileSystem.h"
#include "DeviceSimulator.h"
#include "Faults.h"
#include "PtyDeviceServer.h"
#include "TcpLineRelay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void PrintUsage() {
  std::fprintf(stderr,
               "usage: kv-devsim --root DIR [--ident TEXT] [--address N] [--baud N]\n"
               "                 [--clock-offset S] [--link PATH] [--demo] [--listen HOST:PORT]\n"
               "                 [--fault KIND[@CMD][:COUNT[:VALUE[:DELAY_MS]]]]... [--fault-input]\n"
               "                 [--request-log FILE]\n"
               "  KIND: silence, garbage, bad-checksum, status, fail-block, split,\n"
               "        cut-line, restart; @CMD: only requests with that command code;\n"
               "        COUNT -1 = every request;\n"
               "  VALUE of status and fail-block: the status byte, 1 to 255\n"
               "  --fault-input: while serving, each line on stdin is a further fault\n"
               "        (same form as --fault) or \"clear\" to drop the pending ones\n"
               "  --listen: the device is also reached over plain TCP there (port 0: a free\n"
               "        one); no authentication, so keep to loopback or a trusted network\n"
               "  --request-log FILE: one line per request received, \"CC PAYLOAD\" in hex\n");
}

bool ParseLong(const char* text, long min, long max, long& value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  value = v;
  return true;
}

// Points `link` at `target`, replacing an older link in one step.
void UpdateLink(const std::string& link, const std::string& target) {
  namespace fs = std::filesystem;
  const fs::path temp = link + ".new";
  std::error_code ec;
  fs::remove(temp, ec);
  fs::create_symlink(target, temp, ec);
  if (!ec) fs::rename(temp, link, ec);
  if (ec) {
    std::fprintf(stderr, "kv-devsim: cannot link %s: %s\n", link.c_str(), ec.message().c_str());
  }
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    text += buf;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  kvsim::SimConfig config;
  kvsim::PtyServerOptions server_options;
  std::vector<kvsim::FaultSpec> faults;
  std::string link;
  bool demo = false;
  bool fault_input = false;
  std::string listen;
  std::string request_log_path;

  enum {
    kRoot = 1, kIdent, kAddress, kBaud, kClockOffset, kLink, kDemo, kFault, kFaultInput,
    kListen, kRequestLog
  };
  static const option kOptions[] = {
      {"root", required_argument, nullptr, kRoot},
      {"ident", required_argument, nullptr, kIdent},
      {"address", required_argument, nullptr, kAddress},
      {"baud", required_argument, nullptr, kBaud},
      {"clock-offset", required_argument, nullptr, kClockOffset},
      {"link", required_argument, nullptr, kLink},
      {"demo", no_argument, nullptr, kDemo},
      {"fault", required_argument, nullptr, kFault},
      {"fault-input", no_argument, nullptr, kFaultInput},
      {"listen", required_argument, nullptr, kListen},
      {"request-log", required_argument, nullptr, kRequestLog},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // our own usage text instead of getopt's
  int opt;
  long value = 0;
  while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    switch (opt) {
      case kRoot: config.root = optarg; break;
      case kIdent: config.ident = optarg; break;
      case kAddress:
        if (!ParseLong(optarg, 0, 255, value)) {
          std::fprintf(stderr, "kv-devsim: --address takes 0..255\n");
          return 2;
        }
        config.address = static_cast<int>(value);
        break;
      case kBaud:
        if (!ParseLong(optarg, 0, 10'000'000, value)) {
          std::fprintf(stderr, "kv-devsim: --baud takes 0 (unpaced) or a line rate\n");
          return 2;
        }
        server_options.baud = static_cast<int>(value);
        break;
      case kClockOffset:
        if (!ParseLong(optarg, -100L * 365 * 86400, 100L * 365 * 86400, value)) {
          std::fprintf(stderr, "kv-devsim: --clock-offset takes seconds\n");
          return 2;
        }
        config.clock_offset_s = value;
        break;
      case kLink: link = optarg; break;
      case kDemo: demo = true; break;
      case kFaultInput: fault_input = true; break;
      case kListen: listen = optarg; break;
      case kRequestLog: request_log_path = optarg; break;
      case kFault: {
        const auto fault = kvsim::ParseFaultSpec(optarg);
        if (!fault) {
          std::fprintf(stderr, "kv-devsim: bad fault \"%s\"\n", optarg);
          PrintUsage();
          return 2;
        }
        faults.push_back(*fault);
        break;
      }
      default:
        PrintUsage();
        return 2;
    }
  }
  if (optind < argc || config.root.empty()) {
    PrintUsage();
    return 2;
  }
  if (config.ident.size() < 2 || config.ident.size() > 29) {
    std::fprintf(stderr, "kv-devsim: --ident takes 2 to 29 bytes\n");
    return 2;
  }

  std::string error;
  if (!kvsim::PrepareDeviceRoot(config.root, demo, error)) {
    std::fprintf(stderr, "kv-devsim: %s\n", error.c_str());
    return 1;
  }

  // SIGINT and SIGTERM are taken by sigwait below; block them before any thread starts so
  // that no other thread receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a reader of our stdout that went away is no reason to die

  kvsim::TcpLineRelay relay;
  if (!listen.empty() && !relay.Listen(listen, error)) {
    std::fprintf(stderr, "kv-devsim: %s\n", error.c_str());
    return 1;
  }

  // Opened before the device serves, so that a reader finds the file once the path is out.
  FILE* request_log = nullptr;
  if (!request_log_path.empty()) {
    request_log = std::fopen(request_log_path.c_str(), "we");
    if (!request_log) {
      std::fprintf(stderr, "kv-devsim: cannot write %s: %s\n", request_log_path.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }

  kvsim::DeviceSimulator device(config);
  for (const auto& fault : faults) device.InjectFault(fault);
  device.SetKeyListener([](const kvsim::StoredKey& key) {
    std::fprintf(stderr, "key %d: %s\n", key.number, Hex(key.bytes).c_str());
  });

  if (request_log) {
    device.SetRequestListener([request_log](const kvsim::Request& request) {
      std::fprintf(request_log, "%02X", request.command);
      if (!request.payload.empty()) std::fprintf(request_log, " %s", Hex(request.payload).c_str());
      std::fputc('\n', request_log);
      std::fflush(request_log);
    });
  }

  std::mutex output_mutex;
  kvsim::PtyDeviceServer server(device, server_options);
  server.OnNewPath([&](const std::string& path) {
    std::lock_guard lock(output_mutex);
    if (!link.empty()) UpdateLink(link, path);
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
  });
  if (!server.Start()) {
    std::fprintf(stderr, "kv-devsim: %s\n", server.LastError().c_str());
    return 1;
  }
  {
    std::lock_guard lock(output_mutex);
    if (!link.empty()) UpdateLink(link, server.SlavePath());
    std::printf("%s\n", server.SlavePath().c_str());
    if (!listen.empty()) std::printf("socket://%s\n", relay.BoundAddress().c_str());
    std::fflush(stdout);
  }
  if (!listen.empty()) relay.Start([&server] { return server.SlavePath(); });

  if (fault_input) {
    // Faults for a running device, for example from a test driver's pipe. The thread
    // stays blocked in the read at shutdown; leaving main ends it.
    std::thread([&device] {
      char line[256];
      while (std::fgets(line, sizeof line, stdin)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        if (text == "clear") {
          device.ClearFaults();
        } else if (const auto fault = kvsim::ParseFaultSpec(text)) {
          device.InjectFault(*fault);
        } else {
          std::fprintf(stderr, "kv-devsim: bad fault \"%s\"\n", text.c_str());
        }
      }
    }).detach();
  }

  int received = 0;
  sigwait(&signals, &received);
  relay.Stop();
  server.Stop();
  if (!link.empty()) {
    std::error_code ec;
    std::filesystem::remove(link, ec);
  }
  // The fault input thread may still sit in its read: end without destroying the
  // device under it.
  if (fault_input) std::exit(0);
  return 0;
}
