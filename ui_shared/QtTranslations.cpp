/*
 * Keeps at most one Qt translator installed. g_installed is a QPointer, so it turns null if the
 * translator is deleted elsewhere. Because the old translator is removed first, choosing English
 * or an empty language leaves none installed.
 */
#include "ui_shared/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QTranslator>

namespace {
QPointer<QTranslator> g_installed;
} // namespace

bool InstallQtTranslations(const QString &language)
{
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed);
        delete g_installed;
    }
    if (language.isEmpty() || language == QLatin1String("en"))
        return true;
    auto *translator = new QTranslator(QCoreApplication::instance());
    // Looks for a file such as qtbase_de.qm in Qt's translation folder. If loading fails, nothing
    // is installed.
    if (!translator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    g_installed = translator;
    return true;
}
