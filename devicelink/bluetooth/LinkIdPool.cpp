/*
 * Hands out link identifiers by opening /dev/null and holding that descriptor open until it is
 * released, so no other open file can share the number; g_taken records which descriptors belong
 * to the pool.
 */
#include "LinkIdPool.h"

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace kv {

namespace {

std::mutex g_poolLock;
std::vector<int> g_taken;

}  // namespace

int AllocateLinkId()
{
    std::lock_guard lock(g_poolLock);
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fd < 3) {
        // 0 to 2 are the standard streams, and 0 never names a link.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    if (fd < 0)
        return -1;
    g_taken.push_back(fd);
    return fd;
}

void ReleaseLinkId(int id)
{
    std::lock_guard lock(g_poolLock);
    const auto it = std::find(g_taken.begin(), g_taken.end(), id);
    if (it == g_taken.end())
        return;
    g_taken.erase(it);
    ::close(id);
}

}  // namespace kv
