#include "platform/InstanceChannel.h"

#include "platform/SystemIntegration.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>

namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kOpenRequest = QByteArrayLiteral("open ");
// A line longer than this is no request of ours: the connection is dropped.
constexpr qint64 kMaxLine = 64 * 1024;
// A running instance that does not take the request in this time is not waited for.
constexpr int kRequestTimeoutMs = 3000;
} // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

QString InstanceChannel::serverName() {
    return SystemIntegration::runtimeFolder() + QStringLiteral("/tessaly.socket");
}

QString InstanceChannel::webAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxLine / 2)
        return QString();
    // A control character inside is no slip of the hand; blanks and non-ASCII letters are
    // encoded below.
    for (const QChar c : trimmed) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    }
    const QUrl url(trimmed, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    // The encoded form holds no blank or line end, so it travels as one line.
    return QString::fromLatin1(url.toEncoded());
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
                    const QByteArray line = socket->readLine(kMaxLine + 1);
                    if (line == kShowRequest) {
                        emit activationRequested();
                    } else if (line.startsWith(kOpenRequest) && line.endsWith('\n')) {
                        const QString address = webAddress(
                            QString::fromLatin1(line.mid(kOpenRequest.size()).chopped(1)));
                        if (!address.isEmpty())
                            emit addressReceived(address);
                    }
                }
                if (socket->bytesAvailable() > kMaxLine)
                    socket->abort();
            });
        }
    });
    return m_server->listen(serverName());
}

void InstanceChannel::askRunningInstance(const QStringList& addresses) {
    QByteArray request;
    for (const QString& text : addresses) {
        const QString address = webAddress(text);
        if (!address.isEmpty())
            request += kOpenRequest + address.toLatin1() + '\n';
    }
    request += kShowRequest;
    auto* socket = new QLocalSocket(this);
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] { finish(false); });
    connect(socket, &QLocalSocket::connected, socket, [socket, request] {
        socket->write(request);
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
