#pragma once

class QString;

// Qt's own dialogs (file dialogs, message box buttons, the line edit's
// context menu) in the language of the user interface: loads Qt's
// translation for language ("de", "en") from Qt's translation folder and
// installs it, replacing the one installed earlier. English needs none.
// False when the language needs a translation that is not installed (the
// dialogs then stay English).
bool InstallQtTranslations(const QString &language);
