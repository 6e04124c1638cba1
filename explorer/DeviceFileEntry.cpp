#include "explorer/DeviceFileEntry.h"

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstdlib>

int LeadingDecimalValue(const char *text)
{
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

DeviceFileEntry ParseDeviceDirectoryEntry(const QByteArray &text)
{
    // strtok never yields an empty token.
    QList<QByteArray> fields;
    for (const QByteArray &field : text.split(';'))
        if (!field.isEmpty())
            fields.append(field);
    const auto field = [&fields](int i) { return i < fields.size() ? fields.at(i) : QByteArray(); };

    DeviceFileEntry entry;
    entry.name = QString::fromLocal8Bit(field(0));
    entry.size = LeadingDecimalValue(field(1).constData());
    entry.modified = QString::fromLocal8Bit(field(2) + ' ' + field(3).left(5));
    return entry;
}
