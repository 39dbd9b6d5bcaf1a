#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class UpdateTransfer;

// Asks the update server whether another version exists, and downloads its installer.
//
// The version file is read only from an https:// address with the certificate checked, and the
// installer only from an https:// address: anything else is refused with a reason. Any version
// text other than the running one is new, a lower one included. The installer is never run
// here; downloadFinished() only tells whether its SHA-256 matches the one the version file
// gave. The reads, the writes and the checksum run in the transfer thread (UpdateTransfer):
// every request is answered by a queued signal after the call returns.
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
    bool isChecking() const { return m_checking; }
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
    void onChecked(quint64 ticket, const QByteArray& versionFile);
    // Ends the current check with checkFailed() unless ticket is an earlier one's.
    void failCheck(quint64 ticket, const QString& reason);
    // Whether a download report with ticket belongs to the current download.
    bool isCurrentDownload(quint64 ticket) const;

    // Lives in the transfer thread.
    UpdateTransfer* m_transfer;
    QString m_runningVersion;
    Info m_info;
    // Count checks and downloads, so that a report told later belongs to the one that caused it.
    quint64 m_checkTicket = 0;
    quint64 m_downloadTicket = 0;
    bool m_checking = false;
    bool m_downloading = false;
};
