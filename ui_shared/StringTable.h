#pragma once

#include "ui_shared/ResourceLibrary.h"

#include <QHash>
#include <QString>

// The numbered user-interface strings in force for this program: the German
// table compiled into the program, replaced by the English resource library
// while one is loaded.
class CStringTable
{
public:
    // The program-wide table. It starts with the shared controls' German texts.
    static CStringTable &Instance();

    // Adds built-in (German) entries; a later entry replaces an earlier one of
    // the same number.
    void AddBuiltIn(const KVStringResource *table, int count);

    // Loads the resource library at path and makes its texts the ones in
    // force. False, with nothing changed, when the file is missing, cannot be
    // loaded or does not export the table.
    bool LoadResourceLibrary(const QString &path);
    void UnloadResourceLibrary();
    bool HasResourceLibrary() const { return m_library != nullptr; }
    QString ResourceLibraryPath() const { return m_libraryPath; }

    // The text of a string number; empty when neither table has it. A number
    // that the loaded library lacks falls back to the built-in text.
    QString String(unsigned id) const;
    bool Contains(unsigned id) const;
    QList<unsigned> BuiltInIds() const { return m_builtIn.keys(); }
    QList<unsigned> LibraryIds() const { return m_library ? m_loaded.keys() : QList<unsigned>(); }

private:
    CStringTable();
    ~CStringTable();
    CStringTable(const CStringTable &) = delete;
    CStringTable &operator=(const CStringTable &) = delete;

    QHash<unsigned, QString> m_builtIn;
    QHash<unsigned, QString> m_loaded;
    void *m_library = nullptr;
    QString m_libraryPath;
};

// Shorthands for the table in force.
QString KVString(unsigned id);
// The part of a command string before its first "\n" (status text, menu text).
QString KVStatusText(unsigned id);
// The part after the first "\n" (tooltip); empty when there is none.
QString KVTooltipText(unsigned id);
// String id with its first "%s" replaced by text, or its first "%d" by number.
QString KVFormat(unsigned id, const QString &text);
QString KVFormat(unsigned id, int number);
