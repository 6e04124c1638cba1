// Trace channel: diagnostic lines travel as datagrams over a per-user Unix
// socket to a receiver (kv-tracer). One text is one datagram, so a line never
// mixes with another sender's line. Without a receiver a line is dropped at
// once; with one running, a line waits for room in its queue.
//
// Where the socket lives:
//   $KV_TRACE_SOCKET                       when set and not empty (tests, or a
//                                          second receiver for one program)
//   $XDG_RUNTIME_DIR/kv-tracer.sock        the usual place (a 0700 folder)
//   /tmp/kv-tracer-<uid>/kv-tracer.sock    when XDG_RUNTIME_DIR is unset; the
//                                          folder is created 0700 by the
//                                          receiver, and both sides use it only
//                                          while it is a real folder owned by
//                                          the user that nobody else can enter
#ifndef KV_TRACECHANNEL_H
#define KV_TRACECHANNEL_H

#include "kvsdk.h"

#include <string>
#include <string_view>

namespace kvtrace {

inline constexpr const char* kSocketPathVariable = "KV_TRACE_SOCKET";
inline constexpr const char* kSocketFileName = "kv-tracer.sock";

struct SocketLocation {
    std::string path;           // the socket's path
    std::string privateFolder;  // set when path lies in the /tmp fallback
                                // folder, which must be checked before use
};

// Where the socket is for this process's environment. No side effects.
SocketLocation LocateSocket();

// LocateSocket().path.
std::string SocketPath();

// True when folder is a directory (not a symbolic link) owned by the calling
// user with no access for group or others. With create, a missing folder is
// made with mode 0700 first. On false, error (if given) says why.
bool CheckPrivateFolder(const std::string& folder, bool create, std::string* error);

// Sends text as one datagram to the receiver at SocketPath(). True when the
// receiver took it; false when it was dropped (empty text, no receiver, a
// stale socket, a socket of another user, a fallback folder that fails the
// check). Without a receiver it returns at once; while a running receiver's
// queue is full it waits for room, at most 2 s.
bool Send(std::string_view text);

// The receiving end. Holds the socket and a lock file beside it
// ("<path>.lock") that marks a live receiver: a socket file without a locked
// lock file was left by a receiver that died and is replaced.
class Receiver {
public:
    Receiver() = default;
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Binds the socket at path (SocketPath() when empty; for the /tmp
    // fallback the folder is created and checked). Fails when another
    // receiver is alive on that path. On false, error says why.
    bool Open(const std::string& path, std::string* error);

    // Waits up to timeout_ms (-1: no limit) for one datagram and stores it
    // in text. 1 received, 0 time-out, -1 error (EINTR included, so a
    // caller can look at its signal state).
    int Receive(std::string& text, int timeout_ms);

    // The socket descriptor for the caller's own poll(); -1 when closed.
    int Fd() const { return socketFd_; }
    const std::string& Path() const { return path_; }

    // Removes the socket file and releases the lock. Called by the destructor.
    void Close();

private:
    int socketFd_ = -1;
    int lockFd_ = -1;
    std::string path_;
};

}  // namespace kvtrace

#endif
