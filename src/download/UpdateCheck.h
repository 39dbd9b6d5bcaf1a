#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class HttpDownloader;
class QTemporaryDir;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Asks the update server whether another version exists, and downloads its installer.
//
// The version file is read only from an https:// address with the certificate checked, and the
// installer only from an https:// address: anything else is refused with a reason. Any version
// text other than the running one is new, a lower one included. The installer is never run
// here; downloadFinished() only tells whether its SHA-256 matches the one the version file
// gave. Every request is answered by a signal after the call returns.
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    // What the version file says.
    struct Info {
        QString version;
        QString downloadUrl;
        QString description;
        // Lower-case hex digits as written in the file; "" when the file gives none.
        QString sha256;
    };

    enum class Verification {
        Match,      // the installer's SHA-256 is the one announced
        Mismatch,   // it differs (or the announced one is no SHA-256 at all)
        NoChecksum, // the version file announced none
    };
    Q_ENUM(Verification)

    // The version file is never larger than this; a longer answer is cut off and refused.
    static constexpr qint64 MaxVersionFileSize = 64 * 1024;

    // appFolder: the application folder, into which no update is ever saved.
    explicit UpdateCheck(const QString& appFolder, QObject* parent = nullptr);
    ~UpdateCheck() override;

    // "" when address may be fetched, else why not.
    static QString refusalReason(const QString& address);
    // Reads the [Update] section of a version file's text. Section and key names match without
    // regard to case; the first section of a name counts.
    static Info parse(const QByteArray& text);
    // The file name an installer address proposes: the part after its last "/", behind a prefix
    // no program file has.
    static QString proposedFileName(const QString& downloadUrl);

    // Fetches the version file at address and compares its version with runningVersion. Ends
    // with exactly one of updateAvailable(), upToDate() or checkFailed(). A check still
    // running is given up without a signal.
    void check(const QString& address, const QString& runningVersion);
    bool isChecking() const { return m_reply != nullptr; }
    // What the last successful check read.
    Info info() const { return m_info; }

    // Downloads the installer of info into a private folder beside fileName, checks its SHA-256
    // and only then moves it to fileName (a mismatching one is removed). Never into the
    // application folder. Ends with exactly one of downloadFinished() or downloadFailed().
    void download(const Info& info, const QString& fileName);
    bool isDownloading() const { return m_downloading; }
    // Stops a running download without a signal; the unfinished file is removed.
    void cancelDownload();

signals:
    void updateAvailable(const UpdateCheck::Info& info);
    // The server names the running version.
    void upToDate();
    // The version file could not be read, or names no version.
    void checkFailed(const QString& reason);

    // Whole percent of the installer received so far, 0 to 100.
    void downloadProgress(int percent);
    void downloadFinished(UpdateCheck::Verification verification, const QString& fileName);
    void downloadFailed(const QString& reason);

private:
    void sendCheck(const QNetworkRequest& request);
    void onCheckFinished();
    void finishCheck();
    void onDownloadProgress(qint64 bytes);
    void onDownloadCompleted();
    void onDownloadFailed(const QString& reason);
    // Reports a download failure from the event loop.
    void failDownloadLater(const QString& reason);

    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_body;
    QString m_runningVersion;
    Info m_info;

    HttpDownloader* m_downloader;
    const QString m_appFolder;
    Info m_downloadInfo;
    QString m_fileName;
    bool m_downloading = false;
    // Where the installer is received until its checksum is known.
    std::unique_ptr<QTemporaryDir> m_work;
    // Counts downloads, so that a failure told later belongs to the one that caused it.
    quint64 m_downloadSerial = 0;
};
