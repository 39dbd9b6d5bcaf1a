#pragma once

#include "monitor/Offer.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class JobQueue;
class MediaOffers;
class OptionsStore;
class SkinnedComboBox;

// The new-download dialog: a form that shows one offered file (format, folder, name, size,
// "Download immediately") and, once accepted, hands the download to the queue and closes.
// Cancel, Escape and the close box refuse the offer, so that its address may be offered again.
class NewDownloadDialog : public QDialog {
    Q_OBJECT
public:
    // downloadFolder: where the folder box starts; folderHistory: its list.
    NewDownloadDialog(const Offer& offer, OptionsStore& options, JobQueue& queue,
                      MediaOffers& offers, const QString& downloadFolder,
                      const QStringList& folderHistory, QWidget* parent = nullptr);

    static const QString Caption;

    const Offer& offer() const { return m_offer; }

signals:
    // The folder list changed ("Clear", Browse): the next dialog starts from it.
    void folderHistoryChanged(const QStringList& history);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void startDownload();
    void refuse();
    void browse();
    void folderChanged();
    void formatChanged();

private:
    void buildControls();
    // A stream offers its qualities where a file shows its size, and its playing time.
    void showStreamChoice();
    void fillFormats();
    void showDiskSpace(const QString& path);
    // Hides the dialog and lets it go once control returns to the event loop.
    void finish();

    Offer m_offer;
    OptionsStore& m_options;
    JobQueue& m_queue;
    MediaOffers& m_offers;
    bool m_finished = false;

    QLabel* lblTitle;
    SkinnedComboBox* ComboConvertType;
    SkinnedComboBox* ComboTargetPath;
    QPushButton* BtnBrowse;
    QLineEdit* txtSaveName;
    QCheckBox* Check_downloadnow;
    QLabel* lblDownloadNow;
    QLabel* lblFileSize;
    QComboBox* comboQuality = nullptr;
    QLabel* lblDuration = nullptr;
    QLabel* lblDiskSpace;
    QPushButton* CmdStartDownload;
    QPushButton* CmdCancelDownload;
};
