#include "ui/NewConvertDialog.h"

#include "convert/ConversionRun.h"
#include "jobs/JobSlots.h"
#include "jobs/JobTexts.h"
#include "platform/FileNaming.h"
#include "platform/SystemIntegration.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/SkinnedComboBox.h"
#include "ui/WindowPlacement.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <cmath>

using namespace JobTexts;

const QString NewConvertDialog::Caption = QStringLiteral("Creat New Convert");
const QString NewConvertDialog::InputFilter =
    QStringLiteral("ALL Files (*.flv *.f4v *.iflv *.wmv *.asf *.3gp *.3g2 *.mp4 *.m4v *.rm *.rmvb "
                   "*.mov *.avi *.mpg *.mpeg *.mp3 *.wma *.wav)");
const QString NewConvertDialog::CompanionPage = QStringLiteral("https://www.videolan.org/vlc/");

namespace {

const QString Preparing = QStringLiteral("Preparing...");

QString optionsDownloadFolder() {
    return FileNaming::normalizeFolderPath(OptionsWindow::instance()->txtDownloadPath->text());
}

} // namespace

NewConvertDialog::NewConvertDialog(QWidget* parent) : JobDialog(parent) {
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(454, 150);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    auto label = [this](const QString& text, int y) {
        auto* l = new QLabel(text, this);
        l->setGeometry(10, y, 70, 22);
    };
    label(QStringLiteral("Add File:"), 12);
    txtInputFile = new QLineEdit(this);
    txtInputFile->setReadOnly(true);
    txtInputFile->setGeometry(84, 12, 282, 22);
    Command_addfile = new QPushButton(QStringLiteral("Browse"), this);
    Command_addfile->setGeometry(372, 12, 72, 22);
    label(QStringLiteral("Format:"), 44);
    ComboConvertType = new SkinnedComboBox(this);
    ComboConvertType->setGeometry(84, 44, 360, 22);
    label(QStringLiteral("Save to:"), 76);
    txtOutputPath = new QLineEdit(this);
    txtOutputPath->setReadOnly(true);
    txtOutputPath->setGeometry(84, 76, 282, 22);
    BtnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    BtnBrowse->setGeometry(372, 76, 72, 22);
    btnLink = new QPushButton(QStringLiteral("Play the converted files with VLC"), this);
    btnLink->setFlat(true);
    btnLink->setGeometry(10, 114, 220, 24);
    btnConvert = new QPushButton(QStringLiteral("Convert"), this);
    btnConvert->setGeometry(290, 114, 74, 24);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(370, 114, 74, 24);
    for (QPushButton* b : {Command_addfile, BtnBrowse, btnLink, btnConvert, btnCancel})
        b->setAutoDefault(false);

    tmrConvert = new QTimer(this);
    tmrConvert->setInterval(100);
    // Not a child: it may have to outlive the dialog while its conversion unwinds.
    AVCCTL1 = new ConversionRun();

    connect(ComboConvertType, &SkinnedComboBox::textChanged, this,
            &NewConvertDialog::ComboConvertType_Change);
    connect(txtInputFile, &QLineEdit::textChanged, this, &NewConvertDialog::txtInputFile_Change);
    connect(txtOutputPath, &QLineEdit::textChanged, this, &NewConvertDialog::txtOutputPath_Change);
    connect(Command_addfile, &QPushButton::clicked, this, &NewConvertDialog::Command_addfile_Click);
    connect(BtnBrowse, &QPushButton::clicked, this, &NewConvertDialog::BtnBrowse_Click);
    connect(btnConvert, &QPushButton::clicked, this, &NewConvertDialog::btnConvert_Click);
    connect(btnCancel, &QPushButton::clicked, this, &NewConvertDialog::btnCancel_Click);
    connect(btnLink, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(CompanionPage)); });
    connect(tmrConvert, &QTimer::timeout, this, &NewConvertDialog::tmrConvert_Timer);
    connect(AVCCTL1, &ConversionRun::progress, this, &NewConvertDialog::AVCCTL1_Progress);
    connect(AVCCTL1, &ConversionRun::status, this, &NewConvertDialog::AVCCTL1_Status);
    Form_Load();
}

NewConvertDialog::~NewConvertDialog() {
    if (m_inConvert)
        AVCCTL1->deleteLater(); // the conversion below still uses it
    else
        delete AVCCTL1;
}

void NewConvertDialog::Form_Load() {
    WindowPlacement::centerForm(this);
    txtOutputPath->setText(optionsDownloadFolder());
    ComboConvertType->setText(ComboConvertType->itemText(0));
    ComboConvertType->clear();
    for (const QString& caption : FormatProfiles::FormatList())
        ComboConvertType->addItem(caption);
}

void NewConvertDialog::RestartRow(QTreeWidgetItem* item) {
    MainWindow* main = MainWindow::existing();
    auto* dialog = new NewConvertDialog(main);
    dialog->txtInputFile->setText(item->text(ColOrignalName));
    dialog->txtOutputPath->setText(item->text(ColPath));
    dialog->ComboConvertType->setText(item->text(ColConvertType));
    dialog->IsResume = true;
    dialog->FileKey = MainWindow::RowKey(item);
    dialog->btnConvert_Click();
}

void NewConvertDialog::ComboConvertType_Change() {
    // A group separator is no format.
    if (ComboConvertType->text().contains(QLatin1String("----")))
        ComboConvertType->setText(ComboConvertType->itemText(1));
}

void NewConvertDialog::txtInputFile_Change() {
    const QString ending = txtInputFile->text().right(4).toLower();
    if (ending == u".mp3" || ending == u".wma") {
        ComboConvertType->setText(ComboConvertType->itemText(0));
        ComboConvertType->clear();
        for (const QString& caption : FormatProfiles::AudioList())
            ComboConvertType->addItem(caption);
    }
    ComboConvertType->setText(ComboConvertType->itemText(0));
}

void NewConvertDialog::txtOutputPath_Change() {
    const QString normalised = FileNaming::normalizeFolderPath(txtOutputPath->text());
    if (normalised != txtOutputPath->text())
        txtOutputPath->setText(normalised);
}

void NewConvertDialog::Command_addfile_Click() {
    const QString chosen = FileDialogs::OpenFile(this, QStringLiteral("Add File"), InputFilter);
    if (!chosen.isEmpty())
        txtInputFile->setText(chosen);
}

void NewConvertDialog::BtnBrowse_Click() {
    const QString chosen =
        FileDialogs::BrowseForFolder(this, QStringLiteral("Save to"), txtOutputPath->text())
            .trimmed();
    txtOutputPath->setText(chosen.isEmpty() ? optionsDownloadFolder()
                                            : FileNaming::normalizeFolderPath(chosen));
}

void NewConvertDialog::btnCancel_Click() {
    if (!jobAlive())
        Unload();
}

void NewConvertDialog::reject() {
    if (isVisible())
        btnCancel_Click();
}

void NewConvertDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!jobAlive())
        Unload();
}

bool NewConvertDialog::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete && m_inConvert) {
        m_deleteAfterConvert = true;
        return true;
    }
    return JobDialog::event(event);
}

void NewConvertDialog::btnConvert_Click() {
    MainWindow* main = MainWindow::existing();
    if (!main || !IsLoaded())
        return;
    // 1
    main->BtnDownload_Click();
    // 2
    const QString input = txtInputFile->text().trimmed();
    if (input.isEmpty() || !QFileInfo(input).isFile())
        return;
    // 3: whole megabytes, halves to even.
    const double megabytes = std::nearbyint(double(QFileInfo(input).size()) / 1024 / 1024);
    const QString sizeText = MegabytesText(megabytes * 1024 * 1024);
    QTreeWidgetItem* row = nullptr;
    if (IsResume) {
        // 4
        row = main->FindRow(FileKey);
        if (!row) {
            Unload(); // deleted before the scheduler reached it
            return;
        }
        AVCCTL1->setTarget(row->text(ColPath) + row->text(ColName));
        row->setText(ColSize, row->text(ColSizeSave));
        const QString original = row->text(ColOrignalName);
        row->setText(ColName, original.mid(original.lastIndexOf(u'/') + 1));
        MainWindow::SetRowToolTip(row, QString());
        hide();
    } else {
        // 5: unique among the rows even within one second.
        FileKey = main->NewJobKey();
        if (!AVCCTL1->reserveTarget(ComboConvertType->text(), input, txtOutputPath->text()))
            return; // no format chosen
        row = main->AddJobRow(FileKey, AVCCTL1->targetFileName());
        row->setText(ColPath, txtOutputPath->text());
        row->setText(ColSize, sizeText);
        row->setText(ColOrignalName, input);
        row->setText(ColConvertType, ComboConvertType->text());
        row->setText(ColSpeed, NoSpeed);
        row->setText(ColURL, NoSpeed);
        row->setText(ColSizeSave, sizeText);
        row->setText(ColActionType, ActionConvert);
        main->SelectLastRow();
    }
    // 6
    main->ListItemClick(row);
    // 7
    if (JobSlots::MayStart(main->ProcessCount(), main->AllowedProcess)) {
        main->TakeSlot(FileKey);
        main->SetRowText(FileKey, ColStatus, Preparing);
        tmrConvert->start();
        hide();
        main->RegisterJob(FileKey, this);
    } else {
        Waitting = true;
        main->SetRowText(FileKey, ColStatus, Pending);
        Unload();
    }
    // 8: a job the scheduler starts in the background leaves the selected row's commands alone.
    if (main->SelectedRow() != main->FindRow(FileKey)) {
        main->ReSetBtnState();
        return;
    }
    main->SpeedBtnDelete->setEnabled(true);
    main->SpeedBtnStop->setEnabled(true);
    main->SpeedBtnStart->setEnabled(false);
}

bool NewConvertDialog::conversionRunning() const {
    return IsConvertting || m_inConvert || tmrConvert->isActive();
}

void NewConvertDialog::ConvertFLVStop() {
    m_stopped = true;
    tmrConvert->stop();
    IsConvertting = false;
    AVCCTL1->stop();
}

void NewConvertDialog::tmrConvert_Timer() {
    tmrConvert->stop();
    if (!IsLoaded())
        return;
    m_inConvert = true;
    AVCCTL1->start(ComboConvertType->text(), txtInputFile->text().trimmed(), txtOutputPath->text());
    m_inConvert = false;
    if (!m_stopped)
        conversionEnded();
    else
        Unload(); // the Stop command wrote the row and gave the slot back
    if (m_deleteAfterConvert)
        deleteLater();
}

void NewConvertDialog::AVCCTL1_Progress(qint32 GrossTime, qint32 CurrentTime) {
    if (m_stopped)
        return;
    IsConvertting = true;
    MainWindow* main = MainWindow::existing();
    if (!main || AVCCTL1->targetFileName().isEmpty())
        return;
    main->SetRowText(FileKey, ColName, AVCCTL1->targetFileName());
    main->SetRowText(FileKey, ColStatus, ConversionRun::convertingText(GrossTime, CurrentTime));
    main->SetRowText(FileKey, ColCompleted,
                     MegabytesText(double(QFileInfo(AVCCTL1->targetFile()).size())));
}

void NewConvertDialog::AVCCTL1_Status(const QString& StatusText) {
    if (StatusText == QLatin1String("Cancelled")) {
        if (MainWindow* main = MainWindow::existing()) {
            main->SetRowText(FileKey, ColStatus, Cancelled);
            main->SetRowText(FileKey, ColSpeed, NoSpeed);
        }
    } else if (StatusText != QLatin1String("Done")) {
        m_error = StatusText;
    }
    // "Done" is judged once the conversion has returned: a converter that failed reports it too.
}

void NewConvertDialog::conversionEnded() {
    IsConvertting = false;
    MainWindow* main = MainWindow::existing();
    const QString key = FileKey;
    const QString target = AVCCTL1->targetFile();
    const bool succeeded = AVCCTL1->succeeded();
    Unload();
    if (!main)
        return;
    if (succeeded) {
        const QString size = MegabytesText(double(QFileInfo(target).size()));
        main->SetRowText(key, ColStatus, Finished);
        main->SetRowText(key, ColCompleted, size);
        main->SetRowText(key, ColSize, size);
    } else {
        main->SetRowText(key, ColStatus, Cancelled);
        main->SetRowText(key, ColSpeed, NoSpeed);
        if (QTreeWidgetItem* row = main->FindRow(key))
            MainWindow::SetRowToolTip(row, m_error.isEmpty()
                                               ? QStringLiteral("The conversion to \"%1\" failed.")
                                                     .arg(ComboConvertType->text())
                                               : m_error);
    }
    main->ReleaseSlot(key);
    main->DoNextJobSoon();
    main->ReSetBtnState();
}
