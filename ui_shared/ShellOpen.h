#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Starting the sibling tools and opening the manuals, with the messages the
// user gets when that fails (206, 209, 210, 211 and, for manuals, 212: SharedStrings.h).

// Starts folder/file with the arguments (no shell), the folder as working
// folder. An empty file name does nothing. True when it started.
bool ShellOpenTool(QWidget *owner, const QString &folder, const QString &file,
                   const QStringList &arguments = {});
// Opens folder/file with the desktop's handler for its type. True when it
// was handed to one.
bool ShellOpenManual(QWidget *owner, const QString &folder, const QString &file);
