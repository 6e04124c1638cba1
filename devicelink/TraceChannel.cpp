#include "TraceChannel.h"

#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kvtrace {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address, socklen_t& length)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL; an empty path would be
    // Linux's abstract namespace, which is not what anyone asked for.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

void SetError(std::string* error, std::string text)
{
    if (error != nullptr)
        *error = std::move(text);
}

std::string SystemText(int code)
{
    return std::strerror(code);
}

// How long a line waits while a running receiver's queue is full. The
// receiver is meant to take every line; the bound only keeps a receiver
// that stopped reading from holding the program up for ever.
constexpr int kFullQueueWaitMs = 2000;

// The socket file at path if it is a socket of the calling user: lines go
// only to a receiver of the same user, never to one that another user bound
// first at a path in a shared folder.
bool OwnSocket(const std::string& path, struct stat& info)
{
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

// The file's owner in words, for a receiver that cannot start.
std::string OwnerText(const struct stat& info)
{
    return "uid " + std::to_string(info.st_uid);
}

// True when a socket at path accepts connections, i.e. some process has it
// bound and open.
bool SomeoneReceivesAt(const sockaddr_un& address, socklen_t length)
{
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(probe);
    return live;
}

}  // namespace

SocketLocation LocateSocket()
{
    const char* override = std::getenv(kSocketPathVariable);
    if (override != nullptr && *override != '\0')
        return {override, {}};

    // XDG_RUNTIME_DIR is the user's own 0700 folder; a relative value is not
    // a valid setting and is ignored.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return {std::string(runtime) + "/" + kSocketFileName, {}};

    std::string folder = "/tmp/kv-tracer-" + std::to_string(::geteuid());
    std::string path = folder + "/" + kSocketFileName;
    return {std::move(path), std::move(folder)};
}

std::string SocketPath()
{
    return LocateSocket().path;
}

bool CheckPrivateFolder(const std::string& folder, bool create, std::string* error)
{
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, folder + ": cannot create: " + SystemText(errno));
        return false;
    }
    struct stat info {};
    // lstat: a symbolic link planted by someone else must not be followed.
    if (::lstat(folder.c_str(), &info) != 0) {
        SetError(error, folder + ": " + SystemText(errno));
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        SetError(error, folder + ": is a symbolic link");
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        SetError(error, folder + ": is not a folder");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        SetError(error, folder + ": belongs to another user");
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        SetError(error, folder + ": other users have access to it");
        return false;
    }
    return true;
}

bool Send(std::string_view text)
{
    if (text.empty())
        return false;
    const SocketLocation location = LocateSocket();
    if (!location.privateFolder.empty() && !CheckPrivateFolder(location.privateFolder, false, nullptr))
        return false;
    sockaddr_un address;
    socklen_t length = 0;
    if (!MakeAddress(location.path, address, length))
        return false;
    struct stat before {};
    if (!OwnSocket(location.path, before))
        return false;
    // A connected socket: its sends wait while the receiver's queue is full
    // (poll() sees the receiver's queue only through a connection), and
    // fail at once when nobody receives.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return false;  // ENOENT: no socket, ECONNREFUSED: a stale one nobody reads
    // The file connected to is still the one checked above.
    struct stat after {};
    if (!OwnSocket(location.path, after) || after.st_ino != before.st_ino || after.st_dev != before.st_dev)
        return false;

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFullQueueWaitMs);
    for (;;) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent >= 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;  // the receiver went away, or the text is too long
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, int(left.count()));
    }
}

Receiver::~Receiver()
{
    Close();
}

bool Receiver::Open(const std::string& path, std::string* error)
{
    Close();

    std::string target = path;
    if (target.empty()) {
        const SocketLocation location = LocateSocket();
        target = location.path;
        if (!location.privateFolder.empty() && !CheckPrivateFolder(location.privateFolder, true, error))
            return false;
    }
    sockaddr_un address;
    socklen_t length = 0;
    if (!MakeAddress(target, address, length)) {
        SetError(error, target + ": path too long for a socket");
        return false;
    }

    // The lock file marks a live receiver; the kernel drops the lock when its
    // holder dies, so a socket file whose lock is free is stale.
    const std::string lockPath = target + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat lockInfo {};
    if (lockFd < 0) {
        const int code = errno;
        if (::lstat(lockPath.c_str(), &lockInfo) == 0 && lockInfo.st_uid != ::geteuid())
            SetError(error, lockPath + ": the lock file belongs to another user (" + OwnerText(lockInfo)
                                + "); remove it or choose a socket path in a folder of your own");
        else
            SetError(error, lockPath + ": " + SystemText(code));
        return false;
    }
    // A lock file that another user made can be held by that user for ever:
    // it marks no receiver of ours.
    if (::fstat(lockFd, &lockInfo) != 0 || lockInfo.st_uid != ::geteuid()) {
        ::close(lockFd);
        SetError(error, lockPath + ": the lock file belongs to another user (" + OwnerText(lockInfo)
                            + "); remove it or choose a socket path in a folder of your own");
        return false;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(lockFd);
        SetError(error, code == EWOULDBLOCK ? target + ": another receiver is running"
                                            : lockPath + ": " + SystemText(code));
        return false;
    }

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(error, "socket: " + SystemText(errno));
        ::close(lockFd);
        return false;
    }
    auto fail = [&](std::string text) {
        ::close(fd);
        ::close(lockFd);
        SetError(error, std::move(text));
        return false;
    };

    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EADDRINUSE)
            return fail(target + ": " + SystemText(errno));
        // Something without our lock may still listen there (a receiver
        // whose lock file was deleted): never take a live socket away.
        struct stat info {};
        const bool present = ::lstat(target.c_str(), &info) == 0;
        if (present && info.st_uid != ::geteuid())
            return fail(target + ": the socket belongs to another user (" + OwnerText(info)
                        + "); choose a socket path in a folder of your own");
        if (SomeoneReceivesAt(address, length))
            return fail(target + ": another receiver is running");
        if (present && !S_ISSOCK(info.st_mode))
            return fail(target + ": exists and is not a socket");
        if (::unlink(target.c_str()) != 0 && errno != ENOENT)
            return fail(target + ": cannot remove the stale socket: " + SystemText(errno));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            return fail(target + ": " + SystemText(errno));
    }
    // Only the user may send; matters where the folder is not private
    // (a socket path given by KV_TRACE_SOCKET).
    ::chmod(target.c_str(), 0600);

    socketFd_ = fd;
    lockFd_ = lockFd;
    path_ = target;
    return true;
}

int Receiver::Receive(std::string& text, int timeout_ms)
{
    if (socketFd_ < 0)
        return -1;
    pollfd entry{socketFd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;

    // Peek at the datagram's real size first so that a long text arrives whole.
    const ssize_t size = ::recv(socketFd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0)
        return errno == EAGAIN ? 0 : -1;
    text.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::recv(socketFd_, text.data(), text.size(), MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN ? 0 : -1;
    text.resize(static_cast<std::size_t>(got));
    return 1;
}

void Receiver::Close()
{
    if (socketFd_ >= 0) {
        ::close(socketFd_);
        ::unlink(path_.c_str());
        socketFd_ = -1;
    }
    // The lock file stays: removing it would let a process that opened it
    // just before believe it holds the lock of a file nobody else sees.
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    path_.clear();
}

}  // namespace kvtrace

extern "C" KVSDK_API void SendTrace(const char* text)
{
    if (text == nullptr)
        return;
    try {
        kvtrace::Send(text);
    } catch (...) {
        // A trace line is never worth an exception across the C boundary.
    }
}
