#pragma once

#include "download/UpdateCheck.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class HttpEngine;
class QTemporaryDir;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The network and disk work of UpdateCheck, in the transfer thread: reads the version file and
// downloads, checks and moves the installer. Every request carries its owner's ticket, and is
// answered by exactly one of its end signals unless given up; the owner judges the rest.
class UpdateTransfer : public QObject {
    Q_OBJECT
public:
    // appFolder: the program's own folder, where no installer is ever saved.
    explicit UpdateTransfer(const QString& appFolder, QObject* parent = nullptr);
    ~UpdateTransfer() override;

    // Reads the version file at address (which UpdateCheck::refusalReason() lets through). A
    // check still running is given up without a signal.
    void check(quint64 ticket, const QString& address);
    // See UpdateCheck::download(). A download still running is given up without a signal.
    void download(quint64 ticket, const UpdateCheck::Info& info, const QString& fileName);
    // Stops a running download without a signal; the unfinished file is removed.
    void cancelDownload();

signals:
    void checked(quint64 ticket, const QByteArray& versionFile);
    void checkFailed(quint64 ticket, const QString& reason);

    void downloadProgress(quint64 ticket, int percent);
    void downloadFinished(quint64 ticket, UpdateCheck::Verification verification,
                          const QString& fileName);
    void downloadFailed(quint64 ticket, const QString& reason);

private:
    void sendCheck(const QNetworkRequest& request);
    void onCheckFinished();
    void onDownloadProgress(qint64 bytes);
    void onDownloadCompleted();
    void onDownloadFailed(const QString& reason);
    void failDownload(const QString& reason);

    QNetworkAccessManager* m_network;
    const QString m_appFolder;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_body;
    quint64 m_checkTicket = 0;

    HttpEngine* m_downloader;
    UpdateCheck::Info m_downloadInfo;
    QString m_fileName;
    quint64 m_downloadTicket = 0;
    bool m_downloading = false;
    // Where the installer is received until its checksum is known.
    std::unique_ptr<QTemporaryDir> m_work;
};
