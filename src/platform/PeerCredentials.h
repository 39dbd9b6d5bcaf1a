#pragma once

#include <QString>
#include <QtGlobal>

namespace SystemIntegration {

// The user id of the process at the other end of a connected local stream socket, as the
// kernel recorded it when the connection was made; -1 when it cannot be had.
qint64 peerUserId(qintptr socketDescriptor);
// The user id this process runs as.
qint64 ownUserId();
// True for a peer of this process's own user or of the superuser: the only writers the
// receiver takes texts from.
bool isTrustedPeer(qintptr socketDescriptor);

// Who is at the other end of a local socket path, told at once without waiting.
enum class SocketListener {
    Accepting, // a process accepts there (or its queue is full)
    Refused,   // a socket file nobody accepts on any more
    Absent,    // no socket at the path, or a link that leads nowhere
    Unknown,   // not ours to judge (no permission, not a socket, a path too long)
};
SocketListener probeLocalSocket(const QString& path);

} // namespace SystemIntegration
