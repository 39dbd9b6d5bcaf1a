#pragma once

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

} // namespace SystemIntegration
