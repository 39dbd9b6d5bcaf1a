#include "ui/NewDownloadDialog.h"
#include "platform/Application.h"

#include "app/Startup.h"
#include "convert/ConversionRun.h"
#include "convert/FormatProfiles.h"
#include "download/HttpDownloader.h"
#include "jobs/JobSlots.h"
#include "jobs/JobTexts.h"
#include "monitor/MediaNames.h"
#include "platform/FileNaming.h"
#include "platform/SystemIntegration.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/SkinnedComboBox.h"
#include "ui/WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

using namespace JobTexts;

const QString NewDownloadDialog::Caption = QStringLiteral("Creat New Download");

namespace {

const QString kDownloadSection = QStringLiteral("Download");
const QString kDownloadNowKey = QStringLiteral("Download immediately");
const QString kClear = QStringLiteral("Clear");

// A name the user typed or the address gave is a file name in the target folder, never a path
// and never a folder's own entry.
QString safeFileName(const QString& name) {
    const QString replaced = FileNaming::replaceIllegalFileChars(name);
    if (replaced == u"." || replaced == u"..")
        return QStringLiteral("_");
    return replaced;
}

} // namespace

NewDownloadDialog::NewDownloadDialog(QWidget* parent) : JobDialog(parent) {
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(454, 172);
    buildControls();
    Form_Load();
}

void NewDownloadDialog::buildControls() {
    lblTitle = new QLabel(this);
    lblTitle->setGeometry(0, 0, 454, 20);
    lblTitle->installEventFilter(this);

    auto label = [this](const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, this);
        l->setGeometry(x, y, w, 22);
        return l;
    };
    label(QStringLiteral("Format:"), 12, 22, 70);
    ComboConvertType = new SkinnedComboBox(this);
    ComboConvertType->setGeometry(84, 22, 358, 22);
    label(QStringLiteral("Save  to:"), 12, 50, 70);
    ComboTargetPath = new SkinnedComboBox(this);
    ComboTargetPath->setGeometry(84, 50, 286, 22);
    BtnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    BtnBrowse->setGeometry(376, 50, 66, 22);
    BtnBrowse->setAutoDefault(false);
    label(QStringLiteral("File name:"), 12, 78, 70);
    txtSaveName = new QLineEdit(QStringLiteral("(Use Default Name)"), this);
    txtSaveName->setGeometry(84, 78, 358, 22);
    txtSaveName->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid rgb(127, 157, 185); }"));
    Check_downloadnow = new QCheckBox(this);
    Check_downloadnow->setGeometry(12, 108, 18, 20);
    Check_downloadnow->setChecked(true);
    lblDownloadNow = label(QStringLiteral("Download immediately"), 32, 107, 140);
    lblDownloadNow->installEventFilter(this);
    lblFileSize = label(QStringLiteral("Size"), 176, 107, 120);
    lblDiskSpace = label(QStringLiteral("Diskspace"), 298, 107, 150);
    CmdStartDownload = new QPushButton(QStringLiteral("Download"), this);
    CmdStartDownload->setGeometry(286, 140, 76, 24);
    CmdStartDownload->setDefault(true);
    CmdCancelDownload = new QPushButton(QStringLiteral("Cancel"), this);
    CmdCancelDownload->setGeometry(366, 140, 76, 24);
    CmdCancelDownload->setAutoDefault(false);

    lblURL = new QLineEdit(this);
    lblURL->hide();
    Downloader2 = new HttpDownloader(this);
    tmrConvert = new QTimer(this);
    tmrConvert->setInterval(600);
    // Not a child: it may have to outlive the dialog while its conversion unwinds.
    AVCCTL1 = new ConversionRun();
    m_fileWait = new QTimer(this);
    m_fileWait->setInterval(100);

    connect(lblURL, &QLineEdit::textChanged, this, &NewDownloadDialog::lblURL_Change);
    connect(ComboTargetPath, &SkinnedComboBox::textChanged, this,
            &NewDownloadDialog::ComboTargetPath_Change);
    connect(ComboConvertType, &SkinnedComboBox::textChanged, this,
            &NewDownloadDialog::ComboConvertType_Change);
    connect(BtnBrowse, &QPushButton::clicked, this, &NewDownloadDialog::BtnBrowse_Click);
    connect(CmdStartDownload, &QPushButton::clicked, this,
            &NewDownloadDialog::CmdStartDownload_Click);
    connect(CmdCancelDownload, &QPushButton::clicked, this,
            &NewDownloadDialog::CmdCancelDownload_Click);
    connect(Downloader2, &HttpDownloader::progress, this,
            &NewDownloadDialog::Downloader2_DownloadProgress);
    connect(Downloader2, &HttpDownloader::completed, this,
            &NewDownloadDialog::Downloader2_DownloadComplete);
    connect(Downloader2, &HttpDownloader::cancelled, this,
            &NewDownloadDialog::Downloader2_DownloadCancelled);
    connect(Downloader2, &HttpDownloader::failed, this,
            &NewDownloadDialog::Downloader2_DownloadError);
    connect(tmrConvert, &QTimer::timeout, this, &NewDownloadDialog::tmrConvert_Timer);
    connect(AVCCTL1, &ConversionRun::progress, this, &NewDownloadDialog::AVCCTL1_Progress);
    connect(AVCCTL1, &ConversionRun::status, this, &NewDownloadDialog::AVCCTL1_Status);
    connect(m_fileWait, &QTimer::timeout, this, &NewDownloadDialog::checkSavedFile);
}

void NewDownloadDialog::Form_Load() {
    // 1
    WindowPlacement::centerForm(this);
    MainWindow* main = MainWindow::existing();
    // 2
    ComboTargetPath->setText(main ? main->DownloadPath : QString());
    // 3
    if (main) {
        for (int i = 0; i < main->ComboTargetPath->count(); ++i)
            ComboTargetPath->AddItem(main->ComboTargetPath->itemText(i));
    }
    // 4
    ComboConvertType->setText(ComboConvertType->itemText(0));
    InitialParam(false);
    // 5: without a stored choice the box keeps its designed tick.
    const QString stored =
        OptionsWindow::instance()->mINI.value(kDownloadSection, kDownloadNowKey).trimmed();
    if (!stored.isEmpty()) {
        bool number = false;
        const int value = stored.toInt(&number);
        Check_downloadnow->setChecked(number && value != 0);
    }
}

void NewDownloadDialog::InitialParam(bool IsAudio) {
    // Filling the list leaves the format text as it was.
    const QString keep = ComboConvertType->text();
    {
        const QSignalBlocker blocker(ComboConvertType);
        ComboConvertType->clear();
        for (const QString& caption :
             IsAudio ? FormatProfiles::AudioList() : FormatProfiles::FormatList())
            ComboConvertType->addItem(caption);
    }
    ComboConvertType->setText(keep);
}

void NewDownloadDialog::lblURL_Change() {
    if (IsResume || IsDownloading)
        return;
    const QString address = lblURL->text();
    // 1
    const QString tail = address.right(4).toLower();
    if (tail == u".mp3")
        InitialParam(true);
    if (tail == u".wma")
        InitialParam(true);
    // 2
    const QString name = MediaNames::fileNameFromUrl(address);
    QString saveName;
    QString extension;
    if (!name.isEmpty()) {
        // 3
        saveName = FileNaming::getNamePart(name.right(10));
        extension = FileNaming::getFileExtension(name);
        txtSaveName->setText(saveName);
        txtSaveName->setProperty("Tag", extension);
        if (!extension.isEmpty()) {
            const QString caption = NoConversionCaption(extension);
            ComboConvertType->setText(caption);
            ComboConvertType->AddItem(caption, 0);
        }
    } else {
        // 4
        saveName = TimeOfDayText(QTime::currentTime())
                       .remove(u':')
                       .remove(QStringLiteral(" AM"))
                       .remove(QStringLiteral(" PM"));
        extension = QStringLiteral("flv");
        txtSaveName->setText(saveName);
        txtSaveName->setProperty("Tag", extension);
        const QString caption = NoConversionCaption(extension);
        ComboConvertType->setText(caption);
        ComboConvertType->AddItem(caption, 0);
    }
    // 5
    txtSaveName->setText(FileNaming::getSiteName(address) + u'_' + saveName);
}

void NewDownloadDialog::showDiskSpace(const QString& path) {
    lblDiskSpace->setText(DiskSpaceText(SystemIntegration::getDiskFreeGB(path)));
}

void NewDownloadDialog::ComboTargetPath_Change() {
    const QString text = ComboTargetPath->text();
    if (text != kClear) {
        showDiskSpace(text);
        return;
    }
    const QString appFolder = Application::folder();
    showDiskSpace(appFolder);
    ComboTargetPath->Clear();
    const QString folder = FileNaming::normalizeFolderPath(appFolder + QStringLiteral("Download"));
    ComboTargetPath->AddItem(folder);
    ComboTargetPath->AddItem(kClear);
    if (MainWindow* main = MainWindow::existing()) {
        main->ComboTargetPath->clear();
        main->ComboTargetPath->addItems(ComboTargetPath->items());
    }
    ComboTargetPath->setText(ComboTargetPath->itemText(0));
}

void NewDownloadDialog::ComboConvertType_Change() {
    // A group separator names no format.
    if (ComboConvertType->text().contains(QLatin1String("----")))
        ComboConvertType->setText(ComboConvertType->itemText(0));
}

void NewDownloadDialog::BtnBrowse_Click() {
    const QString folder =
        FileDialogs::BrowseForFolder(this, QStringLiteral("Save to"), ComboTargetPath->text())
            .trimmed();
    if (folder.isEmpty()) {
        ComboTargetPath->setText(
            FileNaming::normalizeFolderPath(OptionsWindow::instance()->txtDownloadPath->text()));
        return;
    }
    const QString normalized = FileNaming::normalizeFolderPath(folder);
    ComboTargetPath->setText(normalized);
    ComboTargetPath->AddItem(normalized, 0);
    if (MainWindow* main = MainWindow::existing()) {
        main->ComboTargetPath->clear();
        main->ComboTargetPath->addItems(ComboTargetPath->items());
    }
}

void NewDownloadDialog::CmdCancelDownload_Click() {
    MainWindow* main = MainWindow::existing();
    if (main && !PopKey.isEmpty())
        main->PopURLS.Remove(PopKey);
    Unload();
}

void NewDownloadDialog::reject() {
    // Escape refuses the offer, as Cancel does.
    if (IsLoaded() && isVisible())
        CmdCancelDownload_Click();
}

void NewDownloadDialog::closeEvent(QCloseEvent* event) {
    // The close box refuses the offer like Cancel, so that the address can be offered again;
    // a hidden job host closed with the application ends its job.
    event->accept();
    CmdCancelDownload_Click();
}

bool NewDownloadDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == lblTitle) {
            if (windowHandle())
                windowHandle()->startSystemMove();
            return true;
        }
        if (watched == lblDownloadNow && Check_downloadnow->isEnabled()) {
            Check_downloadnow->toggle();
            return true;
        }
    }
    return JobDialog::eventFilter(watched, event);
}

void NewDownloadDialog::CmdStartDownload_Click() {
    MainWindow* main = MainWindow::existing();
    if (!main || !IsLoaded())
        return;
    // 1
    hide();
    // 2
    OptionsWindow* options = OptionsWindow::instance();
    options->mINI.setValue(kDownloadSection, kDownloadNowKey,
                           Check_downloadnow->isChecked() ? QStringLiteral("1")
                                                          : QStringLiteral("0"));
    // 3
    main->BtnDownload_Click();
    // 4
    if (!PopKey.isEmpty())
        main->PopURLS.Remove(PopKey);
    const QString address = lblURL->text();
    const QString tag = txtSaveName->property("Tag").toString();
    QTreeWidgetItem* row = nullptr;
    if (!IsResume) {
        // 5
        txtSaveName->setText(safeFileName(txtSaveName->text()));
        const QString folder = FileNaming::normalizeFolderPath(ComboTargetPath->text());
        if (QFileInfo::exists(folder + txtSaveName->text() + u'.' + tag) &&
            options->cboFileExistedAction->currentIndex() == 0) {
            txtSaveName->setText(
                FileNaming::getUniqueFileName(folder, txtSaveName->text(), tag, false));
        }
        // 6
        mSaveFolder = folder;
        mSaveFileName = txtSaveName->text() + u'.' + tag;
        FileKey = main->NewJobKey();
        row = main->AddJobRow(FileKey, mSaveFileName);
        const QString size = lblFileSize->text().remove(FileSizePrefix);
        row->setText(ColPath, mSaveFolder);
        row->setText(ColURL, address);
        row->setText(ColOrignalName, mSaveFileName);
        row->setText(ColConvertType, ComboConvertType->text());
        row->setText(ColSize, size);
        row->setText(ColActionType, ActionDownload);
        row->setText(ColSizeSave, size);
        row->setData(ColName, MainWindow::RtmpPlayPathRole, Downloader2->rtmpPlayPath());
        main->SelectLastRow();
        if (!Check_downloadnow->isChecked()) {
            row->setText(ColStatus, Cancelled);
            Unload();
            return;
        }
    } else {
        // 7
        row = main->FindRow(FileKey);
        if (!row) {
            // Deleted before the scheduler reached it.
            Unload();
            return;
        }
        row->setText(ColName, row->text(ColOrignalName));
        mSaveFolder = row->text(ColPath);
        mSaveFileName = row->text(ColOrignalName);
        row->setText(ColSize, row->text(ColSizeSave));
        MainWindow::SetRowToolTip(row, QString());
    }
    // 8
    main->ListItemClick(row);
    main->listviewDownload_Click();
    main->listviewDownload->setFocus();
    // 9
    if (!JobSlots::MayStart(main->ProcessCount(), main->AllowedProcess))
        Waitting = true;
    // 10
    if (Waitting) {
        main->SetRowText(FileKey, ColStatus, Pending);
        Unload();
    } else {
        main->TakeSlot(FileKey);
        main->SetRowText(FileKey, ColStatus, Connecting);
        // Registered before the engine starts: an RTMP transfer runs inside BeginDownload, and a
        // failure reported there must find this job to end it.
        main->RegisterJob(FileKey, this);
        m_transferRunning = true;
        mLastPercent = 0;
        Downloader2->start(address, mSaveFolder + mSaveFileName, Downloader2->rtmpPlayPath());
        if (!IsLoaded())
            return; // ended already; its end set the command states
    }
    // 11: a job the scheduler starts in the background leaves the commands of the row the
    // user has selected alone.
    if (main->SelectedRow() != main->FindRow(FileKey)) {
        main->ReSetBtnState();
        return;
    }
    main->SpeedBtnDelete->setEnabled(true);
    main->SpeedBtnStop->setEnabled(true);
    main->SpeedBtnStart->setEnabled(false);
}

void NewDownloadDialog::Downloader2_DownloadProgress(qint64 CurBytes) {
    if (!IsLoaded())
        return;
    IsDownloading = true;
    QString percent;
    if (Downloader2->isRtmp()) {
        percent = Unknown;
    } else {
        percent = PercentText(CurBytes, Downloader2->fileSize());
        if (percent.isEmpty())
            return; // no length known yet
    }
    const int number = PercentNumber(percent);
    if (!Downloader2->isRtmp() && number - mLastPercent <= 1)
        return;
    mLastPercent = number;
    MainWindow* main = MainWindow::existing();
    if (!main)
        return;
    main->SetRowText(FileKey, ColStatus, DownloadingText(percent));
    main->SetRowText(FileKey, ColSpeed, SpeedText(Downloader2->speed()));
    main->SetRowText(FileKey, ColCompleted, MegabytesText(double(CurBytes)));
}

QString NewDownloadDialog::downloadedSizeText() const {
    return MegabytesText(double(QFileInfo(Downloader2->fileName()).size()));
}

bool NewDownloadDialog::noConversionNeeded() const {
    return ComboConvertType->text().toLower().contains(Downloader2->fileName().right(3).toLower());
}

bool NewDownloadDialog::conversionAsked() const {
    return !ComboConvertType->text().contains(NoConversionPrefix);
}

void NewDownloadDialog::Downloader2_DownloadComplete(qint64 MaxBytes) {
    Q_UNUSED(MaxBytes)
    if (!IsLoaded())
        return;
    m_transferRunning = false;
    MainWindow* main = MainWindow::existing();
    QTreeWidgetItem* row = main ? main->FindRow(FileKey) : nullptr;
    if (!row) {
        // The row went while the transfer ran: nothing to show, the slot is still given back.
        IsDownloading = false;
        const QString key = FileKey;
        Unload();
        if (main && main->ReleaseSlot(key))
            main->DoNextJobSoon();
        return;
    }
    const QString name = row->text(ColName);
    if (!Downloader2->fileName().contains(name))
        return;
    IsDownloading = false;
    mSavedFilePath = mSaveFolder + name;
    if (noConversionNeeded()) {
        finishJob(true);
    } else if (conversionAsked()) {
        waitForSavedFile();
    } else {
        finishJob(false);
    }
}

void NewDownloadDialog::finishJob(bool resetButtons) {
    MainWindow* main = MainWindow::existing();
    const QString key = FileKey;
    Unload();
    if (!main)
        return;
    main->SetRowText(key, ColCompleted, downloadedSizeText());
    main->SetRowText(key, ColStatus, Finished);
    main->SetRowText(key, ColSpeed, NoSpeed);
    main->ReleaseSlot(key);
    main->DoNextJobSoon();
    if (resetButtons)
        main->ReSetBtnState();
}

void NewDownloadDialog::failJob(const QString& reason) {
    MainWindow* main = MainWindow::existing();
    const QString key = FileKey;
    m_transferRunning = false;
    IsDownloading = false;
    IsConvertting = false;
    m_fileWait->stop();
    tmrConvert->stop();
    Unload();
    if (!main)
        return;
    main->SetRowText(key, ColStatus, Cancelled);
    main->SetRowText(key, ColSpeed, NoSpeed);
    main->SetRowText(key, ColCompleted, downloadedSizeText());
    if (QTreeWidgetItem* row = main->FindRow(key))
        MainWindow::SetRowToolTip(row, reason);
    main->ReleaseSlot(key);
    main->DoNextJobSoon();
    main->ReSetBtnState();
}

void NewDownloadDialog::Downloader2_DownloadCancelled(qint64 CurBytes) {
    Q_UNUSED(CurBytes)
    if (!IsLoaded())
        return;
    m_transferRunning = false;
    MainWindow* main = MainWindow::existing();
    QTreeWidgetItem* row = main ? main->FindRow(FileKey) : nullptr;
    if (!row) {
        IsDownloading = false;
        Unload();
        return;
    }
    const QString name = row->text(ColName);
    if (!Downloader2->fileName().contains(name))
        return;
    IsDownloading = false;
    mSavedFilePath = mSaveFolder + name;
    // The command that cancelled writes the state, gives the slot back and starts the next job.
    if (noConversionNeeded() || !conversionAsked()) {
        main->SetRowText(FileKey, ColCompleted, downloadedSizeText());
        main->SetRowText(FileKey, ColSpeed, NoSpeed);
        Unload();
    } else if (!Downloader2->aborted()) {
        waitForSavedFile();
    }
}

void NewDownloadDialog::Downloader2_DownloadError(const QString& strError) {
    if (!IsLoaded())
        return;
    failJob(strError);
}

void NewDownloadDialog::waitForSavedFile() {
    m_fileWaitClock.start();
    m_fileWait->start();
    checkSavedFile();
}

void NewDownloadDialog::checkSavedFile() {
    if (!m_fileWait->isActive() || !IsLoaded())
        return;
    if (QFileInfo::exists(mSavedFilePath)) {
        m_fileWait->stop();
        tmrConvert->start();
        return;
    }
    if (m_fileWaitClock.elapsed() >= FileWaitMs) {
        failJob(QStringLiteral("The downloaded file \"%1\" did not appear within %2 seconds.")
                    .arg(mSavedFilePath)
                    .arg(FileWaitMs / 1000));
    }
}

bool NewDownloadDialog::conversionRunning() const {
    return IsConvertting || m_inConvert || m_fileWait->isActive() || tmrConvert->isActive();
}

NewDownloadDialog::~NewDownloadDialog() {
    if (m_inConvert)
        AVCCTL1->deleteLater(); // the conversion below still uses it
    else
        delete AVCCTL1;
}

bool NewDownloadDialog::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete && m_inConvert) {
        m_deleteAfterConvert = true;
        return true;
    }
    return JobDialog::event(event);
}

void NewDownloadDialog::ConvertFLVStop() {
    m_fileWait->stop();
    tmrConvert->stop();
    if (IsConvertting || m_inConvert) {
        m_conversionStopped = true;
        AVCCTL1->stop();
    }
    IsConvertting = false;
}

void NewDownloadDialog::tmrConvert_Timer() {
    tmrConvert->stop();
    if (!IsLoaded())
        return;
    MainWindow* main = MainWindow::existing();
    if (main)
        main->SetRowText(FileKey, ColSpeed, NoSpeed);
    m_conversionError.clear();
    m_conversionStopped = false;
    m_inConvert = true;
    // Returns when the conversion has ended; the converted file lands beside the download.
    AVCCTL1->start(ComboConvertType->text(), mSavedFilePath, mSaveFolder);
    m_inConvert = false;
    if (m_deleteAfterConvert) {
        deleteLater();
        return;
    }
    if (IsLoaded() && !m_conversionStopped)
        conversionEnded();
}

void NewDownloadDialog::AVCCTL1_Progress(qint32 GrossTime, qint32 CurrentTime) {
    if (!IsLoaded() || m_conversionStopped)
        return;
    IsDownloading = false;
    IsConvertting = true;
    MainWindow* main = MainWindow::existing();
    if (!main)
        return;
    main->SetRowText(FileKey, ColStatus, ConversionRun::convertingText(GrossTime, CurrentTime));
    const QTreeWidgetItem* row = main->FindRow(FileKey);
    if (row && !AVCCTL1->targetFileName().isEmpty() &&
        AVCCTL1->targetFileName() != row->text(ColName))
        main->SetRowText(FileKey, ColName, AVCCTL1->targetFileName());
}

void NewDownloadDialog::AVCCTL1_Status(const QString& StatusText) {
    if (!IsLoaded())
        return;
    if (StatusText == QLatin1String("Cancelled")) {
        // The Stop command gave the slot back; the dialog stays until its row goes.
        if (MainWindow* main = MainWindow::existing()) {
            main->SetRowText(FileKey, ColStatus, Cancelled);
            main->SetRowText(FileKey, ColSpeed, NoSpeed);
        }
    } else if (StatusText != QLatin1String("Done")) {
        m_conversionError = StatusText;
    }
    // "Done" is judged once the conversion has returned: a converter that failed reports it too.
}

void NewDownloadDialog::conversionEnded() {
    IsConvertting = false;
    if (!AVCCTL1->succeeded()) {
        // The original stays: it is all the user has.
        QString reason = m_conversionError;
        if (reason.isEmpty())
            reason = QStringLiteral("The conversion to \"%1\" failed; the downloaded file \"%2\" "
                                    "is kept.")
                         .arg(ComboConvertType->text(), mSavedFilePath);
        failJob(reason);
        return;
    }
    MainWindow* main = MainWindow::existing();
    const QString key = FileKey;
    const QString size = MegabytesText(double(QFileInfo(AVCCTL1->targetFile()).size()));
    if (OptionsWindow::instance()->chkDeleteOriginalFile->isChecked())
        QFile::remove(mSavedFilePath);
    Unload();
    if (!main)
        return;
    main->SetRowText(key, ColStatus, Finished);
    main->SetRowText(key, ColCompleted, size);
    main->SetRowText(key, ColSize, size);
    main->SetRowText(key, ColSpeed, NoSpeed);
    main->ReleaseSlot(key);
    main->DoNextJobSoon();
    main->ReSetBtnState();
}
