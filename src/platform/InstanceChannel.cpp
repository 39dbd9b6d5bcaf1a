#include "platform/InstanceChannel.h"

#include "platform/SystemIntegration.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
// A running instance that does not take the request in this time is not waited for.
constexpr int kRequestTimeoutMs = 3000;
} // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

QString InstanceChannel::serverName() {
    return SystemIntegration::runtimeFolder() + QStringLiteral("/tessaly.socket");
}

bool InstanceChannel::listen() {
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The caller holds the single-instance lock: a socket left behind is a crashed run's.
    QLocalServer::removeServer(serverName());
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == kShowRequest)
                        emit activationRequested();
                }
            });
        }
    });
    return m_server->listen(serverName());
}

void InstanceChannel::askRunningInstance() {
    auto* socket = new QLocalSocket(this);
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] { finish(false); });
    connect(socket, &QLocalSocket::connected, socket, [socket] {
        socket->write(kShowRequest);
        socket->flush();
    });
    connect(socket, &QLocalSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            socket->disconnectFromServer();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this] { finish(true); });
    connect(socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError e) {
        // The server closing its end after the request is no failure.
        if (e != QLocalSocket::PeerClosedError)
            finish(false);
    });
    deadline->start(kRequestTimeoutMs);
    socket->connectToServer(serverName());
}

void InstanceChannel::finish(bool delivered) {
    if (m_finished)
        return;
    m_finished = true;
    emit finished(delivered);
}
