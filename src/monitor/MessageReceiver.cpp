#include "monitor/MessageReceiver.h"

#include "platform/PeerCredentials.h"
#include "platform/SystemIntegration.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace {

// How much Qt may hold unread per connection; our own buffer holds at most one frame more.
constexpr qint64 ReadBufferSize = 256 * 1024;
// A payload buffer larger than this is given back after its frame instead of being reused.
constexpr qsizetype KeptPayloadCapacity = 64 * 1024;
// A socket file that no process accepts on any more is removed; false when someone still
// accepts there (or it cannot be told).
bool removeStaleSocket(const QString& path) {
    switch (SystemIntegration::probeLocalSocket(path)) {
    case SystemIntegration::SocketListener::Refused:
        return QFile::remove(path);
    case SystemIntegration::SocketListener::Absent:
        // Gone meanwhile, or a link that leads nowhere.
        if (QFileInfo(path).isSymLink())
            return QFile::remove(path);
        return true;
    case SystemIntegration::SocketListener::Accepting:
    case SystemIntegration::SocketListener::Unknown:
        break;
    }
    return false;
}

bool isUserOnly(const QString& path) {
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther |
                                            QFileDevice::ExeOwner;
    const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
    return permissions.testFlag(QFileDevice::ReadOwner) &&
           permissions.testFlag(QFileDevice::WriteOwner) && !(permissions & others);
}

} // namespace

MessageReceiver::MessageReceiver(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setMaxPendingConnections(64);
    connect(m_server, &QLocalServer::newConnection, this, &MessageReceiver::acceptConnections);
}

MessageReceiver::~MessageReceiver() {
    // The connections die with the server; none may call back into a half-destroyed receiver.
    for (QLocalSocket* socket : m_pending.keys())
        socket->disconnect(this);
    m_pending.clear();
    m_unfinished.clear();
    m_pendingBytes = 0;
    m_server->close();
}

QString MessageReceiver::socketPath() {
    const QString folder = SystemIntegration::runtimeFolder();
    if (folder.isEmpty())
        return QString();
    return folder + u'/' + QLatin1String(ReceiverFrame::SocketName);
}

bool MessageReceiver::isListening() const {
    return m_server->isListening();
}

bool MessageReceiver::listen(const QString& path) {
    m_server->close();
    m_path.clear();
    if (path.isEmpty())
        return false;
    const QFileInfo existing(path);
    if ((existing.exists() || existing.isSymLink()) && !removeStaleSocket(path))
        return false;
    // No socket options: with them Qt binds under a temporary name and renames the socket
    // into place, which would silently replace a receiver that started meanwhile. A plain
    // bind fails on an existing file instead. The folder is private to the user, and the
    // mode is narrowed at once.
    if (!m_server->listen(path))
        return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!isUserOnly(path)) {
        m_server->close();
        return false;
    }
    m_path = path;
    return true;
}

void MessageReceiver::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!SystemIntegration::isTrustedPeer(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(ReadBufferSize);
        m_pending.insert(socket, Pending());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrames(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // Whatever complete frames are still buffered were sent before the close.
            readFrames(socket);
            forget(socket);
            socket->deleteLater();
        });
        // A quick writer may have sent (and gone) before the connection was taken.
        readFrames(socket);
    }
}

void MessageReceiver::readFrames(QLocalSocket* socket) {
    const QPointer<QLocalSocket> alive(socket);
    for (;;) {
        // Looked up afresh on every piece: a handler (a modal dialog's loop, say) may have seen
        // this connection read further, or closed, meanwhile, and making room closes others.
        auto found = m_pending.find(socket);
        if (found == m_pending.end())
            return;

        if (found->headerFill < ReceiverFrame::HeaderLength) {
            const qint64 available = socket->bytesAvailable();
            if (available <= 0)
                return;
            const qint64 wanted =
                qMin<qint64>(available, ReceiverFrame::HeaderLength - found->headerFill);
            if (!makeRoom(socket, wanted))
                return;
            found = m_pending.find(socket);
            Pending& pending = *found;
            const qint64 got = socket->read(pending.header + pending.headerFill, wanted);
            if (got <= 0)
                return;
            pending.headerFill += int(got);
            account(socket, pending, got);
            if (pending.headerFill < ReceiverFrame::HeaderLength)
                continue;
            if (ReceiverFrame::payloadLength(pending.header) < 0) {
                drop(socket);
                return;
            }
        }

        const Pending& pending = *m_pending.find(socket);
        const qsizetype length = qsizetype(ReceiverFrame::payloadLength(pending.header));
        const qsizetype fill = pending.payload.size();
        if (fill < length) {
            const qint64 available = socket->bytesAvailable();
            if (available <= 0)
                return;
            const qint64 wanted = qMin<qint64>(available, length - fill);
            if (!makeRoom(socket, wanted))
                return;
            Pending& room = *m_pending.find(socket);
            // Grown as bytes come, so that memory follows what writers actually sent.
            room.payload.resize(fill + qsizetype(wanted));
            const qint64 got = socket->read(room.payload.data() + fill, wanted);
            room.payload.resize(fill + qsizetype(qMax<qint64>(got, 0)));
            if (got <= 0)
                return;
            account(socket, room, got);
            if (room.payload.size() < length)
                continue;
        }

        Pending& done = *m_pending.find(socket);
        const bool contentType = done.header[4] == ReceiverFrame::BoxContentType;
        const QString text = QString::fromLatin1(done.payload.constData(), length);
        finishFrame(done);

        if (contentType)
            emit contentTypeReceived(text);
        else
            emit headerTextReceived(text);
        if (!alive)
            return;
    }
}

// Counts bytes just read into the connection's unfinished frame; its first byte dates it.
void MessageReceiver::account(QLocalSocket* socket, Pending& pending, qint64 bytes) {
    if (pending.begun == 0) {
        pending.begun = ++m_frameCounter;
        m_unfinished.insert(pending.begun, socket);
    }
    m_pendingBytes += bytes;
}

void MessageReceiver::finishFrame(Pending& pending) {
    if (pending.begun != 0)
        m_unfinished.remove(pending.begun);
    m_pendingBytes -= pending.headerFill + pending.payload.size();
    pending.begun = 0;
    pending.headerFill = 0;
    if (pending.payload.capacity() > KeptPayloadCapacity)
        pending.payload = QByteArray();
    else
        pending.payload.resize(0);
}

// Closes the connections with the earliest begun unfinished frames until `bytes` more fit;
// false when that closed `socket` itself.
bool MessageReceiver::makeRoom(QLocalSocket* socket, qint64 bytes) {
    while (m_pendingBytes + bytes > MaxPendingBytes && !m_unfinished.isEmpty()) {
        QLocalSocket* const earliest = m_unfinished.first();
        drop(earliest);
        if (earliest == socket)
            return false;
    }
    return true;
}

void MessageReceiver::forget(QLocalSocket* socket) {
    const auto found = m_pending.find(socket);
    if (found == m_pending.end())
        return;
    finishFrame(*found);
    m_pending.erase(found);
}

void MessageReceiver::drop(QLocalSocket* socket) {
    forget(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
