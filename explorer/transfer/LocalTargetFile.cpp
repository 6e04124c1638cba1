#include "explorer/transfer/LocalTargetFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int kMaximumLinks = 40;

// The process's file mode mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t ProcessUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

QByteArray FolderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray NameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

bool WriteAll(int fd, const unsigned char *data, size_t length, off_t offset = -1)
{
    while (length > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, data, length) : ::pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        length -= size_t(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

} // namespace

bool FollowFileLinks(const QByteArray &path, QByteArray &target)
{
    QByteArray current = path;
    for (int links = 0; links <= kMaximumLinks; ++links) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        QByteArray text(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.constData(), text.data(), size_t(text.size()));
        if (n < 0 || n >= text.size()) {
            // Changed under our feet, or unreadable: take the path as it is.
            target = current;
            return true;
        }
        text.truncate(n);
        current = text.startsWith('/') ? text : FolderOf(current) + '/' + text;
    }
    errno = ELOOP;
    return false;
}

CLocalTargetFile::CLocalTargetFile(QByteArray path)
    : m_path(std::move(path))
{
}

CLocalTargetFile::~CLocalTargetFile()
{
    Discard();
}

bool CLocalTargetFile::Fail(int error)
{
    Discard();
    m_error = error;
    return false;
}

bool CLocalTargetFile::OpenTemporary(const QByteArray &folder, bool keepName)
{
    // Plain system calls on the byte path: a name that is no UTF-8 keeps
    // its bytes.
    QByteArray name = folder;
    if (!name.endsWith('/'))
        name += '/';
    name += '.' + NameOf(m_target) + ".XXXXXX";
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    if (keepName) {
        m_temp = name;
    } else {
        // Only the content is needed: without a name nothing can be left.
        ::unlink(name.constData());
    }
    return true;
}

bool CLocalTargetFile::Open()
{
    Discard();
    m_error = 0;
    m_written = 0;
    m_existed = false;
    if (!FollowFileLinks(m_path, m_target))
        return Fail(errno);

    struct stat st {};
    if (::stat(m_target.constData(), &st) != 0) {
        if (errno != ENOENT)
            return Fail(errno);
        m_kind = Kind::Replace;
        return OpenTemporary(FolderOf(m_target), true) || Fail(m_error);
    }
    if (S_ISDIR(st.st_mode))
        return Fail(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        // Non-blocking, so that a FIFO without a reader fails instead of
        // hanging the job; the writes block as usual.
        m_fd = ::open(m_target.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return Fail(errno);
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        m_kind = Kind::Direct;
        return true;
    }
    // The user's own protection holds, even where the folder would let a
    // new file take the old one's place.
    if (::faccessat(AT_FDCWD, m_target.constData(), W_OK, AT_EACCESS) != 0)
        return Fail(errno);
    m_existed = true;
    m_old = st;
    if (st.st_nlink <= 1) {
        m_kind = Kind::Replace;
        if (OpenTemporary(FolderOf(m_target), true))
            return true;
        // A folder that takes no new files around a file the user may
        // write: the file is written in place instead.
        if (m_error != EACCES && m_error != EPERM)
            return Fail(m_error);
    }
    m_kind = Kind::InPlaceAfter;
    if (OpenTemporary(FolderOf(m_target), false) || OpenTemporary(QFile::encodeName(QDir::tempPath()), false))
        return true;
    return Fail(m_error);
}

bool CLocalTargetFile::Write(const unsigned char *data, int length)
{
    if (m_fd < 0 || length < 0)
        return false;
    if (!WriteAll(m_fd, data, size_t(length))) {
        m_error = errno;
        return false;
    }
    m_written += length;
    return true;
}

bool CLocalTargetFile::Commit()
{
    if (m_fd < 0)
        return false;
    switch (m_kind) {
    case Kind::Direct: {
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        return closed || Fail(errno);
    }
    case Kind::Replace:
        return CommitReplace();
    case Kind::InPlaceAfter:
        return CommitInPlace();
    case Kind::None:
        break;
    }
    return false;
}

void CLocalTargetFile::TakeOverAttributes()
{
    if (!m_existed) {
        ::fchmod(m_fd, 0666 & ~ProcessUmask());
        return;
    }
    // Extended attributes (access control lists among them) first: a list
    // sets the group bits, which the mode below then puts right. Those the
    // process may not set are left out.
    const ssize_t listSize = ::listxattr(m_target.constData(), nullptr, 0);
    if (listSize > 0) {
        QByteArray names(listSize, '\0');
        const ssize_t got = ::listxattr(m_target.constData(), names.data(), size_t(names.size()));
        for (const QByteArray &name : names.left(got > 0 ? got : 0).split('\0')) {
            if (name.isEmpty())
                continue;
            const ssize_t valueSize = ::getxattr(m_target.constData(), name.constData(), nullptr, 0);
            if (valueSize < 0)
                continue;
            QByteArray value(valueSize, '\0');
            const ssize_t n = ::getxattr(m_target.constData(), name.constData(), value.data(), size_t(value.size()));
            if (n >= 0)
                ::fsetxattr(m_fd, name.constData(), value.constData(), size_t(n), 0);
        }
    }
    // Owner and group where the process may give them; a group alone may
    // be possible where the owner is not.
    if (::fchown(m_fd, m_old.st_uid, m_old.st_gid) != 0)
        ::fchown(m_fd, uid_t(-1), m_old.st_gid);
    ::fchmod(m_fd, m_old.st_mode & 07777);
}

bool CLocalTargetFile::CommitReplace()
{
    TakeOverAttributes();
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!closed)
        return Fail(errno);
    if (::rename(m_temp.constData(), m_target.constData()) != 0)
        return Fail(errno);
    m_temp.clear();
    m_kind = Kind::None;
    return true;
}

bool CLocalTargetFile::CommitInPlace()
{
    const int out = ::open(m_target.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0)
        return Fail(errno);
    // Room first, so that a full disk refuses the copy before the old
    // content is touched; file systems without the call just go on.
    if (m_written > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, off_t(m_written)) != 0 && errno != EOPNOTSUPP
        && errno != ENOSYS) {
        const int error = errno;
        ::close(out);
        return Fail(error);
    }
    unsigned char buffer[65536];
    off_t offset = 0;
    bool ok = true;
    while (ok && offset < m_written) {
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            ok = false;
            break;
        }
        ok = WriteAll(out, buffer, size_t(n), offset);
        offset += n;
    }
    if (ok && ::ftruncate(out, off_t(m_written)) != 0)
        ok = false;
    const int error = errno;
    if (::close(out) != 0 && ok)
        return Fail(errno);
    if (!ok)
        return Fail(error);
    ::close(m_fd);
    m_fd = -1;
    m_kind = Kind::None;
    return true;
}

void CLocalTargetFile::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
    m_kind = Kind::None;
}
