/*
 * Enumerates one folder with opendir and readdir, skips "." and "..", and stats each entry through
 * links with fstatat. The current entry's name, type, size and time are kept in members that the
 * getters read. FindNextMatchingFile repeats FetchNext, passes over folders and tests the
 * upper-cased extension against the filter, which the constructor upper-cased once, so the test
 * ignores case.
 */
#include "explorer/local/ExtFileFind.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

CExtFileFind::CExtFileFind(const QByteArray &folder, const QString &filter)
    : m_root(folder)
    , m_filter(filter.toUpper())
{
    // Trailing slashes go, but a lone "/" stays: "/data//" becomes "/data", so GetFilePath adds
    // one separator.
    while (m_root.size() > 1 && m_root.endsWith('/'))
        m_root.chop(1);
    m_dir = ::opendir(m_root.constData());
    // A folder that cannot be opened gives no entries: FindNextMatchingFile then returns false
    // without calling readdir.
    m_noMore = m_dir == nullptr;
}

CExtFileFind::~CExtFileFind()
{
    if (m_dir)
        ::closedir(m_dir);
}

QString CExtFileFind::GetFileName() const
{
    return QFile::decodeName(m_name);
}

QByteArray CExtFileFind::GetFilePath() const
{
    return m_root.endsWith('/') ? m_root + m_name : m_root + '/' + m_name;
}

bool CExtFileFind::FetchNext(bool *isDirectory)
{
    for (;;) {
        const dirent *entry = ::readdir(m_dir);
        if (!entry) {
            m_noMore = true;
            return false;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        m_name = QByteArray(name);
        // Links are followed: a link to a file is listed like the file.
        struct stat info;
        // Relative to the open folder's descriptor; flag 0 follows symbolic links.
        if (::fstatat(::dirfd(m_dir), name, &info, 0) != 0) {
            // A dangling link or an entry that vanished: nothing to show.
            *isDirectory = false;
            m_regular = false;
            m_length = 0;
            m_modified = 0;
            return true;
        }
        *isDirectory = S_ISDIR(info.st_mode);
        m_regular = S_ISREG(info.st_mode);
        m_length = info.st_size;
        // Times at or before 1970 become 0, the value for an invalid time stamp.
        m_modified = info.st_mtim.tv_sec > 0 ? std::int64_t(info.st_mtim.tv_sec) : 0;
        return true;
    }
}

bool CExtFileFind::FindNextMatchingFile()
{
    while (!m_noMore) {
        bool isDirectory = false;
        if (!FetchNext(&isDirectory))
            return false;
        if (isDirectory)
            continue;
        const QString name = GetFileName();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // The text after the last dot: "archive.tar.gz" gives "GZ"; a name without a dot gives an
        // empty extension.
        const QString extension = dot >= 0 ? name.mid(dot + 1).toUpper() : QString();
        if (MatchesFilter(extension))
            return true;
    }
    return false;
}

bool CExtFileFind::MatchesFilter(const QString &extension) const
{
    const QStringList patterns = m_filter.split(QLatin1Char(';'));
    for (QString pattern : patterns) {
        if (pattern == QLatin1String("*.*"))
            return true;
        // Leading "*" and "." are stripped: "*.LO?" becomes "LO?", which takes "LO1" but not "LOG"
        // or "LO12", since lengths must be equal.
        while (pattern.startsWith(QLatin1Char('*')) || pattern.startsWith(QLatin1Char('.')))
            pattern.remove(0, 1);
        if (pattern.size() != extension.size())
            continue;
        bool same = true;
        for (qsizetype i = 0; i < pattern.size() && same; ++i) {
            if (pattern[i] == QLatin1Char('?'))
                same = extension[i] >= QLatin1Char('0') && extension[i] <= QLatin1Char('9');
            else
                same = pattern[i] == extension[i];
        }
        if (same)
            return true;
    }
    return false;
}
