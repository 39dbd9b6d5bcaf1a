#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSaveFile;

// Fetches one small file (an update notice, for example) to the disk without waiting for it:
// never from a cache, http(s) only, redirects followed by the request policy. The body goes to a
// temporary file that replaces the target only when all of it arrived, so an earlier copy survives
// a failure.
class FileFetch : public QObject {
    Q_OBJECT
public:
    // folder: where a fetch without a local name lands (the application folder, ending in "/").
    explicit FileFetch(const QString& folder, QObject* parent = nullptr);
    ~FileFetch() override;

    // Fetches url to localFileName, or to the folder + the part of url after its last "/" when
    // localFileName is empty. A fetch still running is aborted first. Every start
    // is answered by one finished(), never before start() returns.
    void start(const QString& url, const QString& localFileName = QString());
    bool isRunning() const { return m_reply != nullptr; }
    // Gives up the running fetch: the target stays as it was and finished("") follows.
    void abort();

    // The target path of a fetch: localFileName, or the folder + the part of url after its
    // last "/"; "" when that part names no file.
    QString targetPath(const QString& url, const QString& localFileName = QString()) const;

signals:
    // The local path of the complete file, or "" when the fetch failed.
    void finished(const QString& localPath);

private:
    // Sends request; each redirect hop is sent afresh by the request policy.
    void send(const QNetworkRequest& request);
    void store();
    void onReplyFinished();
    void report(const QString& localPath);
    void discard();

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
    std::unique_ptr<QSaveFile> m_file;
    QString m_target;
    qint64 m_received = 0;
    bool m_writeFailed = false;
    QString m_folder;
};
