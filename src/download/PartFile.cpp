#include "download/PartFile.h"

#include "platform/OwnedFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool PartFile::open(const QString& path, bool truncate) {
    mFile.setFileName(path);
    // A link at the name is never written through.
    const int fd = OwnedFile::openForWriting(path, truncate, &mError);
    if (fd < 0)
        return false;
    if (!mFile.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        mError = QStringLiteral("\"%1\" cannot be created (%2)").arg(path, mFile.errorString());
        return false;
    }
    return true;
}

void PartFile::failedWriting(const QString& reason) {
    mError = QStringLiteral("writing \"%1\" failed (%2)").arg(mFile.fileName(), reason);
}

bool PartFile::reset(qint64 length) {
    const int fd = mFile.handle();
    if (::ftruncate(fd, 0) != 0 || (length > 0 && ::ftruncate(fd, length) != 0)) {
        failedWriting(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool PartFile::writeAt(qint64 offset, const char* data, qint64 size) {
    const int fd = mFile.handle();
    while (size > 0) {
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
    if (!mFile.isOpen())
        return true;
    mFile.close();
    if (mFile.error() != QFileDevice::NoError) {
        failedWriting(mFile.errorString());
        return false;
    }
    return true;
}
