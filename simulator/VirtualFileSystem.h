// The device's file system, kept in a folder of the PC: the root holds the application
// files, its sub-folders (Log, FW, Setup) the others. Device names are "name" for the root
// and "/Log/name" (or "Log/name") for a sub-folder. Every operation answers a status byte
// of DeviceStatus.h. Not thread-safe: the simulator serialises all calls.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvsim {

class VirtualFileSystem {
 public:
  explicit VirtualFileSystem(std::string root);
  ~VirtualFileSystem();
  VirtualFileSystem(const VirtualFileSystem&) = delete;
  VirtualFileSystem& operator=(const VirtualFileSystem&) = delete;

  // Folder listing: a snapshot of the folder's regular files, sorted by name, each as
  // "name;size;dd.mm.yyyy;hh:mm:ss". Entries of 100 bytes or more and names with ";" are left
  // out, because the PC could not take them. NextEntry answers "" once the list is done.
  uint8_t OpenListing(std::string_view path);
  std::string NextEntry();

  // One open file at a time; opening another closes the first.
  uint8_t OpenForRead(std::string_view name);
  uint8_t OpenForWrite(std::string_view name);  // creates or truncates; the folder must exist
  uint8_t Close();                               // kOk even when nothing is open
  uint8_t Seek(uint64_t offset);                 // beyond the end of the file: kBadArgument
  uint8_t Read(size_t max_length, std::vector<uint8_t>& out);  // empty at the end
  uint8_t Write(const uint8_t* data, size_t n);

  uint8_t Delete(std::string_view name);
  uint8_t Rename(std::string_view from, std::string_view to);
  uint8_t SetModified(std::string_view name, std::time_t t);
  uint8_t CheckFile(std::string_view name) const;  // kOk when it names a regular file

  // Closes the open file and ends the listing (device restart).
  void Reset();

  // The PC path for a device name, or nothing when the name is refused: "." or ".."
  // components, NUL bytes, or a path that leaves the root (also through a symbolic link).
  // The root itself is answered for "" and "/".
  std::optional<std::filesystem::path> Resolve(std::string_view name) const;

 private:
  std::filesystem::path root_;
  std::vector<std::string> listing_;
  size_t listing_pos_ = 0;
  int fd_ = -1;
  bool writable_ = false;
  uint64_t position_ = 0;
  std::filesystem::path open_path_;
};

}  // namespace kvsim
