#pragma once

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>

// The local file a download writes. Nothing reaches the target before the
// whole file has arrived, and a failed or abandoned copy leaves the target
// as it was and no temporary file behind.
//
// - A symbolic link is followed: the file it names is written, the link
//   stays.
// - An existing file the user may not write is refused (Open fails).
// - A new file, or an existing one with a single name, is written under a
//   temporary name beside it and moved over it at Commit; the new file keeps
//   the old one's mode, owner and group (as far as the process may set
//   them) and extended attributes.
// - A file with other hard links is written in place at Commit, from a
//   temporary copy that already holds the whole file, so that every name
//   shows the new content.
// - A target that is no regular file (a FIFO, a device node) is written
//   into directly: replacing it would put a plain file where a reader or a
//   device was expected.
class CLocalTargetFile
{
public:
    // path as the file system spells it (raw bytes).
    explicit CLocalTargetFile(QByteArray path);
    ~CLocalTargetFile();
    CLocalTargetFile(const CLocalTargetFile &) = delete;
    CLocalTargetFile &operator=(const CLocalTargetFile &) = delete;

    // Prepares the writing; false with Error() set when the target cannot
    // be written (no permission, a folder, a link loop, no room for a
    // temporary file).
    bool Open();
    bool Write(const unsigned char *data, int length);
    // Puts the written bytes in place; false (target unchanged where it
    // could be kept so) when that fails.
    bool Commit();
    // Drops what was written.
    void Discard();

    // errno of the last failure.
    int Error() const { return m_error; }
    // The file that is written: the path with its symbolic links followed.
    QByteArray TargetPath() const { return m_target; }

private:
    enum class Kind { None, Replace, InPlaceAfter, Direct };

    bool Fail(int error);
    bool OpenTemporary(const QByteArray &folder, bool keepName);
    bool CommitReplace();
    bool CommitInPlace();
    void TakeOverAttributes();

    QByteArray m_path;
    QByteArray m_target;
    QByteArray m_temp;
    Kind m_kind = Kind::None;
    int m_fd = -1;
    bool m_existed = false;
    struct stat m_old {};
    qint64 m_written = 0;
    int m_error = 0;
};

// path with every symbolic link along its last component followed (up to
// 40 links), relative links taken from the link's folder. A name that does
// not exist (yet) ends the walk: a dangling link yields the path it names.
// False with errno ELOOP for a loop.
bool FollowFileLinks(const QByteArray &path, QByteArray &target);
