#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <map>
#include <memory>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests. It runs in the thread's event loop (a nested
// loop, as in a blocking download, serves it too) and answers GET, HEAD and POST from a table of
// routes; an unknown path gets 404. Connections are kept alive unless a response or the client
// says otherwise. Bodies are sent in pieces, so large ones never sit in memory as a whole.
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // How the end of a body is made known.
    enum class Framing {
        ContentLength, // a Content-Length header
        Close,         // no length: the connection is closed after the body
        Chunked,       // Transfer-Encoding: chunked
    };

    struct Response {
        int status = 200;
        // Sent as given; a Content-Length here replaces the computed one (to announce a wrong
        // length, for example).
        Headers headers;
        // The body is the first of: bodyFile when not empty, generatedSize bytes of
        // generatedBytes() when not negative, else body.
        QByteArray body;
        QString bodyFile;
        qint64 generatedSize = -1;
        Framing framing = Framing::ContentLength;
        // Body bytes after which the connection is closed (a cut transfer); -1: none. Qt 6.4's
        // client may take a chunked body cut this way for a complete one (or wait for its
        // transfer timeout); with a Content-Length it reports the cut.
        qint64 cutAfter = -1;
        // Body bytes after which nothing more is sent while the connection stays open; -1: none.
        qint64 stallAfter = -1;
        // Milliseconds before the status line is sent; -1: the request is never answered.
        int delayMs = 0;
        // Size of each piece of the body, and the pause between two pieces (a slow server).
        int chunkSize = 64 * 1024;
        int chunkDelayMs = 0;
        // Serves "Range: bytes=FIRST-[LAST]" with 206 (416 past the end), unless If-Range names
        // another validator than etag or the Last-Modified header given; off: ranges are
        // ignored, the whole body is the answer.
        bool ranges = false;
        // Sent as ETag when not empty.
        QByteArray etag;
        // Tells generated bodies apart: another seed is another file of the same size.
        quint64 seed = 0;
        // Only the first cutTimes answers of this route are cut after cutAfter; -1: every one.
        int cutTimes = -1;
        // The range request of this number (0: the first) gets the whole body with 200; -1: none.
        int wholeAnswerTo = -1;
        // Answers after which the file is another one of the same size (seed + 1, ETag
        // changedEtag, Last-Modified changedLastModified when given); -1: it never changes.
        int changesAfter = -1;
        QByteArray changedEtag;
        QByteArray changedLastModified;
        // Ranges are served whatever If-Range names (a server that ignores it).
        bool ignoreIfRange = false;
        // The range request of this number (0: the first) is answered from shiftRangeBy bytes
        // further on than asked, with a Content-Range that says so; -1: none.
        int shiftRangeOf = -1;
        qint64 shiftRangeBy = 0;
    };

    struct Request {
        QByteArray method;
        QByteArray target; // as sent: path and query
        QByteArray version;
        Headers headers;
        QByteArray body;
        // Which connection it came on: the server's count of connections when it was accepted.
        int connection = 0;

        // The first header of that name (without regard to case), or "".
        QByteArray header(const QByteArray& name) const;
        // The target without its query.
        QString path() const;
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1 at a free port.
    bool listen();
    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    QString url(const QString& path) const;

    void setRoute(const QString& path, const Response& response);
    void setRoute(const QString& path, int status, const Headers& headers = {},
                  const QByteArray& body = {});
    // Answers path with status and a Location header.
    void setRedirect(const QString& path, const QString& location, int status = 302);
    void removeRoute(const QString& path);

    // Every complete request received, in order.
    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // Connections accepted so far.
    int connectionCount() const { return m_connectionCount; }
    // Closes every open connection at once (the server keeps listening).
    void dropConnections();

    // The deterministic bytes of a generated body, from offset on.
    static QByteArray generatedBytes(qint64 offset, qint64 size, quint64 seed = 0);

signals:
    void requestReceived(const QString& path);

private:
    struct Connection;

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void startResponse(Connection& connection, const Request& request);
    // Turns the whole body into the range the request asks for, where the route serves ranges.
    void answerRange(Connection& connection, const Request& request);
    void sendHead(QTcpSocket* socket);
    void pump(QTcpSocket* socket);
    void finishResponse(QTcpSocket* socket);
    Connection* find(QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QString, Response> m_routes;
    // Per route: range requests answered, and answers cut.
    QHash<QString, int> m_rangeRequests;
    QHash<QString, int> m_cuts;
    QHash<QString, int> m_answers;
    QList<Request> m_requests;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> m_connections;
    int m_connectionCount = 0;
};
