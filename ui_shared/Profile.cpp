/*
 * Wraps QSettings in a section/key interface. Each call creates a fresh default-constructed
 * QSettings, which uses the organization and application names set by SetProfileName, so
 * SetProfileName must run before the first read or write. Each key is stored as "section/key",
 * which puts every section in its own group.
 */
#include "ui_shared/Profile.h"

#include <QCoreApplication>
#include <QSettings>

namespace {
QString KeyPath(const QString &section, const QString &key)
{
    return section + QLatin1Char('/') + key;
}
} // namespace

void SetProfileName(const QString &organization, const QString &profile)
{
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(profile);
}

int GetProfileInt(const QString &section, const QString &key, int defaultValue)
{
    bool ok = false;
    // toInt fails on a missing or non-numeric value, so a stored "abc" returns defaultValue just
    // as a missing key does.
    const int value = QSettings().value(KeyPath(section, key)).toInt(&ok);
    return ok ? value : defaultValue;
}

bool ProfileValueExists(const QString &section, const QString &key)
{
    return QSettings().contains(KeyPath(section, key));
}

void WriteProfileInt(const QString &section, const QString &key, int value)
{
    QSettings().setValue(KeyPath(section, key), value);
}

QString GetProfileString(const QString &section, const QString &key, const QString &defaultValue)
{
    // defaultValue applies only when the key is absent. A stored value of any type is converted to
    // text.
    return QSettings().value(KeyPath(section, key), defaultValue).toString();
}

void WriteProfileString(const QString &section, const QString &key, const QString &value)
{
    QSettings().setValue(KeyPath(section, key), value);
}

QByteArray GetProfileBinary(const QString &section, const QString &key)
{
    return QSettings().value(KeyPath(section, key)).toByteArray();
}

void WriteProfileBinary(const QString &section, const QString &key, const QByteArray &value)
{
    QSettings().setValue(KeyPath(section, key), value);
}
