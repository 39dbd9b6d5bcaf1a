#include "platform/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace SystemIntegration {

qint64 peerUserId(qintptr socketDescriptor) {
    if (socketDescriptor < 0)
        return -1;
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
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
    return peer >= 0 && (peer == ownUserId() || peer == 0);
}

} // namespace SystemIntegration
