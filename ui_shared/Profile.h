#pragma once

#include <QByteArray>
#include <QString>

// The per-user settings store: QSettings under the organization and the
// profile name that the program set with SetProfileName, one group per
// section ("Settings", "Port", "Device", one per list view).

void SetProfileName(const QString &organization, const QString &profile);

int GetProfileInt(const QString &section, const QString &key, int defaultValue);
// True when the value has been stored at all.
bool ProfileValueExists(const QString &section, const QString &key);
void WriteProfileInt(const QString &section, const QString &key, int value);
QString GetProfileString(const QString &section, const QString &key, const QString &defaultValue = {});
void WriteProfileString(const QString &section, const QString &key, const QString &value);
// Empty when the value does not exist.
QByteArray GetProfileBinary(const QString &section, const QString &key);
void WriteProfileBinary(const QString &section, const QString &key, const QByteArray &value);
