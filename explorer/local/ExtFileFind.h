#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <dirent.h>

// Enumerates the entries of one folder (raw names, no "." and ".."), with
// a filter of ";"-separated patterns on the extension: "*.*" takes every
// name, "*.TXT" the extension TXT, and "?" in a pattern stands for one
// decimal digit.
class CExtFileFind
{
public:
    CExtFileFind(const QByteArray &folder, const QString &filter);
    ~CExtFileFind();
    CExtFileFind(const CExtFileFind &) = delete;
    CExtFileFind &operator=(const CExtFileFind &) = delete;

    // True when the folder could be opened.
    bool IsOpen() const { return m_dir != nullptr; }
    // Steps to the next entry that is not a folder and whose extension the
    // filter takes; false at the end.
    bool FindNextMatchingFile();
    bool MatchesFilter(const QString &extension) const;

    // The current entry.
    QByteArray GetRawFileName() const { return m_name; }
    QString GetFileName() const;
    QByteArray GetFilePath() const;
    bool IsHidden() const { return m_name.startsWith('.'); }
    // A regular file, or a symbolic link to one.
    bool IsRegularFile() const { return m_regular; }
    std::int64_t GetLength() const { return m_length; }
    // Seconds since 1970 UTC; 0 when the time stamp is not valid.
    std::int64_t GetLastWriteTime() const { return m_modified; }

    QByteArray Root() const { return m_root; }

private:
    bool FetchNext(bool *isDirectory);

    QByteArray m_root;
    QString m_filter;
    DIR *m_dir = nullptr;
    bool m_noMore = true;
    QByteArray m_name;
    bool m_regular = false;
    std::int64_t m_length = 0;
    std::int64_t m_modified = 0;
};
