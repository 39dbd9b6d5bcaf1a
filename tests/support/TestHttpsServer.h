#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslServer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QSslSocket;

// A small HTTPS server on 127.0.0.1 for tests, with a certificate from a test CA that openssl
// makes when the server listens. trustTestCa() makes this process trust it.
// Answers GET from a table of routes, one request per connection; an unknown path gets 404.
class TestHttpsServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        // Sent as a Location header when not empty (a redirect).
        QByteArray location;
        // The body goes out in pieces of this size with a pause between two, so that a client
        // sees its progress.
        int chunkSize = 64 * 1024;
        int chunkDelayMs = 0;
    };

    explicit TestHttpsServer(QObject* parent = nullptr);
    ~TestHttpsServer() override;

    // Makes the certificates and listens on 127.0.0.1 at a free port; false when either fails.
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // "https://127.0.0.1:<port>" followed by path (which starts with "/").
    QString url(const QString& path) const;
    // The test CA's certificate (PEM) and a folder holding it under its hash name.
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString caFolder() const { return m_dir.filePath(QStringLiteral("trusted")); }
    // Trusts the test CA: in this process's default TLS configuration, and for the children
    // it starts later through SSL_CERT_FILE and SSL_CERT_DIR. Call before the first TLS
    // connection of the process.
    void trustTestCa() const;

    void setRoute(const QString& path, const Response& response);
    void setRoute(const QString& path, const QByteArray& body, int status = 200);
    // Paths requested so far, in order.
    QStringList requestedPaths() const { return m_requested; }

private:
    bool makeCertificates();
    void onEncrypted(QSslSocket* socket);
    void answer(QSslSocket* socket, const QByteArray& request);
    void sendBody(QSslSocket* socket, const QByteArray& body, qint64 offset, const Response& r);

    QTemporaryDir m_dir;
    QSslServer m_server;
    QHash<QString, Response> m_routes;
    QStringList m_requested;
};
