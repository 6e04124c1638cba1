// CKV_SDKApp: the library's registry of open links. One global object owns
// every link from open to close and closes what callers left open when the
// library is unloaded.
#pragma once

#include "KVPort.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>

class CKV_SDKApp {
public:
    CKV_SDKApp();
    ~CKV_SDKApp();

    // A shared reference, so that a link closed by another thread stays
    // alive until the caller that found it is done with it.
    std::shared_ptr<CKV_Port> FindPort(int handle);
    int OpenByName(const char *portName, int baud, int parity, int timeout);
    bool CloseByHandle(int handle);
    bool Transact(int handle, int command, const uint8_t *payload, size_t length, kv::Bytes &response);
    void SetLinkError(int handle, int code);
    void CloseAll();

    // Pause between opening a port and asking the device who it is: adapters
    // and devices that reset on DTR need it. Tests may shorten it.
    void SetSettleDelay(unsigned ms) { m_settleMs = ms; }

private:
    void ReleaseDeadLinks();

    std::list<std::shared_ptr<CKV_Port>> m_links;
    std::mutex m_lock;
    unsigned m_settleMs = 250;
};

// The registry of this process.
CKV_SDKApp &TheSDKApp();

namespace kv {

// A name that the serial transport opens: contains "COM" or begins with
// "/dev/", and is no network name (IsNetworkName, platform/NetworkPort.h).
bool IsSerialName(const std::string &name);

// Splits "<name>[:N][ [label]]" into the name to open and the device address.
// For a network name the address follows the port (socket://HOST:PORT:N).
struct ParsedPortName {
    std::string name;
    int address = 1;
};
ParsedPortName ParsePortName(const std::string &given);

// errno of the last failed serial or network open on this thread (0 if
// none); a negative getaddrinfo code when a network name did not resolve.
int &LastOpenSystemError();

}  // namespace kv
