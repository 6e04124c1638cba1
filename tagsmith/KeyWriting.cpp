/*
 * Works out which keys a device takes from its identification text, gives the limits of the key
 * input for each frequency choice, and turns a hexadecimal key text into the bytes to send. The
 * three functions share no state. The keyBytes of a limit can be passed as the byteCount of
 * KeyBytesFromText.
 */
#include "tagsmith/KeyWriting.h"

#include <cctype>

namespace {
// A marker at the very start of the text does not count.
bool ContainsAfterFirst(const QString &text, const QString &marker)
{
    // The search starts at index 1, so "LF-Reader" is not a match (only at 0), while "RB-LF" is
    // (found at 3).
    return text.indexOf(marker, 1, Qt::CaseSensitive) >= 1;
}
} // namespace

int ClassifyDeviceType(const QString &deviceType)
{
    int capability = CapabilityNone;
    // "AC" counts as LF too; for example, "KV-AC/HF" first gives LF here, then both below.
    if (ContainsAfterFirst(deviceType, QStringLiteral("LF")) || ContainsAfterFirst(deviceType, QStringLiteral("AC")))
        capability = CapabilityLF;
    if (ContainsAfterFirst(deviceType, QStringLiteral("HF")))
        capability = capability == CapabilityLF ? CapabilityLFAndHF : CapabilityHF;
    // Either spelling sets both, whatever the markers above gave.
    if (ContainsAfterFirst(deviceType, QStringLiteral("610V2")) || ContainsAfterFirst(deviceType, QStringLiteral("610-V2")))
        capability = CapabilityLFAndHF;
    return capability;
}

KeyLimits LimitsForFrequency(int frequencyChoice)
{
    switch (frequencyChoice) {
    case 0:
        // Fields are {minNumber, maxNumber, maxKeyLength, keyBytes}: an LF key takes numbers 1 to
        // 3, up to 8 characters and 4 bytes.
        return {1, 3, 8, 4};
    case 1:
        return {1, 12, 12, 6};
    default:
        // Any other choice, -1 included, allows a wide number range but sends 0 bytes.
        return {0, 99, 12, 0};
    }
}

std::optional<QByteArray> KeyBytesFromText(const QString &keyText, int byteCount)
{
    if (byteCount <= 0)
        return std::nullopt;
    QString digits = keyText.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        // Characters above ASCII are refused before toLatin1, so no other character can be taken
        // as a hex digit.
        if (c.unicode() > 0x7f || !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
            return std::nullopt;
    }
    // Leading zeros do not widen the value.
    qsizetype first = 0;
    // The last digit is always kept, so "000" becomes "0" and not an empty text.
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0'))
        ++first;
    digits = digits.mid(first);
    // With byteCount 4, "123456789" has 9 digits, more than 8, and is refused.
    if (digits.size() > 2 * byteCount)
        return std::nullopt;

    QByteArray bytes(byteCount, '\0');
    // Two digits per byte, from the end of the text: the least significant
    // byte comes first.
    for (int i = 0; i < byteCount; ++i) {
        // For "ABC" with 2 bytes: i=0 takes "BC" as 0xBC, and i=1 takes "A" as 0x0A, giving {0xBC,
        // 0x0A}.
        const qsizetype end = digits.size() - 2 * i;
        // Bytes beyond the digits stay zero.
        if (end <= 0)
            break;
        const qsizetype start = qMax<qsizetype>(0, end - 2);
        bytes[i] = char(digits.mid(start, end - start).toUInt(nullptr, 16));
    }
    return bytes;
}
