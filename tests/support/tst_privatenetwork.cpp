#include "support/PrivateNetwork.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

ino_t networkOf(pid_t pid) {
    struct stat info {};
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/ns/net";
    return ::stat(path.constData(), &info) == 0 ? info.st_ino : 0;
}

// Whether this machine lets a process of this user have a network of its own: tried in a
// child, so that this process stays where it is.
bool namespacesAllowed() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(PrivateNetwork::enter().isEmpty() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

// A test that serves on loopback runs in a network of its own from the start, with a working
// loopback: nobody else's requests reach its servers.
class tst_PrivateNetwork : public QObject {
    Q_OBJECT
private slots:
    void servingTestsHaveTheirOwnNetwork() {
        const ino_t parent = networkOf(::getppid());
        if (parent == 0 || !namespacesAllowed())
            QSKIP("no network namespaces here");
        QVERIFY(networkOf(::getpid()) != 0);
        QVERIFY(networkOf(::getpid()) != parent);

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY(server.hasPendingConnections());
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    }
};

QTEST_GUILESS_MAIN(tst_PrivateNetwork)
#include "tst_privatenetwork.moc"
