/*
 * Turns the device's directory answers into file entries: fields are split, the name is decoded
 * for display while its raw bytes are kept for later commands, and the size is read with the
 * clamped number parser.
 */
#include "explorer/DeviceFileEntry.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

#include <cerrno>
#include <climits>
#include <cstdlib>

int LeadingDecimalValue(const char *text)
{
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    // strtoll itself saturates at the long long range; this narrows further to int, so
    // "3000000000" gives INT_MAX.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

QString ReadableDeviceName(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // A stateless decoder counts a cut-off or invalid sequence as an error, so a lone byte 0xE4
    // falls back to Latin-1 and shows as ä.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        // C0 controls, DEL and C1 controls are escaped; all lie below 0xA0, so the hex has at most
        // two digits, e.g. 0x07 becomes \x07.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            shown += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QByteArray DeviceNameBytes(const QString &name)
{
    return name.toUtf8();
}

DeviceFileEntry ParseDeviceDirectoryEntry(const QByteArray &text)
{
    // strtok never yields an empty token.
    QList<QByteArray> fields;
    for (const QByteArray &field : text.split(';'))
        if (!field.isEmpty())
            fields.append(field);
    // A missing field is an empty array, whose text gives size 0 and an empty date part.
    const auto field = [&fields](int i) { return i < fields.size() ? fields.at(i) : QByteArray(); };

    DeviceFileEntry entry;
    entry.rawName = field(0);
    entry.name = ReadableDeviceName(entry.rawName);
    entry.size = LeadingDecimalValue(field(1).constData());
    // For "a.bin;120;01.02.2024;12:34:56" this gives size 120 and "01.02.2024 12:34".
    entry.modified = QString::fromLocal8Bit(field(2) + ' ' + field(3).left(5));
    return entry;
}
