#include "explorer/DocumentFile.h"

#include <QDataStream>

DocumentFileRead ReadDocumentFile(QDataStream &archive, quint16 ownVersion)
{
    DocumentFileRead result;
    qint32 count = 0;
    archive >> count;
    if (archive.status() != QDataStream::Ok || count < 0)
        return result;
    if (count >= 2) {
        quint16 version = 0;
        archive >> version;
        count -= 2;
        if (archive.status() != QDataStream::Ok)
            return result;
        result.newer = version > ownVersion;
    }
    // The rest of the count is skipped, never allocated: a file that ends
    // before it is damaged.
    result.whole = count == 0 || archive.skipRawData(count) == count;
    return result;
}
