// CNetworkPort: the network transport of a link, for a device behind a
// serial device server. Two kinds of port name:
//   rfc2217://HOST:PORT  Telnet with the COM-port control option: the far
//                        line is set to the device's settings when the
//                        link opens, and the stream speaks Telnet
//   socket://HOST:PORT   plain TCP: the bytes as they are; the far line is
//                        set up by the server's owner
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
//
// An I/O thread waits with poll() on the connection and an eventfd: it
// hands what arrives to the owning link, answers the far side's Telnet
// negotiation and writes what the socket did not take at once. When the far
// side closes or the connection fails, the thread closes the socket and the
// link answers to no handle from then on, as after a lost serial line.
#pragma once

#include "TelnetCodec.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class CKV_Port;

namespace kv {

struct NetworkEndpoint {
    bool telnet = false;  // rfc2217:// rather than socket://
    std::string host;     // without the brackets of an IPv6 address
    std::string port;     // decimal, 1 to 65535
};

// A name that the network transport opens: it begins with "rfc2217://" or
// "socket://", in any case.
bool IsNetworkName(const std::string &name);

// Splits a network name. consumed (if given) is the length of the
// "scheme://HOST:PORT" part, after which an address suffix may follow; the
// parse fails when anything else follows and consumed is null.
bool ParseNetworkName(const std::string &name, NetworkEndpoint &endpoint, size_t *consumed = nullptr);

// Open failures of a network name, as OpenPortSystemError reports them: an
// errno (ECONNREFUSED, ETIMEDOUT for a host that does not answer, ...) or a
// negative getaddrinfo code (EAI_NONAME, EAI_AGAIN for a lookup that did
// not finish in time, ...). A malformed name gives EINVAL.

}  // namespace kv

class CNetworkPort {
public:
    explicit CNetworkPort(CKV_Port &owner);
    ~CNetworkPort();
    CNetworkPort(const CNetworkPort &) = delete;
    CNetworkPort &operator=(const CNetworkPort &) = delete;

    // Looks the host up and connects, both within connectLimit; for Telnet
    // then negotiates and sets the far line to baud, 8 data bits, parity
    // ('N', 'E', 'O'), stopBits and no flow control, and purges its buffers.
    // The far side's answers are waited for a short time only: a server
    // that leaves a request unanswered costs no more than that.
    // False: SystemError() says why (see above) and nothing is left open.
    bool Open(const kv::NetworkEndpoint &endpoint, unsigned baud, char parity, unsigned stopBits,
              std::chrono::milliseconds connectLimit);
    int SystemError() const { return m_systemError; }

    // Queues the device's bytes; what the socket does not take at once the
    // I/O thread writes. False when the connection is gone.
    bool Send(const uint8_t *data, size_t count);
    // The connection stands: not closed by us, the far side or an error.
    bool IsConnected() const;
    void Close();

    // The link's handle while the connection stands (the socket), else 0.
    int Handle() const { return m_fd.load() >= 0 ? m_fd.load() : 0; }
    // Microseconds that count characters take on the far line (its baud as
    // the server reported it, else the one asked for).
    uint64_t LineTimeMicros(size_t count) const;
    unsigned FarBaud() const { return m_farBaud.load(); }
    bool ComPortAccepted() const;

private:
    bool Negotiate(unsigned baud, char parity, unsigned stopBits);
    template <typename Done>
    void WaitForCodec(std::chrono::steady_clock::time_point until, Done done);
    bool WriteStream(const uint8_t *data, size_t count);
    void Wake();
    void IoLoop();
    bool ReadAvailable();
    void Lost();
    void CloseSocket();

    CKV_Port &m_owner;
    std::atomic<int> m_fd{-1};
    int m_wakeFd = -1;
    int m_systemError = 0;
    bool m_telnet = false;
    unsigned m_bitsPerChar = 10;
    std::atomic<unsigned> m_farBaud{19200};

    // Guards the codec, the pending output and the socket against the I/O
    // thread closing it during a write.
    mutable std::mutex m_lock;
    std::condition_variable m_codecChanged;
    kv::net::CTelnetCodec m_codec;
    kv::net::Bytes m_pending;

    std::thread m_io;
    std::atomic<bool> m_stop{false};
};
