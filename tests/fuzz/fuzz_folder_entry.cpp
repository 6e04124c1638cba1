// The device folder-listing entry parser on any line the device may send.
#include "explorer/DeviceFileEntry.h"

#include <QByteArray>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    ParseDeviceDirectoryEntry(text);
    const std::string zeroEnded(reinterpret_cast<const char *>(data), size);
    LeadingDecimalValue(zeroEnded.c_str());
    return 0;
}
