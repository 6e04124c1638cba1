/*
 * Serves the device's file commands from a directory tree under root_. Names pass through Resolve,
 * which refuses "." and ".." parts and any path whose resolved target lies outside the root. Each
 * open first Closes the previous file, so at most one file is open. Read, Write and Seek work at
 * position_ through pread and pwrite, and errno is mapped to device status codes. OpenListing
 * builds a sorted list of "name;size;time" texts once, which NextEntry hands out one by one.
 */
#include "VirtualFileSystem.h"

#include "ClockText.h"
#include "DeviceStatus.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvsim {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEntryText = 99;  // the PC reads entries into 100 bytes with a NUL

// Compares whole path components, so "/srv/root2" is not inside "/srv/root" as a plain string
// prefix would claim. A path equal to the root counts as inside.
bool IsInside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// A regular file that is not a symbolic link.
bool IsRegularFile(const fs::path& p, struct stat* st_out = nullptr) {
  // lstat does not follow a symbolic link, so a link to a file counts as not regular. st_out is
  // filled only on success.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st_out) *st_out = st;
  return true;
}

// ELOOP is what O_NOFOLLOW gives for a symbolic link, so links are reported as a bad argument;
// unlisted errors become a general failure.
uint8_t StatusForErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return status::kNotFound;
    case EISDIR:
    case ELOOP:
      return status::kBadArgument;
    default:
      return status::kFailure;
  }
}

}  // namespace

VirtualFileSystem::VirtualFileSystem(std::string root) : root_(std::move(root)) {}

VirtualFileSystem::~VirtualFileSystem() { Close(); }

// An embedded NUL is refused because c_str() would cut the name short. The root is canonicalised
// on every call.
std::optional<fs::path> VirtualFileSystem::Resolve(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(root_, ec);
  if (ec) return std::nullopt;

  fs::path p = root;
  size_t start = 0;
  // Iterating up to start == size yields an empty last part for "" or a trailing slash. Empty
  // parts are skipped, so "a//b/" becomes root/a/b. A leading "/" stays relative to the root.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) p /= std::string(part);
    start = end + 1;
  }
  // Symbolic links inside the root may point anywhere: judge the resolved path.
  const fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec || !IsInside(root, resolved)) return std::nullopt;
  return resolved;
}

// The old listing is cleared first, so any failure leaves an empty listing. Only regular files are
// listed, not links or folders. Names containing ";" are skipped because ";" separates the fields,
// and texts longer than kMaxEntryText are skipped too.
uint8_t VirtualFileSystem::OpenListing(std::string_view path) {
  listing_.clear();
  listing_pos_ = 0;
  const auto dir = Resolve(path);
  if (!dir) return status::kBadArgument;
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) return status::kNotFound;

  std::vector<std::string> entries;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (!IsRegularFile(it->path(), &st)) continue;
    const std::string name = it->path().filename().string();
    if (name.find(';') != std::string::npos) continue;
    std::string text = name + ";" + std::to_string(st.st_size) + ";" +
                       FormatListingDateTime(st.st_mtim.tv_sec);
    if (text.size() > kMaxEntryText) continue;
    entries.push_back(std::move(text));
  }
  // An iteration error fails the whole listing, which stays empty.
  if (ec) return status::kFailure;
  // Compare the name part alone: ";" would sort after some characters of a name.
  std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a).substr(0, a.find(';')) < std::string_view(b).substr(0, b.find(';'));
  });
  listing_ = std::move(entries);
  return status::kOk;
}

// An empty string signals that the listing is exhausted.
std::string VirtualFileSystem::NextEntry() {
  if (listing_pos_ >= listing_.size()) return {};
  return listing_[listing_pos_++];
}

// O_NOFOLLOW refuses a symbolic link as the last part with ELOOP. The fstat check refuses folders
// and device nodes that opened successfully.
uint8_t VirtualFileSystem::OpenForRead(std::string_view name) {
  Close();
  const auto p = Resolve(name);
  if (!p) return status::kBadArgument;
  const int fd = ::open(p->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return StatusForErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return status::kBadArgument;
  }
  fd_ = fd;
  writable_ = false;
  position_ = 0;
  open_path_ = *p;
  return status::kOk;
}

uint8_t VirtualFileSystem::OpenForWrite(std::string_view name) {
  Close();
  const auto p = Resolve(name);
  if (!p) return status::kBadArgument;
  // Check before O_TRUNC: a folder or a device node must not be touched.
  struct stat st {};
  // lstat fails when the file does not exist yet; the file is then created. Mode 0644 is further
  // reduced by the process umask.
  if (::lstat(p->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return status::kBadArgument;
  const int fd = ::open(p->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return StatusForErrno(errno);
  fd_ = fd;
  writable_ = true;
  position_ = 0;
  open_path_ = *p;
  return status::kOk;
}

uint8_t VirtualFileSystem::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writable_ = false;
  position_ = 0;
  open_path_.clear();
  return status::kOk;
}

// The offset may equal the size, meaning the end: with a 10-byte file 10 is accepted and 11 is
// refused. The size is read at the time of the call.
uint8_t VirtualFileSystem::Seek(uint64_t offset) {
  if (fd_ < 0) return status::kNoOpenFile;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return status::kFailure;
  if (offset > static_cast<uint64_t>(st.st_size)) return status::kBadArgument;
  position_ = offset;
  return status::kOk;
}

// Loops pread until max_length bytes or end of file. Near the end the result is shorter, and at
// the end it is empty with kOk. position_ advances by the bytes actually read.
uint8_t VirtualFileSystem::Read(size_t max_length, std::vector<uint8_t>& out) {
  out.clear();
  if (fd_ < 0) return status::kNoOpenFile;
  out.resize(max_length);
  size_t got = 0;
  while (got < max_length) {
    const ssize_t r = ::pread(fd_, out.data() + got, max_length - got,
                              static_cast<off_t>(position_ + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      out.clear();
      return status::kFailure;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  position_ += got;
  return status::kOk;
}

// pwrite writes at position_ regardless of the descriptor's own offset; a zero-byte write counts
// as a failure.
uint8_t VirtualFileSystem::Write(const uint8_t* data, size_t n) {
  if (fd_ < 0) return status::kNoOpenFile;
  if (!writable_) return status::kReadOnly;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(position_ + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return status::kFailure;
    done += static_cast<size_t>(w);
  }
  position_ += n;
  return status::kOk;
}

uint8_t VirtualFileSystem::Delete(std::string_view name) {
  const auto p = Resolve(name);
  if (!p) return status::kBadArgument;
  struct stat st {};
  if (::lstat(p->c_str(), &st) != 0) return StatusForErrno(errno);
  if (!S_ISREG(st.st_mode)) return status::kBadArgument;
  // The open file is closed first when it is the one being deleted.
  if (fd_ >= 0 && *p == open_path_) Close();
  return ::unlink(p->c_str()) == 0 ? status::kOk : StatusForErrno(errno);
}

uint8_t VirtualFileSystem::Rename(std::string_view from, std::string_view to) {
  const auto src = Resolve(from);
  const auto dst = Resolve(to);
  if (!src || !dst) return status::kBadArgument;
  struct stat st {};
  if (::lstat(src->c_str(), &st) != 0) return StatusForErrno(errno);
  if (!S_ISREG(st.st_mode)) return status::kBadArgument;
  // Renaming a file onto itself succeeds without touching it.
  if (*src == *dst) return status::kOk;
  // Never overwrite: a rename onto a taken name would lose that file.
  if (::lstat(dst->c_str(), &st) == 0) return status::kExists;
  std::error_code ec;
  // A missing target folder reports not found rather than a general failure from rename.
  if (!fs::is_directory(dst->parent_path(), ec)) return status::kNotFound;
  if (::rename(src->c_str(), dst->c_str()) != 0) return StatusForErrno(errno);
  // open_path_ follows the rename, so a later Delete of the new name still closes the open file.
  if (fd_ >= 0 && *src == open_path_) open_path_ = *dst;
  return status::kOk;
}

uint8_t VirtualFileSystem::SetModified(std::string_view name, std::time_t t) {
  const auto p = Resolve(name);
  if (!p) return status::kBadArgument;
  if (!IsRegularFile(*p)) return status::kNotFound;
  // UTIME_OMIT leaves the access time alone; only whole seconds of the modification time are set.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  return ::utimensat(AT_FDCWD, p->c_str(), times, AT_SYMLINK_NOFOLLOW) == 0
             ? status::kOk
             : StatusForErrno(errno);
}

// Reports kOk only for a regular file that is not a symbolic link.
uint8_t VirtualFileSystem::CheckFile(std::string_view name) const {
  const auto p = Resolve(name);
  if (!p) return status::kBadArgument;
  return IsRegularFile(*p) ? status::kOk : status::kNotFound;
}

// Drops the open file and the listing together, leaving the object as freshly constructed apart
// from root_.
void VirtualFileSystem::Reset() {
  Close();
  listing_.clear();
  listing_pos_ = 0;
}

}  // namespace kvsim
