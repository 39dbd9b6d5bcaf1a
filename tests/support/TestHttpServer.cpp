/*
 * Serves scripted HTTP/1.1 answers on localhost. onReadyRead parses one request at a time per
 * socket. startResponse copies the route for the path, or a 404, and applies per-path counters for
 * cuts, content changes and ranges. sendHead writes the status line and headers, after an optional
 * delay. pump streams the body in pieces, bounded by the socket buffer, chunk size, cut and stall
 * points; bytesWritten and timers call it again. finishResponse ends chunked framing and then
 * either closes the connection or takes up a request that queued behind. Every request is kept in
 * m_requests.
 */
#include "support/TestHttpServer.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// A request head larger than this is refused (the connection is closed).
constexpr qsizetype MaxHeadSize = 64 * 1024;
// The body is produced only while less than this waits in the socket's buffer.
constexpr qint64 MaxBuffered = 256 * 1024;

// Codes not listed get "Status", so 418 goes out as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 416:
        return "Range Not Satisfiable";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Names compare without case, so a route's own "content-length" prevents a second, generated one.
bool hasHeader(const TestHttpServer::Headers& headers, const QByteArray& name) {
    return std::any_of(headers.cbegin(), headers.cend(), [&](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

// One per socket, owned by m_connections until the socket disconnects; it holds the answer under
// way and any unparsed input.
struct TestHttpServer::Connection {
    // Sequence number of the accepted connection, starting at 1, copied into each of its requests.
    int id = 0;
    QByteArray input;
    // A response is under way; further requests wait in input.
    bool busy = false;
    // A timer will continue the response.
    bool waiting = false;
    Response response;
    bool headOnly = false;
    bool closeAfter = false;
    std::unique_ptr<QFile> file;
    // Body bytes this answer sends: the whole body, or the range length for 206.
    qint64 total = 0;
    qint64 sent = 0;
    // Where in the whole body the answer starts (a range).
    qint64 offset = 0;
};

// The first header matching without case wins; an absent header gives empty bytes.
QByteArray TestHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Drops the query without decoding anything: "/a%20b?x=1" gives "/a%20b".
QString TestHttpServer::Request::path() const {
    const qsizetype query = target.indexOf('?');
    return QString::fromUtf8(query < 0 ? target : target.left(query));
}

TestHttpServer::TestHttpServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer() {
    // The sockets die with m_server, after the members they report to.
    for (const auto& entry : m_connections)
        entry.first->disconnect(this);
    m_connections.clear();
    m_server.close();
}

bool TestHttpServer::listen() {
    // Port 0 lets the system choose a free port; url() reports it.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 TestHttpServer::port() const {
    return m_server.serverPort();
}

QString TestHttpServer::url(const QString& path) const {
    // The path is appended as given, so it needs its leading '/'.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void TestHttpServer::setRoute(const QString& path, const Response& response) {
    // A replaced route also resets the range, cut and change counters for the path, so the new
    // answer counts from zero.
    m_routes.insert(path, response);
    m_rangeRequests.remove(path);
    m_cuts.remove(path);
    m_answers.remove(path);
}

void TestHttpServer::setRoute(const QString& path, int status, const Headers& headers,
                              const QByteArray& body) {
    Response response;
    response.status = status;
    response.headers = headers;
    response.body = body;
    setRoute(path, response);
}

void TestHttpServer::setRedirect(const QString& path, const QString& location, int status) {
    setRoute(path, status, {{"Location", location.toUtf8()}});
}

void TestHttpServer::removeRoute(const QString& path) {
    // The counters stay; only setRoute() resets them.
    m_routes.remove(path);
}

void TestHttpServer::dropConnections() {
    QList<QTcpSocket*> sockets;
    // Sockets are collected first, because abort() can emit disconnected, which erases from
    // m_connections during the loop; find() checks each one is still there.
    for (const auto& entry : m_connections)
        sockets.append(entry.first);
    for (QTcpSocket* socket : sockets) {
        if (find(socket))
            socket->abort();
    }
}

// Each byte depends only on its absolute position and the seed, so a range starting at 500 repeats
// bytes 500 onward of the whole body, and a new seed changes every byte.
QByteArray TestHttpServer::generatedBytes(qint64 offset, qint64 size, quint64 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // A hash of the position: a piece sent twice or out of place never matches.
        quint64 x = quint64(offset + i) + seed * 0x632BE59BD9B4E019ULL;
        x ^= x >> 7;
        x *= 0x9E3779B97F4A7C15ULL;
        bytes[i] = char(x >> 56);
    }
    return bytes;
}

TestHttpServer::Connection* TestHttpServer::find(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void TestHttpServer::onNewConnection() {
    // Takes every pending connection, not only the one this signal announced.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connectionCount;
        auto connection = std::make_unique<Connection>();
        connection->id = m_connectionCount;
        m_connections.emplace(socket, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.erase(socket);
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected would otherwise wait for more input.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void TestHttpServer::onReadyRead(QTcpSocket* socket) {
    Connection* connection = find(socket);
    if (!connection)
        return;
    // Input is kept even while busy, so a pipelined request waits here until finishResponse.
    connection->input += socket->readAll();
    if (connection->busy)
        return;

    const qsizetype headEnd = connection->input.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // No complete head yet; more than 64 KiB without one aborts the connection.
        if (connection->input.size() > MaxHeadSize)
            socket->abort();
        return;
    }

    Request request;
    // Splitting on '\n' and trimming accepts both CRLF and bare LF line ends.
    const QList<QByteArray> lines = connection->input.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    // Needs exactly three parts, as in "GET /x HTTP/1.1"; anything else aborts.
    if (requestLine.size() != 3) {
        socket->abort();
        return;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.version = requestLine[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append(
                {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // A missing or non-numeric Content-Length reads as 0, and a negative one is clamped to 0.
    const qint64 bodyLength = std::max<qint64>(0, request.header("Content-Length").toLongLong());
    // Waits for the whole body: a head ending at 100 with length 10 needs 114 bytes.
    if (connection->input.size() < headEnd + 4 + bodyLength)
        return;
    request.body = connection->input.mid(headEnd + 4, bodyLength);
    // Only this request's bytes are removed; a following request stays in input.
    connection->input.remove(0, headEnd + 4 + bodyLength);

    request.connection = connection->id;
    m_requests.append(request);
    startResponse(*connection, request);
    sendHead(socket);
    emit requestReceived(request.path());
}

void TestHttpServer::startResponse(Connection& connection, const Request& request) {
    // Every per-answer field is reset, since the Connection is reused for each request on the
    // socket.
    connection.busy = true;
    connection.waiting = false;
    connection.sent = 0;
    connection.offset = 0;
    Response notFound;
    notFound.status = 404;
    notFound.body = "Not found";
    const QString path = request.path();
    // A copy, so range statuses and added headers change only this answer, not the route.
    connection.response = m_routes.value(path, notFound);
    Response& response = connection.response;
    // With cutTimes 1, the first answer counts 0 >= 1, false, and is cut; the second counts 1 >= 1
    // and is sent whole. A negative cutTimes cuts every answer and never counts.
    if (response.cutAfter >= 0 && response.cutTimes >= 0 && m_cuts[path]++ >= response.cutTimes)
        response.cutAfter = -1;
    connection.headOnly = request.method == "HEAD";
    // The connection closes after this answer for Close framing, an HTTP/1.0 request or
    // "Connection: close".
    connection.closeAfter = response.framing == Framing::Close || request.version == "HTTP/1.0" ||
                            request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
    connection.file.reset();
    if (!response.bodyFile.isEmpty()) {
        connection.file = std::make_unique<QFile>(response.bodyFile);
        // A body file that cannot be opened gives an empty body.
        connection.total = connection.file->open(QIODevice::ReadOnly) ? connection.file->size() : 0;
    } else if (response.generatedSize >= 0) {
        connection.total = response.generatedSize;
    } else {
        connection.total = response.body.size();
    }
    // After changesAfter answers on this path, the seed, ETag and Last-Modified change. With
    // changesAfter 1, the first answer is the original and every later one is changed.
    if (response.changesAfter >= 0 && m_answers[path]++ >= response.changesAfter) {
        ++response.seed;
        response.etag = response.changedEtag;
        if (!response.changedLastModified.isEmpty()) {
            response.headers.removeIf([](const auto& header) {
                return header.first.compare("Last-Modified", Qt::CaseInsensitive) == 0;
            });
            response.headers.emplaceBack("Last-Modified", response.changedLastModified);
        }
    }
    // Appended after any change, so it carries the changed tag.
    if (!response.etag.isEmpty())
        response.headers.emplaceBack("ETag", response.etag);
    // Only 200 answers take part in ranges; other statuses ignore Range.
    if (response.ranges && response.status == 200)
        answerRange(connection, request);
}

void TestHttpServer::answerRange(Connection& connection, const Request& request) {
    Response& response = connection.response;
    // Ranges are advertised even when this request asks for none.
    response.headers.emplaceBack("Accept-Ranges", "bytes");
    const QByteArray range = request.header("Range").trimmed();
    if (!range.startsWith("bytes="))
        return;
    // Counts range requests per path from 0; the one whose number equals wholeAnswerTo gets the
    // whole body as 200.
    const int number = m_rangeRequests[request.path()]++;
    if (number == response.wholeAnswerTo)
        return;
    const QByteArray validator = request.header("If-Range");
    QByteArray lastModified;
    for (const auto& [name, value] : response.headers) {
        if (name.compare("Last-Modified", Qt::CaseInsensitive) == 0)
            lastModified = value;
    }
    // A non-empty If-Range matching neither the ETag nor Last-Modified exactly gets the whole
    // body, unless ignoreIfRange is set.
    if (!response.ignoreIfRange && !validator.isEmpty() && validator != response.etag &&
        validator != lastModified)
        return;
    // "bytes=100-199" gives "100" and "199". "bytes=-500" fails the number check, and a
    // multi-range such as "0-1,5-6" gives three parts; both get the whole body.
    const QList<QByteArray> bounds = range.mid(6).split('-');
    bool ok = bounds.size() == 2;
    qint64 first = ok ? bounds[0].toLongLong(&ok) : 0;
    if (!ok)
        return;
    const qint64 size = connection.total;
    if (number == response.shiftRangeOf)
        first = std::min(first + response.shiftRangeBy, size - 1);
    if (first >= size) {
        response.status = 416;
        response.headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
        connection.file.reset();
        connection.total = 0;
        return;
    }
    qint64 last = size - 1;
    // The end is capped at the last byte: size 1000 and "bytes=900-1999" give "bytes 900-999/1000"
    // and 100 bytes.
    if (!bounds[1].isEmpty())
        last = std::min(last, bounds[1].toLongLong());
    response.status = 206;
    const QByteArray contentRange = "bytes " + QByteArray::number(first) + '-' +
                                    QByteArray::number(last) + '/' + QByteArray::number(size);
    response.headers.emplaceBack("Content-Range", contentRange);
    connection.offset = first;
    connection.total = last - first + 1;
    // File bodies seek here; generated and in-memory bodies use offset in pump().
    if (connection.file)
        connection.file->seek(first);
}

void TestHttpServer::sendHead(QTcpSocket* socket) {
    Connection* connection = find(socket);
    if (!connection)
        return;
    const Response& response = connection->response;
    // A negative delay never sends the head, and the connection stays busy.
    if (response.delayMs < 0)
        return;
    // The first call schedules a second one and sets waiting so pump() stays idle. The timer's
    // context is the socket, so it is dropped if the socket goes.
    if (response.delayMs > 0 && !connection->waiting) {
        connection->waiting = true;
        QTimer::singleShot(response.delayMs, socket, [this, socket] { sendHead(socket); });
        return;
    }
    connection->waiting = false;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // The generated length is total, which is the range length for a 206 answer and is also sent
    // for HEAD.
    if (response.framing == Framing::ContentLength &&
        !hasHeader(response.headers, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(connection->total) + "\r\n";
    // Close framing sends neither length nor chunking; the body ends with the connection.
    if (response.framing == Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    if (connection->closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);

    if (connection->headOnly)
        finishResponse(socket);
    else
        pump(socket);
}

// Called after the head and on every bytesWritten. It stops once 256 KiB wait in the buffer, and
// the next bytesWritten continues.
void TestHttpServer::pump(QTcpSocket* socket) {
    Connection* connection = find(socket);
    if (!connection || !connection->busy || connection->waiting)
        return;
    const Response& response = connection->response;
    while (socket->bytesToWrite() < MaxBuffered) {
        if (connection->sent >= connection->total) {
            finishResponse(socket);
            return;
        }
        // sent counts from the start of this answer, including a range. disconnectFromHost()
        // closes only after the buffered bytes go out.
        if (response.cutAfter >= 0 && connection->sent >= response.cutAfter) {
            connection->busy = false;
            socket->disconnectFromHost(); // after the bytes already written
            return;
        }
        // A stalled answer stays busy; later calls return here again, so only the client or
        // dropConnections() ends it.
        if (response.stallAfter >= 0 && connection->sent >= response.stallAfter)
            return;

        // chunkSize 4096, total 10000, sent 8192, cutAfter 9000 gives min(4096, 1808, 808) = 808.
        qint64 size =
            std::min<qint64>(std::max(response.chunkSize, 1), connection->total - connection->sent);
        if (response.cutAfter >= 0)
            size = std::min(size, response.cutAfter - connection->sent);
        if (response.stallAfter >= 0)
            size = std::min(size, response.stallAfter - connection->sent);

        QByteArray piece;
        if (connection->file)
            piece = connection->file->read(size);
        else if (response.generatedSize >= 0)
            piece = generatedBytes(connection->offset + connection->sent, size, response.seed);
        else
            piece = response.body.mid(connection->offset + connection->sent, size);
        if (piece.isEmpty()) { // the file shrank or failed
            connection->busy = false;
            socket->abort();
            return;
        }

        if (response.framing == Framing::Chunked)
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            socket->write(piece);
        connection->sent += piece.size();

        // One piece per delay; waiting keeps bytesWritten calls out until the timer clears it.
        if (response.chunkDelayMs > 0 && connection->sent < connection->total) {
            connection->waiting = true;
            QTimer::singleShot(response.chunkDelayMs, socket, [this, socket] {
                if (Connection* c = find(socket)) {
                    c->waiting = false;
                    pump(socket);
                }
            });
            return;
        }
    }
}

void TestHttpServer::finishResponse(QTcpSocket* socket) {
    Connection* connection = find(socket);
    if (!connection)
        return;
    // The terminating chunk ends a chunked body; a HEAD answer had none.
    if (connection->response.framing == Framing::Chunked && !connection->headOnly)
        socket->write("0\r\n\r\n");
    connection->busy = false;
    connection->file.reset();
    // Closing here leaves any queued input unanswered.
    if (connection->closeAfter) {
        socket->disconnectFromHost();
        return;
    }
    // A request that arrived while this one was answered.
    if (!connection->input.isEmpty())
        QTimer::singleShot(0, socket, [this, socket] { onReadyRead(socket); });
}
