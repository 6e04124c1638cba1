// The link-management entry points of kvsdk.h.
#include "kvsdk.h"

#include "SDKApp.h"

#include <cctype>
#include <cstring>
#include <string>

extern "C" {

KVSDK_API int OpenPort(const char *name, int baud, int parity, int timeout_ms)
{
    // A null name becomes empty. The upper-cased copy serves only for the check below, and the
    // name itself is passed on unchanged.
    std::string upper = name ? name : "";
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Any name that contains "COM" in any case, such as "com3", is opened at 19200 baud whatever
    // baud was asked for.
    if (upper.find("COM") != std::string::npos)
        baud = 19200;
    return TheSDKApp().OpenByName(name ? name : "", baud, parity, timeout_ms);
}

KVSDK_API int OpenPortSystemError(void)
{
    return kv::LastOpenSystemError();
}

KVSDK_API int ClosePort(int handle)
{
    return TheSDKApp().CloseByHandle(handle) ? 0 : -1;
}

KVSDK_API int GetLastLinkError(int handle)
{
    auto link = TheSDKApp().FindPort(handle);
    // An unknown handle has no link to ask, so the fixed error 3 is returned.
    return link ? link->LastError() : 3;
}

KVSDK_API int IsPortConnected(int handle)
{
    auto link = TheSDKApp().FindPort(handle);
    if (link && link->IsNetworkLink())
        return link->NetPort().IsConnected() ? 1 : 0;
    if (link && link->IsBluetoothLink())
        return link->BtSocket().IsConnected() ? 1 : 0;
    if (link && link->IsLeLink())
        return link->LeWorker().Socket().IsConnected() ? 1 : 0;
    // A serial link counts as connected for as long as it is open; an unknown handle gives 0.
    return link && link->IsSerialLink() ? 1 : 0;
}

KVSDK_API int SetKeepMainWindowEnabled(int handle, int flag)
{
    auto link = TheSDKApp().FindPort(handle);
    if (!link)
        return -1;
    link->SetKeepMainWindowEnabled(flag != 0);
    return 1;
}

KVSDK_API int GetLibraryVersion(void)
{
    return 205;
}

KVSDK_API int ReadRaw(int handle, unsigned char *buffer, int maximum)
{
    auto link = TheSDKApp().FindPort(handle);
    if (!link)
        return -1;
    kv::Bytes taken;
    // A maximum of zero or less is passed as 0.
    link->TakeReceived(taken, maximum > 0 ? size_t(maximum) : 0);
    if (!taken.empty())
        std::memcpy(buffer, taken.data(), taken.size());
    return int(taken.size());
}

KVSDK_API int WriteRaw(int handle, const unsigned char *data, int length)
{
    auto link = TheSDKApp().FindPort(handle);
    if (!link)
        return -1;
    // Only serial and network links are written to. Other kinds of link, and lengths of zero or
    // less, send nothing and still return 0.
    if (link->IsSerialLink() && length > 0)
        link->QueueWrite(data, length);
    else if (link->IsNetworkLink() && length > 0)
        link->NetPort().Send(data, size_t(length));
    return 0;
}

KVSDK_API int PollFrameByte(int handle)
{
    auto link = TheSDKApp().FindPort(handle);
    kv::Bytes payload;
    // 0 stands for no frame, an empty frame or an unknown handle, as well as a frame whose first
    // byte is 0.
    if (!link || !link->PollResponse(payload) || payload.empty())
        return 0;
    return payload[0];
}

KVSDK_API int PollFrame(int handle, unsigned char *buffer, int size)
{
    auto link = TheSDKApp().FindPort(handle);
    kv::Bytes payload;
    if (!link || !link->PollResponse(payload))
        return 0;
    // A frame larger than size fails with the error recorded on the link and nothing copied; a
    // negative size counts as zero.
    if (payload.size() > size_t(size < 0 ? 0 : size)) {
        link->SetLastError(5);
        return -1;
    }
    if (!payload.empty())
        std::memcpy(buffer, payload.data(), payload.size());
    return int(payload.size());
}

}  // extern "C"
