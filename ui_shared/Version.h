#pragma once

#include <QString>

// The program version as the about boxes show it and the explorer's document
// file stores it. The product version is the project version of the build
// ("2.5.0"), the same that the package and the library file carry.

// The product version the build passed in.
QString ProductVersion();

// The shown text for a product version: the version itself, or "1.xx" when
// it is empty or 20 characters or longer.
QString VersionTextFor(const QString &productVersion);
// major * 256 + minor from a version text ("2.5.0" and "2.05" -> 0x0205), each part
// converted like a C integer conversion and cut to 8 bits; 0x0100 when the
// text has no "." after its first character.
quint16 VersionNumberFor(const QString &versionText);

QString GetVersionText();
quint16 GetVersionNumber();
