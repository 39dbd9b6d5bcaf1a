#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The receiving end of the capture source: writers (the capture helper, tessaly-send) hand
// it whole message texts over a local socket that only this user (and root) can use.
//
// A writer sends frames: the payload length as 4 bytes big-endian, one byte naming the box
// ('M' for txtMessage, 'C' for txtContentTypeReceiver), then the payload, one character per
// byte. Each frame raises one signal on this object's thread, in arrival order.
class MessageReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxTextLength = 1048576;
    static constexpr int HeaderLength = 5;
    static constexpr char BoxMessage = 'M';
    static constexpr char BoxContentType = 'C';

    explicit MessageReceiver(QObject* parent = nullptr);
    ~MessageReceiver() override;

    // Where the application's receiver listens; the name keeps the designed caption.
    static QString SocketPath();
    // One frame as a writer sends it; empty when the text is longer than MaxTextLength.
    static QByteArray Frame(char box, const QByteArray& text);

    // Starts listening at path (closing an earlier listener). A socket file left behind by a
    // process that no longer accepts is replaced; one that still accepts is left alone and
    // the call fails.
    bool Listen(const QString& path = SocketPath());
    bool isListening() const;
    QString listeningPath() const { return m_path; }

signals:
    void mOnPacket(const QString& cPacket);
    void mOnContentType(const QString& text);

private:
    // The frame being collected on one connection: never more than one.
    struct Pending {
        char header[HeaderLength];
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
