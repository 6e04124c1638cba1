#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The common base of list item records, so that a record can be deleted
// through the base.
class CItemInfo
{
public:
    virtual ~CItemInfo() = default;
};

// One row of the local file list.
class CQelExplorerItem : public CItemInfo
{
public:
    // Row index at insertion.
    std::int32_t index = 0;
    // The name as shown (invalid UTF-8 bytes become replacement characters).
    QString name;
    // The name as the file system has it; the operations on the file use it.
    QByteArray rawName;
    // The low 32 bits of the file length (the size sort uses them).
    std::int32_t size = 0;
    // Last write, seconds since 1970 UTC; 0 when unknown.
    std::int64_t modified = 0;
    QString sizeText;
};
