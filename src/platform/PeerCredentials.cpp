/*
 * Asks the Linux kernel about local sockets. SO_PEERCRED gives the user id of a connected peer,
 * which is compared with getuid so that only the same user or the superuser is accepted. A
 * non-blocking connect tells, without waiting, whether anything listens at a socket path.
 */
#include "platform/PeerCredentials.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SystemIntegration {

qint64 peerUserId(qintptr socketDescriptor) {
    if (socketDescriptor < 0)
        return -1;
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    // The length check rejects a short answer, so a partly filled ucred is never read.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return -1;
    // A socket that never had a peer reports the "overflow" id rather than failing.
    if (credentials.pid == 0 && credentials.uid == uid_t(-1))
        return -1;
    return qint64(credentials.uid);
}

qint64 ownUserId() {
    return qint64(::getuid());
}

bool isTrustedPeer(qintptr socketDescriptor) {
    const qint64 peer = peerUserId(socketDescriptor);
    // Id 0 is the superuser; a failed lookup gives -1 and is refused.
    return peer >= 0 && (peer == ownUserId() || peer == 0);
}

SocketListener probeLocalSocket(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep a zero byte after the name, so a name that would fill it is refused;
    // zero-initialising the struct supplies that byte.
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path)
        return SocketListener::Unknown;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketListener::Unknown;
    // A local connect completes or fails at once; a full queue says EAGAIN instead of waiting.
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    if (result == 0)
        return SocketListener::Accepting;
    switch (error) {
    case EAGAIN:
    case EINPROGRESS:
        return SocketListener::Accepting;
    case ECONNREFUSED:
        return SocketListener::Refused;
    case ENOENT:
        return SocketListener::Absent;
    default:
        return SocketListener::Unknown;
    }
}

} // namespace SystemIntegration
