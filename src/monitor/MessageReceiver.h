#pragma once

#include "protocol/ReceiverFrame.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The receiving end of the capture source: writers (the capture helper, tessaly-send) hand
// it whole message texts over a local socket that only this user (and root) can use.
//
// Writers send frames (ReceiverFrame.h). Each frame raises one signal on this object's thread,
// in arrival order.
//
// The bytes of unfinished frames, over all connections, never exceed MaxPendingBytes: a byte
// that would go beyond closes the connection whose unfinished frame began earliest (then the
// next, as needed). Complete frames are delivered as they complete, so none is lost that way.
class MessageReceiver : public QObject {
    Q_OBJECT
public:
    explicit MessageReceiver(QObject* parent = nullptr);
    ~MessageReceiver() override;

    // Where the application's receiver listens: the user's runtime folder; "" without one.
    static QString socketPath();

    // Starts listening at path (closing an earlier listener). A socket file left behind by a
    // process that no longer accepts is replaced; one that still accepts is left alone and
    // the call fails.
    bool listen(const QString& path = socketPath());
    bool isListening() const;
    QString listeningPath() const { return m_path; }

    // Bytes held for frames not yet complete, over all connections.
    qint64 pendingBytes() const { return m_pendingBytes; }
    static constexpr qint64 MaxPendingBytes = 16 * 1024 * 1024;

signals:
    // A text for the message box.
    void headerTextReceived(const QString& text);
    // A text for the content-type receiver: a URL, CR LF, a content type.
    void contentTypeReceived(const QString& text);

private:
    // The frame being collected on one connection: never more than one.
    struct Pending {
        char header[ReceiverFrame::HeaderLength];
        int headerFill = 0;
        QByteArray payload;
        // When the frame's first byte came, in receiver order; 0 before it.
        quint64 begun = 0;
    };

    void acceptConnections();
    void readFrames(QLocalSocket* socket);
    void drop(QLocalSocket* socket);
    void forget(QLocalSocket* socket);
    bool makeRoom(QLocalSocket* socket, qint64 bytes);
    void account(QLocalSocket* socket, Pending& pending, qint64 bytes);
    void finishFrame(Pending& pending);

    QLocalServer* m_server;
    QHash<QLocalSocket*, Pending> m_pending;
    // The connections with an unfinished frame, the earliest begun first.
    QMap<quint64, QLocalSocket*> m_unfinished;
    quint64 m_frameCounter = 0;
    qint64 m_pendingBytes = 0;
    QString m_path;
};
