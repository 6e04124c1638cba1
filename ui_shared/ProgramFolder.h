#pragma once

#include <QString>

// The running program's file and folder. The programs look for their
// siblings (the other tools, the manuals, the English resource library) in
// this folder.

// The program file; the running executable unless SetProgramFilePath
// replaced it (tests place a program folder where they need one).
QString GetProgramFilePath();
// Empty path restores the running executable.
void SetProgramFilePath(const QString &path);

// The folder of the program file without a trailing "/"; "." when the path
// names no folder.
QString GetProgramDirectory();
// The program file name without folder and extension ("kv-explorer").
QString GetProgramBaseName();
// True when program folder + "/" + name exists and is not a folder.
bool FileExistsInProgramDirectory(const QString &name);
// The English resource library of this program: program folder + "/" +
// base name + "Eng.so".
QString EnglishResourceLibraryPath();
