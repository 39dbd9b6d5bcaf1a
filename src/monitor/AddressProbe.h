#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Asks a server about one address the user gave: the answer's length, type and proposed file
// name, read from its headers; the body is never read. Unlike the size probes of the traffic's
// candidates, a failure is reported, since the user waits for an answer. Each probe reports
// exactly once. Its owner runs it in the transfer thread and hears from it by queued signals.
class AddressProbe : public QObject {
    Q_OBJECT
public:
    // An address that does not answer in this time has failed.
    static constexpr int TimeoutMs = 30000;

    explicit AddressProbe(QObject* parent = nullptr);

    void probe(const QString& address);

signals:
    // size is -1 when the server told none; contentType is lower-cased without parameters.
    void answered(const QString& address, qint64 size, const QString& contentType,
                  const QString& fileName);
    void failed(const QString& address, const QString& reason);

private:
    void send(const QNetworkRequest& request);
    void headersArrived();
    void readFinished();

    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
    QString m_address;
    bool m_reported = false;
};
