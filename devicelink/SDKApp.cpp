#include "SDKApp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

namespace {

// Name lookup and connection of a network port together.
constexpr std::chrono::milliseconds kNetworkConnectLimit{3000};

}  // namespace

namespace kv {

bool IsSerialName(const std::string &name)
{
    if (IsNetworkName(name))
        return false;
    return name.find("COM") != std::string::npos || name.rfind("/dev/", 0) == 0;
}

ParsedPortName ParsePortName(const std::string &given)
{
    ParsedPortName parsed;
    std::string name = given;
    // Port discovery appends " [<description>]"; the port itself has no such name.
    if (!name.empty() && name.back() == ']') {
        const size_t label = name.rfind(" [");
        if (label != std::string::npos)
            name.erase(label);
    }
    if (IsNetworkName(name)) {
        // The address follows the port: rfc2217://[::1]:4000:2.
        NetworkEndpoint endpoint;
        size_t end = 0;
        if (ParseNetworkName(name, endpoint, &end) && end + 1 < name.size() && name[end] == ':') {
            const char first = name[end + 1];
            parsed.address = std::isdigit(static_cast<unsigned char>(first)) ? std::atoi(name.c_str() + end + 1) : 0;
            name.erase(end);
        }
        parsed.name = name;
        return parsed;
    }
    // Device paths may hold colons of their own (/dev/serial/by-path/...-0:1.0-port0),
    // so there the address is only a trailing ":<digits>". Other names take
    // everything after the first colon.
    const bool devicePath = name.rfind("/dev/", 0) == 0;
    size_t colon = devicePath ? name.rfind(':') : name.find(':');
    if (colon != std::string::npos && colon + 1 < name.size()) {
        const std::string rest = name.substr(colon + 1);
        const bool digits = std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); });
        if (!devicePath || digits) {
            parsed.address = std::isdigit(static_cast<unsigned char>(rest[0])) ? std::atoi(rest.c_str()) : 0;
            name.erase(colon);
        }
    }
    parsed.name = name;
    return parsed;
}

int &LastOpenSystemError()
{
    thread_local int error = 0;
    return error;
}

}  // namespace kv

CKV_SDKApp &TheSDKApp()
{
    // Constructed on first use, destroyed when the library is unloaded or the
    // process exits; its destructor closes what callers left open.
    static CKV_SDKApp app;
    return app;
}

CKV_SDKApp::CKV_SDKApp() = default;

CKV_SDKApp::~CKV_SDKApp()
{
    CloseAll();
}

std::shared_ptr<CKV_Port> CKV_SDKApp::FindPort(int handle)
{
    ReleaseDeadLinks();
    // A link whose line failed reports handle 0; 0 never names a link.
    if (handle <= 0)
        return nullptr;
    std::lock_guard lock(m_lock);
    for (const auto &link : m_links)
        if (link->GetHandle() == handle)
            return link;
    return nullptr;
}

void CKV_SDKApp::ReleaseDeadLinks()
{
    // A link whose line failed answers to no handle any more, so nobody can
    // reach it again: it leaves the list, and its monitor thread and
    // descriptors go. A caller still inside a transaction on it keeps the
    // object alive until it returns.
    std::list<std::shared_ptr<CKV_Port>> dead;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_links.begin(); it != m_links.end();) {
            auto next = std::next(it);
            if ((*it)->GetHandle() == 0)
                dead.splice(dead.end(), m_links, it);
            it = next;
        }
    }
    for (auto &link : dead)
        link->Close();  // joins the monitor outside the registry lock
}

int CKV_SDKApp::OpenByName(const char *portName, int /*baud*/, int parity, int timeout)
{
    kv::LastOpenSystemError() = 0;
    ReleaseDeadLinks();
    if (timeout < 0)
        return -2;
    auto link = std::make_shared<CKV_Port>();
    link->SetTimeout(unsigned(timeout));
    const kv::ParsedPortName parsed = kv::ParsePortName(portName ? portName : "");
    link->SetAddress(parsed.address);

    char parityChar = 'N';
    unsigned stopBits = 1;
    switch (parity) {
    case 1: parityChar = 'E'; break;
    case 2: parityChar = 'O'; break;
    case 3: stopBits = 2; break;
    default: break;
    }
    const bool network = kv::IsNetworkName(parsed.name);
    const bool bluetooth = !network && !kv::IsSerialName(parsed.name);
    if (network) {
        // A device behind a serial device server: its line runs at the
        // device's 19200 baud like a local one.
        kv::NetworkEndpoint endpoint;
        if (!kv::ParseNetworkName(parsed.name, endpoint)) {
            kv::LastOpenSystemError() = EINVAL;
            return -1;
        }
        if (!link->NetPort().Open(endpoint, 19200, parityChar, stopBits, kNetworkConnectLimit)) {
            kv::LastOpenSystemError() = link->NetPort().SystemError();
            link->CloseTransport();
            return -1;
        }
    } else if (bluetooth) {
        // Bluetooth classic by device name first, then Bluetooth LE.
        int r = link->BtSocket().ConnectByName(parsed.name);
        bool leTried = false;
        if (r == -1) {
            leTried = true;
            r = link->LeWorker().StartConnection(parsed.name) ? 0 : -1;
        }
        if (r != 0) {
            const int leError = leTried ? link->LeWorker().Socket().LastError() : 0;
            link->CloseTransport();
            if (r != -1)
                return -1;
            return leTried && leError == 11 ? -11 : -3;
        }
    }
    // Serial links always run at 19200 baud, whatever the caller asked for.
    // The write buffer holds the longest frame the format allows, so that
    // every request a caller may build is sent.
    const bool serial = !network && !bluetooth;
    if (serial && !link->Open(parsed.name.c_str(), 19200, parityChar, 8, stopBits, 0, 0x09, unsigned(kv::kMaxFrame))) {
        kv::LastOpenSystemError() = link->SystemError();
        link->CloseTransport();
        return -1;
    }
    if (serial)
        link->StartMonitorThread();

    if (m_settleMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_settleMs));
    {
        std::lock_guard lock(m_lock);
        m_links.push_back(link);
    }
    const int handle = link->GetHandle();
    kv::Bytes response;
    if (!Transact(handle, 0xF0, nullptr, 0, response) || response.size() < 2) {
        link->CloseTransport();
        std::lock_guard lock(m_lock);
        m_links.remove(link);
        return -11;
    }
    return handle;
}

bool CKV_SDKApp::CloseByHandle(int handle)
{
    auto link = FindPort(handle);
    if (!link)
        return false;
    link->CloseTransport();
    std::lock_guard lock(m_lock);
    m_links.remove(link);
    return true;
}

bool CKV_SDKApp::Transact(int handle, int command, const uint8_t *payload, size_t length, kv::Bytes &response)
{
    auto link = FindPort(handle);
    if (!link)
        return false;
    kv::Bytes &send = link->SendBuffer();
    send.clear();
    send.push_back(uint8_t(command));
    if (length > 0)
        send.insert(send.end(), payload, payload + length);
    if (!link->SendFrame())
        return false;
    return link->ReadResponse(response);
}

void CKV_SDKApp::SetLinkError(int handle, int code)
{
    if (auto link = FindPort(handle))
        link->SetLastError(code);
}

void CKV_SDKApp::CloseAll()
{
    std::list<std::shared_ptr<CKV_Port>> links;
    {
        std::lock_guard lock(m_lock);
        links.swap(m_links);
    }
    for (auto &link : links)
        link->CloseTransport();
}
