// The explorer's document reader: any file either reads as whole, exactly
// when it holds the count's bytes, or is called damaged; it never reads past
// its end and never allocates what a count claims.
#include "explorer/DocumentFile.h"

#include <QBuffer>
#include <QDataStream>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr quint16 kOwnVersion = 0x0205;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    QDataStream archive(&file);
    archive.setByteOrder(QDataStream::LittleEndian);
    const DocumentFileRead read = ReadDocumentFile(archive, kOwnVersion);

    bool whole = false;
    bool newer = false;
    if (size >= 4) {
        int32_t count = 0;
        std::memcpy(&count, data, 4); // the fuzz machines are little-endian
        whole = count >= 0 && int64_t(size) >= 4 + int64_t(count);
        if (count >= 2 && size >= 6)
            newer = quint16(data[4] | data[5] << 8) > kOwnVersion;
    }
    if (read.whole != whole || (whole && read.newer != newer) || file.pos() > qint64(size))
        std::abort();
    return 0;
}
