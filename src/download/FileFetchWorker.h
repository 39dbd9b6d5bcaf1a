#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSaveFile;

// The part of FileFetch that reads and writes, in the transfer thread: never from a cache,
// http(s) only, redirects followed by the request policy. The body goes to a temporary file that
// replaces the target only when all of it arrived, so an earlier copy survives a failure.
// Each start() is answered by exactly one finished() with its ticket, an aborted one included.
class FileFetchWorker : public QObject {
    Q_OBJECT
public:
    explicit FileFetchWorker(QObject* parent = nullptr);
    ~FileFetchWorker() override;

    // Fetches url to target ("" when there is no target to fetch to). A fetch still running is
    // aborted first.
    void start(quint64 ticket, const QString& url, const QString& target);
    // Gives up the running fetch, if any: the target stays as it was and its finished() tells
    // "".
    void abort();

signals:
    // The local path of the complete file, or "" when the fetch failed or was aborted.
    void finished(quint64 ticket, const QString& localPath);

private:
    // Sends request; each redirect hop is sent afresh by the request policy.
    void send(const QNetworkRequest& request);
    void store();
    void onReplyFinished();
    void discard();

    QNetworkAccessManager* m_manager;
    QNetworkReply* m_reply = nullptr;
    std::unique_ptr<QSaveFile> m_file;
    QString m_target;
    quint64 m_ticket = 0;
    qint64 m_received = 0;
    bool m_writeFailed = false;
};
