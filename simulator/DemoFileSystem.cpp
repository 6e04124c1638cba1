/*
 * Prepares a host folder as the simulated device's storage root. PrepareDeviceRoot checks or
 * creates the root and makes sure the Log, FW and Setup folders exist. Only in demo mode, and only
 * when the root holds no file, it then calls FillDemo. FillDemo writes a fixed list of files
 * through WriteFile, with contents from literal texts, LogText and PseudoRandomBytes, so every run
 * produces the same sample files. The folders must exist before FillDemo runs, because an ofstream
 * does not create parent folders for paths such as Log/20240115.log.
 */
#include "DemoFileSystem.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace kvsim {
namespace fs = std::filesystem;
namespace {

// Returns true at the first entry that is not a folder, so a tree of empty folders counts as
// having no file. An error while walking ends the loop, and what was found up to then decides.
bool HasAnyFile(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) return true;
  }
  return false;
}

bool WriteFile(const fs::path& path, std::string_view content, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// The seed is fixed, so the same n and seed always give the same bytes. Each byte is the low eight
// bits of one generator output.
std::string PseudoRandomBytes(size_t n, uint32_t seed) {
  std::minstd_rand rng(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Builds forty lines for one day; line i uses hour 8 + i/6, so times run from 08 to 14. For i = 7
// the line has 09:49:31, tag 1A2B3C77 and antenna 2.
std::string LogText(const std::string& date) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %02d:%02d:%02d Tag %08X gelesen, Antenne %d\r\n",
                  date.c_str(), 8 + i / 6, (i * 7) % 60, (i * 13) % 60, 0x1A2B3C00u + i * 17,
                  1 + i % 2);
    text += line;
  }
  return text;
}

bool FillDemo(const fs::path& root, std::string& error) {
  struct DemoFile {
    const char* path;
    std::string content;
  };
  const std::vector<DemoFile> files = {
      {"Readme.txt", "KV Simulator\r\nDemo-Dateisystem des simulierten Geraets.\r\n"},
      {"Tags.csv", "Nummer;Tag;Name\r\n1;1A2B3C4D;Tor Nord\r\n2;1A2B3C5E;Tor Sued\r\n"
                   "3;0455AA12FF01;Lager\r\n"},
      {"App.dat", PseudoRandomBytes(2048, 7)},
      {"Log/20240115.log", LogText("15.01.2024")},
      {"Log/20240116.log", LogText("16.01.2024")},
      {"FW/Update.cry", PseudoRandomBytes(24 * 1024, 11)},
      {"Setup/Device.ini", "[Device]\r\nName=KV Sim\r\nAddress=1\r\nBaud=19200\r\n"},
      {"Setup/Reader.ini", "[Reader]\r\nMode=LF\r\nPower=80\r\nBeep=1\r\n"},
  };
  for (const auto& file : files) {
    if (!WriteFile(root / file.path, file.content, error)) return false;
  }
  return true;
}

}  // namespace

bool PrepareDeviceRoot(const std::string& root_text, bool demo, std::string& error) {
  const fs::path root(root_text);
  std::error_code ec;
  if (demo) fs::create_directories(root, ec);
  if (!fs::is_directory(root, ec)) {
    error = root_text + " is not a folder";
    return false;
  }
  const bool empty = !HasAnyFile(root);
  for (const char* folder : {"Log", "FW", "Setup"}) {
    fs::create_directory(root / folder, ec);
    if (!fs::is_directory(root / folder)) {
      error = "cannot create " + (root / folder).string();
      return false;
    }
  }
  // Succeeds without writing when demo is off or the root already had a file; otherwise the result
  // is that of FillDemo.
  return !(demo && empty) || FillDemo(root, error);
}

}  // namespace kvsim
