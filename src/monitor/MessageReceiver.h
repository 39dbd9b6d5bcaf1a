#pragma once

#include "monitor/ReceiverFrame.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The receiving end of the capture source: writers (the capture helper, tessaly-send) hand
// it whole message texts over a local socket that only this user (and root) can use.
//
// Writers send frames (ReceiverFrame.h). Each frame raises one signal on this object's thread,
// in arrival order.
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

signals:
    // A text for the message box.
    void packetReceived(const QString& text);
    // A text for the content-type receiver: a URL, CR LF, a content type.
    void contentTypeReceived(const QString& text);

private:
    // The frame being collected on one connection: never more than one.
    struct Pending {
        char header[ReceiverFrame::HeaderLength];
        int headerFill = 0;
        QByteArray payload;
        qint64 payloadFill = 0;
    };

    void acceptConnections();
    void readFrames(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    QLocalServer* m_server;
    QHash<QLocalSocket*, Pending> m_pending;
    QString m_path;
};
