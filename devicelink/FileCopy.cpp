// Whole-file copies: the block commands chained over one link, with the
// reposition-and-retry rule for failed blocks.
#include "FileCopy.h"

#include "kvsdk.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

constexpr int kBlockSize = 1024;
// More failures than this on one block (failed block and position commands
// together) abort the copy.
constexpr int kMaxFailures = 5;

// After a failed block: sets the device file position back to offset. failures
// already counts the failed block; false when the copy has to give up.
bool Reposition(int handle, uint32_t offset, int &failures)
{
    while (SeekDeviceFile(handle, offset) < 0) {
        if (++failures > kMaxFailures)
            return false;
    }
    return failures <= kMaxFailures;
}

bool WriteAll(int fd, const unsigned char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Reads until the buffer is full or the file ends (pipes and terminals may
// deliver less per call); -1 with errno on a read error.
ssize_t ReadFull(int fd, unsigned char *buffer, size_t size)
{
    size_t have = 0;
    while (have < size) {
        const ssize_t r = ::read(fd, buffer + have, size - have);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        have += size_t(r);
    }
    return ssize_t(have);
}

// The process's file creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// A new local file that takes the place of its target only when committed:
// written in the target's folder under a temporary name, then renamed over
// the target. Until then the target stays as it was. A target that exists
// and is no regular file (a device node, a FIFO, a socket's peer) is written
// into in place instead: replacing it would put a regular file where a
// device or a reader was expected.
class ReplacementFile {
public:
    ~ReplacementFile() { Discard(); }

    // False with errno set when the temporary file cannot be made.
    bool Create(const std::string &targetPath)
    {
        namespace fs = std::filesystem;
        fs::path target(targetPath);
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // Replace what the link points to, not the link.
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(target, ec);
            if (!ec)
                target = resolved;
        }
        if (target.filename().empty()) {
            errno = EISDIR;
            return false;
        }
        if (::stat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return false;
            }
            if (!S_ISREG(st.st_mode))
                return OpenInPlace(target.string());
            // Truncating a file we may not write would fail; so does replacing it.
            if (::access(target.c_str(), W_OK) != 0)
                return false;
            m_mode = st.st_mode & 07777;
        } else {
            m_mode = 0666 & ~CurrentUmask();
        }
        m_target = target.string();
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        // Keep the temporary name within NAME_MAX however long the target's name is.
        const std::string base = target.filename().string().substr(0, 200);
        std::string temp = (folder / ("." + base + ".XXXXXX")).string();
        m_fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_temp = temp;
        m_folder = folder.string();
        return true;
    }

    int fd() const { return m_fd; }

    // Moves the temporary file over the target. False with errno set; the
    // temporary file is gone either way.
    bool Commit()
    {
        if (m_inPlace) {
            const int closed = ::close(m_fd);
            m_fd = -1;
            return closed == 0 || errno == EINTR;
        }
        bool ok = ::fchmod(m_fd, m_mode) == 0 && ::fsync(m_fd) == 0;
        const int closed = ::close(m_fd);
        m_fd = -1;
        ok = ok && closed == 0 && ::rename(m_temp.c_str(), m_target.c_str()) == 0;
        if (!ok) {
            const int e = errno;
            Discard();
            errno = e;
            return false;
        }
        m_temp.clear();
        // Make the rename itself durable; the copy has succeeded either way.
        const int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }

    void Discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
        m_temp.clear();
    }

private:
    bool OpenInPlace(const std::string &target)
    {
        // Non-blocking, so that a FIFO without a reader fails (ENXIO) instead
        // of hanging; the writes themselves block as usual.
        m_fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        m_inPlace = true;
        return true;
    }

    bool m_inPlace = false;
    std::string m_target;
    std::string m_temp;
    std::string m_folder;
    int m_fd = -1;
    mode_t m_mode = 0644;
};

// Collects how a copy ends and asks the caller's callback whether to go on.
struct Copy {
    KVCopyProgress progress;
    void *user;
    KVCopyOutcome outcome {KV_COPY_DONE, 0, 0};

    bool ok() const { return outcome.result == KV_COPY_DONE; }
    int Fail(int result)
    {
        outcome.result = result;
        return -1;
    }
    int FailLocal()
    {
        outcome.system_error = errno;
        return Fail(KV_COPY_LOCAL_FILE);
    }
    // After a good block: false when the caller wants to stop.
    bool Moved(uint64_t bytes)
    {
        outcome.bytes = bytes;
        if (progress && progress(bytes, user) == 0) {
            outcome.result = KV_COPY_STOPPED;
            return false;
        }
        return true;
    }
};

int CopyFromDevice(int handle, const char *deviceName, const char *localPath, Copy &copy)
{
    ReplacementFile local;
    if (!local.Create(localPath))
        return copy.FailLocal();
    if (OpenDeviceFileForRead(handle, deviceName) < 0)
        return copy.Fail(KV_COPY_DEVICE_OPEN);

    unsigned char block[kBlockSize];
    uint32_t offset = 0;
    int failures = 0;
    for (;;) {
        const int n = ReadDeviceFileBlock(handle, block, kBlockSize);
        if (n > 0) {
            if (!WriteAll(local.fd(), block, size_t(n))) {
                copy.FailLocal();
                break;
            }
            offset += uint32_t(n);
            failures = 0;
            if (!copy.Moved(offset) || n < kBlockSize)
                break;
            continue;
        }
        if (n == 0)
            break;
        ++failures;
        if (!Reposition(handle, offset, failures)) {
            copy.Fail(KV_COPY_TRANSFER);
            break;
        }
    }
    CloseDeviceFile(handle);
    if (!copy.ok())
        return -1;  // the temporary file goes with `local`
    if (!local.Commit())
        return copy.FailLocal();
    return 0;
}

int CopyToDevice(int handle, const char *localPath, const char *deviceName, Copy &copy)
{
    const int fd = ::open(localPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return copy.FailLocal();
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return copy.FailLocal();
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return copy.FailLocal();
    }
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > UINT32_MAX) {
        // Device file positions have 32 bits.
        errno = EFBIG;
        return copy.FailLocal();
    }
    const std::string timeText = DeviceDateTimeText(st.st_mtime);
    if (timeText.empty())
        return copy.Fail(KV_COPY_LOCAL_TIME);
    if (OpenDeviceFileForWrite(handle, deviceName) < 0)
        return copy.Fail(KV_COPY_DEVICE_OPEN);

    unsigned char block[kBlockSize];
    uint32_t offset = 0;
    for (;;) {
        const ssize_t n = ReadFull(fd, block, kBlockSize);
        if (n < 0) {
            copy.FailLocal();
            break;
        }
        if (n > 0) {
            int failures = 0;
            bool givenUp = false;
            while (!givenUp && WriteDeviceFileBlock(handle, block, int(n)) < 0)
                givenUp = !Reposition(handle, offset, ++failures);
            if (givenUp) {
                copy.Fail(KV_COPY_TRANSFER);
                break;
            }
            offset += uint32_t(n);
            if (!copy.Moved(offset))
                break;
        }
        if (n < kBlockSize)
            break;
    }
    CloseDeviceFile(handle);
    if (!copy.ok()) {
        DeleteDeviceFile(handle, deviceName);
        return -1;
    }
    SetDeviceFileTime(handle, deviceName, timeText.c_str());
    return 0;
}

}  // namespace

std::string DeviceDateTimeText(std::time_t t)
{
    std::tm local {};
    if (!::localtime_r(&t, &local))
        return {};
    char text[128];
    const size_t n = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace kv

extern "C" {

KVSDK_API int CopyFileFromDeviceEx(int handle, const char *device_name, const char *local_path,
                                   KVCopyProgress progress, void *user, KVCopyOutcome *outcome)
{
    kv::Copy copy {progress, user};
    errno = EINVAL;  // for a missing name
    const int r = device_name && local_path ? kv::CopyFromDevice(handle, device_name, local_path, copy) : copy.FailLocal();
    if (outcome)
        *outcome = copy.outcome;
    return r;
}

KVSDK_API int CopyFileToDeviceEx(int handle, const char *local_path, const char *device_name,
                                 KVCopyProgress progress, void *user, KVCopyOutcome *outcome)
{
    kv::Copy copy {progress, user};
    errno = EINVAL;  // for a missing name
    const int r = device_name && local_path ? kv::CopyToDevice(handle, local_path, device_name, copy) : copy.FailLocal();
    if (outcome)
        *outcome = copy.outcome;
    return r;
}

KVSDK_API int CopyFileFromDevice(int handle, const char *device_name, const char *local_path)
{
    return CopyFileFromDeviceEx(handle, device_name, local_path, nullptr, nullptr, nullptr);
}

KVSDK_API int CopyFileToDevice(int handle, const char *local_path, const char *device_name)
{
    return CopyFileToDeviceEx(handle, local_path, device_name, nullptr, nullptr, nullptr);
}

}  // extern "C"
