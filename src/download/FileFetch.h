#pragma once

#include <QObject>
#include <QString>

class FileFetchWorker;

// Fetches one small file (an update notice, for example) to the disk without waiting for it:
// the reading and writing run in the transfer thread (see FileFetchWorker), never from a cache,
// http(s) only, redirects followed by the request policy. An earlier copy of the target
// survives a failure.
class FileFetch : public QObject {
    Q_OBJECT
public:
    // folder: where a fetch without a local name lands (the application folder, ending in "/").
    explicit FileFetch(const QString& folder, QObject* parent = nullptr);
    ~FileFetch() override;

    // Fetches url to localFileName, or to the folder + the part of url after its last "/" when
    // localFileName is empty. A fetch still running is aborted first. Every start is answered by
    // one finished(), in the order of the starts, never before start() returns.
    void start(const QString& url, const QString& localFileName = QString());
    bool isRunning() const { return m_running; }
    // Gives up the running fetch: the target stays as it was and finished("") follows.
    void abort();

    // The target path of a fetch: localFileName, or the folder + the part of url after its
    // last "/"; "" when that part names no file.
    QString targetPath(const QString& url, const QString& localFileName = QString()) const;

signals:
    // The local path of the complete file, or "" when the fetch failed.
    void finished(const QString& localPath);

private:
    // Lives in the transfer thread.
    FileFetchWorker* m_worker;
    // The ticket of the last start.
    quint64 m_ticket = 0;
    bool m_running = false;
    QString m_folder;
};
