#pragma once

#include <QtGlobal>

class QDataStream;

// The explorer's document file: a count, the program version that wrote it
// (when the count leaves room for it) and as many further bytes as the count
// says. Nothing of it is kept; a file is read only to see that it is whole.
struct DocumentFileRead {
    // False when the file ends early or the count is negative.
    bool whole = false;
    // The writing program is newer than ownVersion.
    bool newer = false;
};

DocumentFileRead ReadDocumentFile(QDataStream &archive, quint16 ownVersion);
