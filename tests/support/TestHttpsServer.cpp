/*
 * Serves HTTPS for tests with certificates made at listen time. openssl runs in a temporary folder
 * and makes a CA, then a server certificate signed by it; the certificate and key become the
 * QSslServer's configuration. Each connection gets its own buffer. Once the headers are complete,
 * answer() reads the request line, picks the route, writes the head with Connection: close and
 * hands the body to sendBody(). sendBody() writes one piece per timer shot and disconnects after
 * the last piece.
 */
#include "support/TestHttpsServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace {

// Runs openssl in folder with its output merged, waiting up to 30 s. A timeout, a crash or a
// nonzero exit logs the arguments and output and returns false.
bool runOpenssl(const QString& folder, const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(arguments.join(u' ')), p.readAll().constData());
        return false;
    }
    return true;
}

// Only 200 and 404 get their own phrase; every other status gets the same generic word.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

TestHttpsServer::TestHttpsServer(QObject* parent) : QObject(parent) {
    // QSslServer hands out a connection only after its handshake, so each socket here is already
    // encrypted. The loop drains every connection that is queued.
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* tcp = m_server.nextPendingConnection()) {
            auto* socket = qobject_cast<QSslSocket*>(tcp);
            // Parented to the server so that open sockets go with it; deleteLater frees a socket
            // as soon as it disconnects.
            socket->setParent(this);
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            onEncrypted(socket);
        }
    });
}

TestHttpsServer::~TestHttpsServer() = default;

bool TestHttpsServer::makeCertificates() {
    const QString dir = m_dir.path();
    QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
              "extendedKeyUsage=serverAuth\n");
    ext.close();
    // Each key is a new P-256 EC key written without a passphrase (-nodes), so QSslKey can read it
    // below.
    const QStringList key = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // A self-signed CA certificate that is valid for two days.
    if (!runOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
                             QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                         QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                         QStringLiteral("-days"), QStringLiteral("2"),
                                         QStringLiteral("-subj"),
                                         QStringLiteral("/CN=Tessaly Test CA")}))
        return false;
    if (!runOpenssl(dir, QStringList{QStringLiteral("req")} + key +
                             QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                         QStringLiteral("-out"), QStringLiteral("server.csr"),
                                         QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}))
        return false;
    // The CA signs the request with the extensions above; -CAcreateserial writes the serial file
    // that signing needs.
    if (!runOpenssl(dir,
                    {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                     QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                     QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                     QStringLiteral("-extfile"), QStringLiteral("server.ext")}))
        return false;
    // The folder form wants the certificate under its subject hash.
    QDir().mkpath(caFolder());
    // openssl rehash adds the subject-hash link next to the copied CA file in caFolder().
    if (!QFile::copy(caFile(), caFolder() + QStringLiteral("/ca.pem")) ||
        !runOpenssl(dir, {QStringLiteral("rehash"), caFolder()}))
        return false;

    QFile certFile(m_dir.filePath(QStringLiteral("server.pem")));
    QFile keyFile(m_dir.filePath(QStringLiteral("server.key")));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    // QSsl::Ec matches the EC key made above; a wrong algorithm would leave the key null.
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(config);
    // The configuration is already set on the server, but a null certificate or key still makes
    // listen() fail.
    return !config.localCertificate().isNull() && !config.privateKey().isNull();
}

bool TestHttpsServer::listen() {
    // Checked in order: the temporary folder, then the certificates, then binding port 0 so the
    // system picks a free port.
    return m_dir.isValid() && makeCertificates() && m_server.listen(QHostAddress::LocalHost, 0);
}

QString TestHttpsServer::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path);
}

void TestHttpsServer::trustTestCa() const {
    qputenv("SSL_CERT_FILE", caFile().toLocal8Bit());
    qputenv("SSL_CERT_DIR", caFolder().toLocal8Bit());
    // Qt 6.4 looks only in the system's certificate folders, whatever the environment says.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Adds the CA to this process's default configuration, which TLS sockets created afterwards
    // start from.
    config.addCaCertificates(caFile());
    QSslConfiguration::setDefaultConfiguration(config);
}

void TestHttpsServer::setRoute(const QString& path, const Response& response) {
    // insert replaces any earlier route of the same path.
    m_routes.insert(path, response);
}

void TestHttpsServer::setRoute(const QString& path, const QByteArray& body, int status) {
    Response r;
    r.status = status;
    r.body = body;
    setRoute(path, r);
}

void TestHttpsServer::onEncrypted(QSslSocket* socket) {
    // One buffer per socket, deleted when the socket is destroyed.
    auto* buffer = new QByteArray;
    connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Waits for the blank line that ends the headers; request bodies are not read.
        if (!buffer->contains("\r\n\r\n") || buffer->isEmpty())
            return;
        const QByteArray request = *buffer;
        buffer->clear();
        answer(socket, request);
    });
}

void TestHttpsServer::answer(QSslSocket* socket, const QByteArray& request) {
    // The target is the second space-separated token of the request line. A line with fewer tokens
    // gives an empty path, which gets 404.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    QString path = line.size() > 1 ? QString::fromLatin1(line.at(1)) : QString();
    // indexOf gives -1 when there is no '?', and left(-1) keeps the whole string. For example,
    // "/a?x=1" becomes "/a" and "/a" stays "/a".
    path = path.left(path.indexOf(u'?'));
    m_requested.append(path);
    Response r;
    r.status = 404;
    r.body = "not found";
    // Only a GET of a known path uses its route; any other method or path gets 404 with "not
    // found".
    if (line.value(0) == "GET" && m_routes.contains(path))
        r = m_routes.value(path);
    socket->write("HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) +
                  "\r\nContent-Length: " + QByteArray::number(r.body.size()) +
                  (r.location.isEmpty() ? QByteArray() : "\r\nLocation: " + r.location) +
                  "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
    sendBody(socket, r.body, 0, r);
}

void TestHttpsServer::sendBody(QSslSocket* socket, const QByteArray& body, qint64 offset,
                               const Response& r) {
    // qMax(1, ...) keeps a chunkSize of zero or less moving forward. For a 150000-byte body in
    // 65536-byte pieces, the writes start at 0, 65536 and 131072; the offset then reaches 196608,
    // at least the size, so the socket is closed. An empty body closes at once.
    const qint64 piece = qMax(1, r.chunkSize);
    socket->write(body.mid(offset, piece));
    offset += piece;
    if (offset >= body.size()) {
        // disconnectFromHost closes only after the pending bytes are written.
        socket->disconnectFromHost();
        return;
    }
    // The socket may be deleted after a disconnect before the timer fires; the QPointer then reads
    // null and the chain stops.
    QPointer<QSslSocket> guard(socket);
    QTimer::singleShot(r.chunkDelayMs, this, [this, guard, body, offset, r] {
        if (guard)
            sendBody(guard, body, offset, r);
    });
}
