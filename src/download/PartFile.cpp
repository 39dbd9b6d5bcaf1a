/*
 * Wraps a QFile around a descriptor from OwnedFile, and writes with pwrite at absolute offsets,
 * not through QFile's position or buffer. open must succeed before reset, writeAt or close; each
 * failing call stores its reason for errorString.
 */
#include "download/PartFile.h"

#include "platform/OwnedFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool PartFile::open(const QString& path, bool truncate) {
    m_file.setFileName(path);
    // A link at the name is never written through.
    const int fd = OwnedFile::openForWriting(path, truncate, &m_error);
    if (fd < 0)
        return false;
    // QFile owns the descriptor only once its open succeeds, so a failed open closes it here.
    if (!m_file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_error = QStringLiteral("\"%1\" cannot be created (%2)").arg(path, m_file.errorString());
        return false;
    }
    return true;
}

void PartFile::failedWriting(const QString& reason) {
    m_error = QStringLiteral("writing \"%1\" failed (%2)").arg(m_file.fileName(), reason);
}

bool PartFile::reset(qint64 length) {
    const int fd = m_file.handle();
    // Truncating to zero drops the old contents; the second call then extends the file with holes.
    if (::ftruncate(fd, 0) != 0 || (length > 0 && ::ftruncate(fd, length) != 0)) {
        failedWriting(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool PartFile::writeAt(qint64 offset, const char* data, qint64 size) {
    const int fd = m_file.handle();
    while (size > 0) {
        // pwrite may write less than asked or be interrupted: EINTR retries, a partial write
        // continues after what landed, and zero bytes written counts as a failure.
        const ssize_t count = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            failedWriting(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        data += count;
        offset += count;
        size -= count;
    }
    return true;
}

bool PartFile::close() {
    if (!m_file.isOpen())
        return true;
    m_file.close();
    // Errors that surface only on closing are reported as a failed write.
    if (m_file.error() != QFileDevice::NoError) {
        failedWriting(m_file.errorString());
        return false;
    }
    return true;
}
