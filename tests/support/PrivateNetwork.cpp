/*
 * Moves the process into its own network namespace and brings up its loopback. Root unshares only
 * the network namespace. Any other user also creates a user namespace and maps its own uid and gid
 * to root inside it. An ioctl on a datagram socket then sets IFF_UP on "lo". Each failure comes
 * back as text naming the step and errno.
 */
#include "support/PrivateNetwork.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PrivateNetwork {

namespace {

bool writeFile(const char* path, const QByteArray& text) {
    QFile file(QString::fromLatin1(path));
    // Succeeds only when the file opens and the whole text is written.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString errorText(const char* what) {
    // Reads errno, so it must be called right after the failing call, before anything else can
    // change errno.
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(strerror(errno));
}

} // namespace

QString enter() {
    // Entered once per process: a test's own call after the start-up one keeps its network.
    static bool entered = false;
    if (entered)
        return QString();
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            return errorText("unshare(CLONE_NEWNET)");
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return errorText("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        // An unprivileged process must deny setgroups before Linux accepts its gid_map. Each map
        // holds one id, so uid 1000 writes "0 1000 1": root inside is uid 1000 outside.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return errorText("mapping the user into its namespace");
    }
    // A new namespace's loopback interface starts down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errorText("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first and IFF_UP is ORed in, so lo's other flags are kept.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    const QString failure = up ? QString() : errorText("bringing lo up");
    ::close(fd);
    // Set only when lo came up, so after a failure a later call tries the whole sequence again.
    entered = up;
    return failure;
}

} // namespace PrivateNetwork
