#pragma once

#include "ui/JobDialog.h"

#include <QElapsedTimer>

class ConversionRun;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SkinnedComboBox;

// The new-download dialog: offers one detected file (format, folder, name, size, "Download
// immediately") and, once accepted, hides itself and hosts that file's download job. The
// scheduler makes hidden instances of it to start a queued job or restart a stopped one.
class NewDownloadDialog : public JobDialog {
    Q_OBJECT
public:
    // Creating the dialog loads it.
    explicit NewDownloadDialog(QWidget* parent = nullptr);
    ~NewDownloadDialog() override;

    static const QString Caption;
    // How long a finished download may take to appear on disk before its conversion.
    static constexpr int FileWaitMs = 10000;

    QLabel* lblTitle;
    SkinnedComboBox* ComboConvertType;
    SkinnedComboBox* ComboTargetPath;
    QPushButton* BtnBrowse;
    // The name without extension; its "Tag" property holds the extension without dot.
    QLineEdit* txtSaveName;
    QCheckBox* Check_downloadnow;
    QLabel* lblDownloadNow;
    QLabel* lblFileSize;
    QLabel* lblDiskSpace;
    QPushButton* CmdStartDownload;
    QPushButton* CmdCancelDownload;
    // Hidden: receives the file's address; a change computes the defaults.
    QLineEdit* lblURL;
    HttpDownloader* Downloader2;
    QTimer* tmrConvert;
    ConversionRun* AVCCTL1;
    // This dialog's key in the main window's PopURLS while it is offered; empty for the
    // scheduler's instances.
    QString PopKey;

    HttpDownloader* engine() override { return Downloader2; }
    bool transferRunning() const override { return m_transferRunning; }
    bool conversionRunning() const override;
    void ConvertFLVStop() override;

    QString SaveFolder() const { return mSaveFolder; }
    QString SaveFileName() const { return mSaveFileName; }
    QString SavedFilePath() const { return mSavedFilePath; }

public slots:
    void CmdStartDownload_Click();
    void CmdCancelDownload_Click();
    void BtnBrowse_Click();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Holds back the deletion asked for while a conversion runs in a nested loop below this
    // dialog's own handler; it happens once the conversion has returned.
    bool event(QEvent* event) override;

private:
    void buildControls();
    void Form_Load();
    void InitialParam(bool IsAudio);
    void lblURL_Change();
    void ComboTargetPath_Change();
    void ComboConvertType_Change();
    void showDiskSpace(const QString& path);
    void Downloader2_DownloadProgress(qint64 CurBytes);
    void Downloader2_DownloadComplete(qint64 MaxBytes);
    void Downloader2_DownloadCancelled(qint64 CurBytes);
    void Downloader2_DownloadError(const QString& strError);
    void tmrConvert_Timer();
    void AVCCTL1_Progress(qint32 GrossTime, qint32 CurrentTime);
    void AVCCTL1_Status(const QString& StatusText);
    // The conversion has returned: a usable output finishes the job, anything else fails it.
    void conversionEnded();
    // The download needs no conversion: the row is finished and the slot given back.
    void finishJob(bool resetButtons);
    // The job ends without its file: the row shows "Cancelled!" with the reason as its tip.
    void failJob(const QString& reason);
    // Waits, without blocking, for mSavedFilePath before the conversion timer starts.
    void waitForSavedFile();
    void checkSavedFile();
    // The downloaded file's size in megabytes.
    QString downloadedSizeText() const;
    bool conversionAsked() const;
    bool noConversionNeeded() const;

    QString mSaveFolder;
    QString mSaveFileName;
    QString mSavedFilePath;
    int mLastPercent = 0;
    bool m_transferRunning = false;
    QTimer* m_fileWait;
    QElapsedTimer m_fileWaitClock;
    bool m_inConvert = false;
    bool m_deleteAfterConvert = false;
    bool m_conversionStopped = false;
    QString m_conversionError;
};
