// C entry points around port discovery: the stable name of a port and the
// hot-plug watch, for programs that link the shared library.
#include "kvsdk.h"

#include "PortDiscovery.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex g_watchLock;
std::map<int, std::unique_ptr<SerialPortWatch>> g_watches;
int g_nextWatch = 1;

}  // namespace

extern "C" {

KVSDK_API int GetStableSerialName(const char *port, char *buffer, int size)
{
    if (!port || !buffer || size < 1)
        return -1;
    const std::string stable = StableSerialName(port);
    if (stable.size() >= size_t(size))
        return -1;
    std::memcpy(buffer, stable.c_str(), stable.size() + 1);
    return int(stable.size());
}

KVSDK_API int WatchSerialPorts(KVPortEventCallback callback, void *user)
{
    if (!callback)
        return -1;
    auto watch = std::make_unique<SerialPortWatch>([callback, user](const PortEvent &event) {
        callback(event.kind == PortEvent::Kind::Added ? 1 : 0, event.devicePath.c_str(), user);
    });
    if (!watch->Start())
        return -1;
    std::lock_guard lock(g_watchLock);
    const int id = g_nextWatch++;
    g_watches.emplace(id, std::move(watch));
    return id;
}

KVSDK_API int StopSerialPortWatch(int watch)
{
    std::unique_ptr<SerialPortWatch> stopped;
    {
        std::lock_guard lock(g_watchLock);
        auto it = g_watches.find(watch);
        if (it == g_watches.end())
            return -1;
        stopped = std::move(it->second);
        g_watches.erase(it);
    }
    stopped->Stop();  // joins the watch thread outside the lock
    return 0;
}

}  // extern "C"
