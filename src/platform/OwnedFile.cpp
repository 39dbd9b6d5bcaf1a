/*
 * Wraps POSIX calls so that a job's files are looked at with lstat, opened with O_NOFOLLOW,
 * created with O_EXCL, and recognised later by device, inode and size. identityOf turns a stat
 * into the Identity that createNew returns and that isSame and removeIfSame compare against. entry
 * classifies a name without following a link, and moveInto, removeRegular and removeWorkFolder
 * consult it before they change anything. Error texts go to the caller's QString, when one is
 * given, only on failure.
 */
#include "platform/OwnedFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Paths become the byte encoding QFile uses, so the system calls see the same name a QFile would.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The size is part of the identity, so a file that has grown or shrunk since it was recorded no
// longer counts as the same one.
OwnedFile::Identity identityOf(const struct stat& st) {
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size)};
}

const QString kNotAFile = QStringLiteral("\"%1\" is a link or no regular file");

} // namespace

OwnedFile::Entry OwnedFile::entry(const QString& path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link lands in Other even when its target is a
    // regular file; an empty path counts as Missing.
    if (path.isEmpty() || ::lstat(native(path).constData(), &st) != 0)
        return Entry::Missing;
    if (S_ISREG(st.st_mode))
        return Entry::Regular;
    if (S_ISDIR(st.st_mode))
        return Entry::Folder;
    return Entry::Other;
}

std::optional<OwnedFile::Identity> OwnedFile::identity(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::lstat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return identityOf(st);
}

bool OwnedFile::isSame(const QString& path, const Identity& recorded) {
    const std::optional<Identity> now = identity(path);
    // A default Identity has size -1, so an unrecorded identity never matches any file.
    return recorded.isValid() && now && *now == recorded;
}

std::optional<OwnedFile::Identity> OwnedFile::createNew(const QString& path, QString* error) {
    // O_CREAT with O_EXCL fails when anything already holds the name, a link included, so only a
    // file made here is reported.
    const int fd = ::open(native(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, QStringLiteral("\"%1\" cannot be created (%2)").arg(path, errnoText()));
        return std::nullopt;
    }
    struct stat st {};
    // The identity is read from the open descriptor, not from the name, so it belongs to the file
    // just created; the descriptor is closed either way.
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) {
        setError(error, errnoText());
        return std::nullopt;
    }
    return identityOf(st);
}

int OwnedFile::openForWriting(const QString& path, bool truncate, QString* error) {
    // Without O_NONBLOCK a pipe at the name would hold the open until a reader comes.
    const int fd = ::open(native(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // With O_NOFOLLOW, a link at the name gives ELOOP, so that case gets the not-a-file text.
        setError(error,
                 errno == ELOOP
                     ? kNotAFile.arg(path)
                     : QStringLiteral("\"%1\" cannot be opened (%2)").arg(path, errnoText()));
        return -1;
    }
    struct stat st {};
    // A device or pipe can open successfully, so the type is checked on the descriptor and
    // everything but a regular file is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, kNotAFile.arg(path));
        return -1;
    }
    // O_NONBLOCK was needed only for the open; it is cleared so that later writes block as usual.
    // If F_GETFL fails, the flag stays.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Truncation comes after the type check, so only a regular file is ever emptied.
    if (truncate && ::ftruncate(fd, 0) != 0) {
        setError(error, QStringLiteral("\"%1\" cannot be emptied (%2)").arg(path, errnoText()));
        ::close(fd);
        return -1;
    }
    return fd;
}

bool OwnedFile::moveInto(const QString& from, const QString& to, bool mayReplaceRegular,
                         QString* error) {
    const Entry there = entry(to);
    // For a missing target, the no-replace rename checks and moves in one call; an entry that has
    // appeared since makes it fail instead of being replaced.
    if (there == Entry::Missing) {
        // Nothing may slip in between the look and the move.
        if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                        RENAME_NOREPLACE) == 0)
            return true;
        // EINVAL or ENOSYS means the flag or the call is not supported here; only those fall
        // through to the plain rename below.
        if (errno != EINVAL && errno != ENOSYS) {
            setError(error, QStringLiteral("\"%1\" cannot be renamed to \"%2\" (%3)")
                                .arg(from, to, errnoText()));
            return false;
        }
    } else if (there != Entry::Regular || !mayReplaceRegular) {
        setError(error, QStringLiteral("\"%1\" is in the way").arg(to));
        return false;
    }
    // Reached for a missing target whose no-replace rename was unsupported, or for a regular
    // target the caller allows to be replaced.
    if (::rename(native(from).constData(), native(to).constData()) != 0) {
        setError(
            error,
            QStringLiteral("\"%1\" cannot be renamed to \"%2\" (%3)").arg(from, to, errnoText()));
        return false;
    }
    return true;
}

bool OwnedFile::removeIfSame(const QString& path, const Identity& recorded) {
    // False both when the file is no longer the recorded one and when unlink fails.
    return isSame(path, recorded) && ::unlink(native(path).constData()) == 0;
}

bool OwnedFile::removeRegular(const QString& path) {
    // A link at the name is Other to entry, so it stays in place.
    return entry(path) == Entry::Regular && ::unlink(native(path).constData()) == 0;
}

bool OwnedFile::removeWorkFolder(const QString& path) {
    // A link to a folder reports as Other here, so it is neither removed nor descended into.
    if (entry(path) != Entry::Folder)
        return false;
    // QDir removes links inside as links and never descends into them.
    return QDir(path).removeRecursively();
}
