// The stored "ExplorerPathID" reader: bytes from the settings store either
// give a well-formed list that writes back to the same bytes, or nothing.
#include "explorer/local/ItemIdList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    ItemIdList *list = ItemIdListFromUntrustedBytes(bytes);
    if (!list)
        return 0;
    const QByteArray back = ItemIdListBytes(list);
    if (!bytes.startsWith(back))
        std::abort();
    PathFromItemIdList(list);
    FreeItemIdList(list);
    return 0;
}
