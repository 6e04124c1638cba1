#pragma once

#include <QString>

// One file of a device folder as the device lists it.
struct DeviceFileEntry {
    // The file name without folder.
    QString name;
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

// The leading decimal value of text as atoi reads it: leading blanks and a
// sign allowed, stops at the first non-digit, 0 without digits; clamped to
// the 32-bit range.
int LeadingDecimalValue(const char *text);
