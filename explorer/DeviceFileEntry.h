#pragma once

#include <QString>

// One file of a device folder as the device lists it.
struct DeviceFileEntry {
    // The file name without folder, as it is shown (ReadableDeviceName).
    QString name;
    // The same name as the bytes the device sent: every command that names
    // the file sends these, so a name that is no UTF-8 still names it.
    QByteArray rawName;
    // Size in bytes.
    int size = 0;
    // The listing's date, a blank and hours:minutes ("01.02.2024 12:34").
    QString modified;
};

// Splits one directory entry answer ("name;size;date;time") the way the C
// library's strtok does: empty fields between separators are skipped, so
// later fields move forward, and a missing field is empty. The size is the
// leading decimal number of its field (0 when there is none); the modified
// text is the date, a blank and the first five characters of the time.
DeviceFileEntry ParseDeviceDirectoryEntry(const QByteArray &text);

// A device's name bytes shown readably: UTF-8 when they are valid UTF-8,
// otherwise one character per byte (Latin-1, as names written on older PCs
// mostly are); control characters appear as \xNN.
QString ReadableDeviceName(const QByteArray &bytes);

// The bytes to send for a name the user typed.
QByteArray DeviceNameBytes(const QString &name);

// The leading decimal value of text as atoi reads it: leading blanks and a
// sign allowed, stops at the first non-digit, 0 without digits; clamped to
// the 32-bit range.
int LeadingDecimalValue(const char *text);
