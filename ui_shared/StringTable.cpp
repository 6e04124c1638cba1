/*
 * Holds the program's numbered UI strings in two tables: a built-in one, filled from the shared
 * German strings when the singleton is first used, and one copied out of a shared library found
 * with dlopen and dlsym. Lookups prefer the library's copy while a library is loaded and fall back
 * to the built-in text. The status, tooltip and format helpers all read through KVString.
 */
#include "ui_shared/StringTable.h"

#include "ui_shared/SharedStrings.h"

#include <QFileInfo>

#include <dlfcn.h>

CStringTable &CStringTable::Instance()
{
    static CStringTable table;
    return table;
}

CStringTable::CStringTable()
{
    int count = 0;
    const KVStringResource *shared = SharedGermanStrings(&count);
    AddBuiltIn(shared, count);
}

CStringTable::~CStringTable()
{
    UnloadResourceLibrary();
}

void CStringTable::AddBuiltIn(const KVStringResource *table, int count)
{
    for (int i = 0; table && i < count; ++i)
        m_builtIn.insert(table[i].id, QString::fromUtf8(table[i].text));
}

bool CStringTable::LoadResourceLibrary(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    // RTLD_NOW resolves every symbol at once, so a library with unresolved references fails here
    // instead of at a later call.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    auto resources = reinterpret_cast<KVStringResourcesFn>(dlsym(handle, KV_STRING_RESOURCES_SYMBOL));
    int count = 0;
    const KVStringResource *table = resources ? resources(&count) : nullptr;
    if (!table || count <= 0) {
        dlclose(handle);
        return false;
    }
    QHash<unsigned, QString> loaded;
    loaded.reserve(count);
    // A null text pointer in the library's table becomes an empty string.
    for (int i = 0; i < count; ++i)
        loaded.insert(table[i].id, QString::fromUtf8(table[i].text ? table[i].text : ""));

    // The previous library is unloaded only once the new one has produced its table, so a failed
    // load leaves the old texts in force.
    UnloadResourceLibrary();
    m_library = handle;
    m_libraryPath = path;
    m_loaded = std::move(loaded);
    return true;
}

void CStringTable::UnloadResourceLibrary()
{
    // The texts were copied on loading, so nothing refers into the library.
    if (m_library)
        dlclose(m_library);
    m_library = nullptr;
    m_libraryPath.clear();
    m_loaded.clear();
}

QString CStringTable::String(unsigned id) const
{
    if (m_library) {
        auto it = m_loaded.constFind(id);
        if (it != m_loaded.constEnd())
            return *it;
    }
    return m_builtIn.value(id);
}

bool CStringTable::Contains(unsigned id) const
{
    return m_builtIn.contains(id) || (m_library && m_loaded.contains(id));
}

QString KVString(unsigned id)
{
    return CStringTable::Instance().String(id);
}

QString KVStatusText(unsigned id)
{
    const QString text = KVString(id);
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    return newline < 0 ? text : text.left(newline);
}

QString KVTooltipText(unsigned id)
{
    const QString text = KVString(id);
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    // The +1 skips the newline itself: "Open\nOpens a file" gives "Opens a file".
    return newline < 0 ? QString() : text.mid(newline + 1);
}

QString KVFormat(unsigned id, const QString &text)
{
    QString format = KVString(id);
    const qsizetype at = format.indexOf(QLatin1String("%s"));
    // Only the first "%s" is replaced: "Folder %s missing" with "/opt/kv" gives "Folder /opt/kv
    // missing".
    return at < 0 ? format : format.replace(at, 2, text);
}

QString KVFormat(unsigned id, int number)
{
    QString format = KVString(id);
    const qsizetype at = format.indexOf(QLatin1String("%d"));
    return at < 0 ? format : format.replace(at, 2, QString::number(number));
}
