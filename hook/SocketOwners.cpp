#include "SocketOwners.h"

#include "ProcessSockets.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace capture {

namespace {

// The kernel reports uid 0 for these: they keep no owner.
constexpr std::uint8_t StateTimeWait = 6;    // TCP_TIME_WAIT
constexpr std::uint8_t StateNewSynRecv = 12; // TCP_NEW_SYN_RECV, a request not yet accepted
// A lookup without an established match falls back to a listener on the port, bound to the
// address or to any: the owner of a server on that port, not of the connection.
constexpr std::uint8_t StateListen = 10; // TCP_LISTEN
// The kernel answers while we send; this only guards against a reply that never comes.
constexpr int ReplyTimeoutMs = 1000;
// Replies of earlier questions that timed out are skipped; never more than this many reads.
constexpr int MaxReads = 8;

// The kernel names an IPv6 socket's IPv4 peer by its IPv4-mapped address.
bool SameAddress(std::uint8_t family, const std::uint8_t* address, std::uint8_t answerFamily,
                 const __be32* answer) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, answer, sizeof bytes);
    if (family == 6)
        return answerFamily == AF_INET6 && std::memcmp(bytes, address, 16) == 0;
    if (answerFamily == AF_INET)
        return std::memcmp(bytes, address, 4) == 0;
    static const std::uint8_t Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return answerFamily == AF_INET6 && std::memcmp(bytes, Mapped, sizeof Mapped) == 0 &&
           std::memcmp(bytes + 12, address, 4) == 0;
}

bool IsZero(const std::uint8_t* address, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (address[i] != 0)
            return false;
    }
    return true;
}

} // namespace

SocketOwners::SocketOwners() {
    m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (m_fd < 0)
        return;
    timeval timeout{ReplyTimeoutMs / 1000, (ReplyTimeoutMs % 1000) * 1000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

SocketOwners::~SocketOwners() {
    if (m_fd >= 0)
        close(m_fd);
}

std::optional<uid_t> SocketOwners::ownerOf(std::uint8_t family, const std::uint8_t* local,
                                           std::uint16_t localPort, const std::uint8_t* remote,
                                           std::uint16_t remotePort) {
    const std::optional<Socket> socket = socketOf(family, local, localPort, remote, remotePort);
    return socket ? std::optional<uid_t>(socket->owner) : std::nullopt;
}

std::optional<SocketOwners::Socket>
SocketOwners::socketOf(std::uint8_t family, const std::uint8_t* local, std::uint16_t localPort,
                       const std::uint8_t* remote, std::uint16_t remotePort) {
    if (m_fd < 0 || (family != 4 && family != 6))
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    const std::uint32_t sequence = ++m_sequence;
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    inet_diag_req_v2& request = message.request;
    request.sdiag_family = family == 4 ? AF_INET : AF_INET6;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    const std::size_t size = family == 4 ? 4 : 16;
    request.id.idiag_sport = htons(localPort);
    request.id.idiag_dport = htons(remotePort);
    std::memcpy(request.id.idiag_src, local, size);
    std::memcpy(request.id.idiag_dst, remote, size);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(m_fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    for (int reads = 0; reads < MaxReads; ++reads) {
        const ssize_t received = recv(m_fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return std::nullopt;
        int length = int(received);
        for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, length);
             reply = NLMSG_NEXT(reply, length)) {
            if (reply->nlmsg_seq != sequence)
                continue;
            if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt; // NLMSG_ERROR: ENOENT when no socket matches
            const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            if (answer->idiag_state == StateTimeWait || answer->idiag_state == StateNewSynRecv ||
                answer->idiag_state == StateListen)
                return std::nullopt;
            // No process holds it any more (closed, or a lingering remnant that names uid 0 for
            // everyone): whose it was no longer counts.
            if (answer->idiag_inode == 0)
                return std::nullopt;
            const inet_diag_sockid& id = answer->id;
            if (id.idiag_sport != request.id.idiag_sport ||
                id.idiag_dport != request.id.idiag_dport ||
                !SameAddress(family, local, answer->idiag_family, id.idiag_src) ||
                !SameAddress(family, remote, answer->idiag_family, id.idiag_dst))
                return std::nullopt;
            return Socket{uid_t(answer->idiag_uid), answer->idiag_inode};
        }
    }
    return std::nullopt;
}

bool SocketOwners::belongsTo(const Endpoints& connection, uid_t user, ProcessSockets* excluded) {
    const std::size_t size = connection.family == 4 ? 4 : 16;
    // A listening or unconnected end never names a connection.
    if (IsZero(connection.a, size) || IsZero(connection.b, size))
        return false;
    const std::optional<Socket> a =
        socketOf(connection.family, connection.a, connection.portA, connection.b, connection.portB);
    if (a && a->owner == user && !excluded)
        return true;
    const std::optional<Socket> b =
        socketOf(connection.family, connection.b, connection.portB, connection.a, connection.portA);
    if (excluded && excluded->holds(a ? a->inode : 0, b ? b->inode : 0))
        return false;
    return (a && a->owner == user) || (b && b->owner == user);
}

} // namespace capture
