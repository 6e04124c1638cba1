/*
 * Derives the shown version text and a packed 16-bit version number from the version string the
 * build defines; the build stops with an error when that string is not defined.
 */
#include "ui_shared/Version.h"

#include <cstdlib>

#ifndef KV_PRODUCT_VERSION
#error "KV_PRODUCT_VERSION must be defined by the build"
#endif

QString ProductVersion()
{
    return QStringLiteral(KV_PRODUCT_VERSION);
}

QString VersionTextFor(const QString &productVersion)
{
    if (productVersion.isEmpty() || productVersion.size() >= 20)
        return QStringLiteral("1.xx");
    return productVersion;
}

quint16 VersionNumberFor(const QString &versionText)
{
    const qsizetype dot = versionText.indexOf(QLatin1Char('.'));
    if (dot < 1)
        return 0x0100;
    const QByteArray major = versionText.left(dot).toLatin1();
    const QByteArray minor = versionText.mid(dot + 1).toLatin1();
    // atoi reads only the leading digits, so "5.0" and "05" both give 5, and the & 0xFF keeps the
    // low 8 bits, so 300 becomes 44.
    const auto cut = [](const QByteArray &part) { return quint16(std::atoi(part.constData()) & 0xFF); };
    return quint16(cut(major) << 8 | cut(minor));
}

QString GetVersionText()
{
    return VersionTextFor(ProductVersion());
}

quint16 GetVersionNumber()
{
    return VersionNumberFor(GetVersionText());
}
