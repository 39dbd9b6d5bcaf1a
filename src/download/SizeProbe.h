#pragma once

#include "download/RequestPolicy.h"

#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Asks a server how large the file at one candidate address is: reads only until the answer's
// header block is in, never its body, and stores nothing. The request goes by the request
// policy of the headers the candidate was captured with. Meant to live in the transfer thread:
// its owner calls probe() there and hears back through queued signals.
//
// probe() returns at once; each probe ends with exactly one answered() or failed(), both with
// the probe's address. A new probe ends the running one without a word.
class SizeProbe : public QObject {
    Q_OBJECT
public:
    explicit SizeProbe(QObject* parent = nullptr);
    ~SizeProbe() override;

    // An address with an RTMP play path is not read: its size is never known.
    void probe(const QString& url, const QString& rtmpPlayPath,
               const RequestHeaders& requestHeaders = {});

signals:
    // size is the length the server told, 0 when it told none, -1 for an RTMP stream; fileName
    // is what its Content-Disposition proposed ("" for none).
    void answered(const QString& url, qint64 size, const QString& fileName);
    // The address is refused, does not answer, or answers with an error.
    void failed(const QString& url);

private:
    // Sends the request; redirects go by m_policy.
    void send(const QNetworkRequest& request);
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    // Ends the running read without any signal.
    void stop();
    // Runs report from the event loop, unless another probe has started by then.
    void later(std::function<void()> report);

    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
    RequestPolicy m_policy;
    QString m_url;
    // Counts probes, so that a report told later belongs to the probe that caused it.
    quint64 m_serial = 0;
};
