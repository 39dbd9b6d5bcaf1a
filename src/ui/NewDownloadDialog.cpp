/*
 * Shows one media offer as a fixed-size, always-on-top form and turns the user's choices into a
 * JobQueue download request. The constructor fills the folder, format, name and size from the
 * Offer; for streams it adds a quality list and a duration line. Download, Cancel, Escape and the
 * close button all end in finish. finish marks the dialog done, tells MediaOffers the offer's
 * address has no dialog open, hides the dialog and schedules its deletion. m_finished stops a
 * second exit from repeating that. Browsing and the Clear entry emit folderHistoryChanged with the
 * combo's entries, for the owner to keep.
 */
#include "ui/NewDownloadDialog.h"

#include "convert/FormatProfiles.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "monitor/MediaOffers.h"
#include "platform/Application.h"
#include "platform/FileNaming.h"
#include "platform/SystemIntegration.h"
#include "settings/OptionsStore.h"
#include "ui/FileDialogs.h"
#include "ui/SkinnedComboBox.h"
#include "ui/WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QWindow>

const QString NewDownloadDialog::Caption = QStringLiteral("Creat New Download");

namespace {

const QString kClear = QStringLiteral("Clear");

} // namespace

NewDownloadDialog::NewDownloadDialog(const Offer& offer, OptionsStore& options, JobQueue& queue,
                                     MediaOffers& offers, const QString& downloadFolder,
                                     const QStringList& folderHistory, QWidget* parent)
    : QDialog(parent), m_offer(offer), m_options(options), m_queue(queue), m_offers(offers) {
    setObjectName(QStringLiteral("NewDownloadDialog"));
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(454, 172);
    buildControls();

    WindowPlacement::centerForm(this);
    // The connections are made in buildControls, so setting the folder here can already run
    // folderChanged and show its free space.
    ComboTargetPath->setText(downloadFolder);
    for (const QString& folder : folderHistory)
        ComboTargetPath->addEntry(folder);
    // Formats are filled before the name, so the offer's own format is already chosen by the time
    // the name is set.
    fillFormats();
    txtSaveName->setText(m_offer.defaultName);
    lblFileSize->setText(JobTexts::fileSizeCaption(m_offer.size));
    if (m_offer.stream)
        showStreamChoice();
    // Replaces the checked state set in buildControls with the last saved choice.
    Check_downloadnow->setChecked(m_options.current().downloadNow());
}

void NewDownloadDialog::buildControls() {
    lblTitle = new QLabel(this);
    lblTitle->setGeometry(0, 0, 454, 20);
    // The title label is filtered so that a press on it moves the window; see eventFilter.
    lblTitle->installEventFilter(this);

    auto label = [this](const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, this);
        l->setGeometry(x, y, w, 22);
        return l;
    };
    label(QStringLiteral("Format:"), 12, 22, 70);
    ComboConvertType = new SkinnedComboBox(this);
    ComboConvertType->setObjectName(QStringLiteral("ComboConvertType"));
    ComboConvertType->setGeometry(84, 22, 358, 22);
    label(QStringLiteral("Save  to:"), 12, 50, 70);
    ComboTargetPath = new SkinnedComboBox(this);
    ComboTargetPath->setObjectName(QStringLiteral("ComboTargetPath"));
    ComboTargetPath->setGeometry(84, 50, 286, 22);
    BtnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    BtnBrowse->setObjectName(QStringLiteral("BtnBrowse"));
    BtnBrowse->setGeometry(376, 50, 66, 22);
    BtnBrowse->setAutoDefault(false);
    label(QStringLiteral("File name:"), 12, 78, 70);
    txtSaveName = new QLineEdit(QStringLiteral("(Use Default Name)"), this);
    txtSaveName->setObjectName(QStringLiteral("txtSaveName"));
    txtSaveName->setGeometry(84, 78, 358, 22);
    txtSaveName->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid rgb(127, 157, 185); }"));
    Check_downloadnow = new QCheckBox(this);
    Check_downloadnow->setObjectName(QStringLiteral("Check_downloadnow"));
    Check_downloadnow->setGeometry(12, 108, 18, 20);
    Check_downloadnow->setChecked(true);
    lblDownloadNow = label(QStringLiteral("Download immediately"), 32, 107, 140);
    // A press on this label toggles the checkbox; see eventFilter.
    lblDownloadNow->installEventFilter(this);
    lblFileSize = label(QStringLiteral("Size"), 176, 107, 120);
    lblFileSize->setObjectName(QStringLiteral("lblFileSize"));
    lblDiskSpace = label(QStringLiteral("Diskspace"), 298, 107, 150);
    lblDiskSpace->setObjectName(QStringLiteral("lblDiskSpace"));
    CmdStartDownload = new QPushButton(QStringLiteral("Download"), this);
    CmdStartDownload->setObjectName(QStringLiteral("CmdStartDownload"));
    CmdStartDownload->setGeometry(286, 140, 76, 24);
    // Download is the default button, and Browse and Cancel have auto-default off, so Enter means
    // Download.
    CmdStartDownload->setDefault(true);
    CmdCancelDownload = new QPushButton(QStringLiteral("Cancel"), this);
    CmdCancelDownload->setObjectName(QStringLiteral("CmdCancelDownload"));
    CmdCancelDownload->setGeometry(366, 140, 76, 24);
    CmdCancelDownload->setAutoDefault(false);

    connect(ComboTargetPath, &SkinnedComboBox::textChanged, this,
            &NewDownloadDialog::folderChanged);
    connect(ComboConvertType, &SkinnedComboBox::textChanged, this,
            &NewDownloadDialog::formatChanged);
    connect(BtnBrowse, &QPushButton::clicked, this, &NewDownloadDialog::browse);
    connect(CmdStartDownload, &QPushButton::clicked, this, &NewDownloadDialog::startDownload);
    connect(CmdCancelDownload, &QPushButton::clicked, this, &NewDownloadDialog::refuse);
}

void NewDownloadDialog::showStreamChoice() {
    // The quality list takes the size label's place, at the same geometry.
    lblFileSize->hide();
    comboQuality = new QComboBox(this);
    comboQuality->setObjectName(QStringLiteral("comboQuality"));
    comboQuality->setGeometry(176, 107, 120, 22);
    for (const StreamQuality& quality : m_offer.qualities)
        comboQuality->addItem(quality.label(), quality.bandwidth);
    // The qualities come best first.
    comboQuality->setCurrentIndex(0);
    comboQuality->show();
    // Rounded to the nearest second. Example: 3725.6 s becomes 3726, shown as "Duration 1:02:06".
    const int seconds = int(m_offer.duration + 0.5);
    // Hours are not padded, while minutes and seconds are padded to two digits. A live stream
    // shows "Live" instead.
    const QString time = m_offer.live ? QStringLiteral("Live")
                                      : QStringLiteral("Duration %1:%2:%3")
                                            .arg(seconds / 3600)
                                            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    lblDuration = new QLabel(time, this);
    lblDuration->setObjectName(QStringLiteral("lblDuration"));
    lblDuration->setGeometry(12, 140, 200, 22);
    lblDuration->show();
}

void NewDownloadDialog::fillFormats() {
    // An audio file is offered the audio formats only; either list is topped by the file's own
    // format, which is chosen.
    {
        const QSignalBlocker blocker(ComboConvertType);
        ComboConvertType->addItems(m_offer.audio ? FormatProfiles::audioList()
                                                 : FormatProfiles::formatList());
    }
    // With no extension there is no caption for the file's own format, and the box keeps its
    // state.
    if (m_offer.extension.isEmpty())
        return;
    const QString caption = JobTexts::noConversionCaption(m_offer.extension);
    ComboConvertType->setText(caption);
    // Added at index 0, which is the entry formatChanged falls back to.
    ComboConvertType->addEntry(caption, 0);
}

void NewDownloadDialog::showDiskSpace(const QString& path) {
    // The free space is read for whatever path is shown, and the result is formatted by JobTexts.
    lblDiskSpace->setText(JobTexts::diskSpaceText(SystemIntegration::getDiskFreeGB(path)));
}

void NewDownloadDialog::folderChanged() {
    const QString text = ComboTargetPath->text();
    // Any text except Clear only refreshes the free-space label and leaves the history alone.
    if (text != kClear) {
        showDiskSpace(text);
        return;
    }
    // "Clear" forgets the history: the application's own download folder is left.
    const QString appFolder = m_options.folder();
    showDiskSpace(appFolder);
    ComboTargetPath->clearEntries();
    ComboTargetPath->addEntry(
        FileNaming::normalizeFolderPath(appFolder + QStringLiteral("Download")));
    ComboTargetPath->addEntry(kClear);
    // Sent with Clear as the last item, the same shape as the history the constructor takes in.
    emit folderHistoryChanged(ComboTargetPath->items());
    // Selects the kept folder, so the box never ends on Clear.
    ComboTargetPath->setText(ComboTargetPath->itemText(0));
}

void NewDownloadDialog::formatChanged() {
    // A group separator names no format.
    if (ComboConvertType->text().contains(QLatin1String("----")))
        ComboConvertType->setText(ComboConvertType->itemText(0));
}

void NewDownloadDialog::browse() {
    const QString folder =
        FileDialogs::browseForFolder(this, QStringLiteral("Save to"), ComboTargetPath->text())
            .trimmed();
    // A cancelled or blank browse resets the folder to the options' download folder and adds
    // nothing to the history.
    if (folder.isEmpty()) {
        ComboTargetPath->setText(
            FileNaming::normalizeFolderPath(m_options.current().text(Options::DownloadFolder)));
        return;
    }
    const QString normalized = FileNaming::normalizeFolderPath(folder);
    ComboTargetPath->setText(normalized);
    // A browsed folder is added at index 0 of the history, and the new list is sent out.
    ComboTargetPath->addEntry(normalized, 0);
    emit folderHistoryChanged(ComboTargetPath->items());
}

void NewDownloadDialog::startDownload() {
    // Stops a second press once finish has already scheduled deletion.
    if (m_finished)
        return;
    hide();
    // The choice is the next dialog's default, whether or not the download runs now.
    m_options.saveOne(Options::DownloadNow, Check_downloadnow->isChecked() ? 1 : 0);
    JobQueue::DownloadRequest request;
    request.address = m_offer.address;
    request.rtmpPlayPath = m_offer.rtmpPlayPath;
    request.requestHeaders = m_offer.requestHeaders;
    // Normalised again, because the shown text need not have come through browse.
    request.folder = FileNaming::normalizeFolderPath(ComboTargetPath->text());
    request.baseName = txtSaveName->text();
    request.extension = m_offer.extension;
    // The format is the box's shown text, which may be the no-conversion caption.
    request.format = ComboConvertType->text();
    request.size = m_offer.size;
    request.startNow = Check_downloadnow->isChecked();
    if (m_offer.stream) {
        request.stream = true;
        // comboQuality exists only when showStreamChoice ran, and that happens under the same
        // m_offer.stream flag.
        request.streamBandwidth = comboQuality->currentData().toLongLong();
    }
    // finish runs before addDownload. The request is a local copy, and deleteLater keeps the
    // dialog's members valid until control returns to the event loop.
    finish();
    m_queue.addDownload(request);
}

void NewDownloadDialog::refuse() {
    if (m_finished)
        return;
    finish();
}

void NewDownloadDialog::finish() {
    m_finished = true;
    // Tells MediaOffers that no dialog is open any more for this offer's address.
    m_offers.setDialogOpen(m_offer.address, false);
    hide();
    // deleteLater rather than delete, since finish runs from inside this dialog's own slots and
    // event handlers.
    deleteLater();
}

void NewDownloadDialog::reject() {
    // Escape refuses the offer, as Cancel does.
    if (isVisible())
        refuse();
}

void NewDownloadDialog::closeEvent(QCloseEvent* event) {
    // The close is accepted and handled like Cancel. Once finish has run, refuse returns at once.
    event->accept();
    refuse();
}

bool NewDownloadDialog::eventFilter(QObject* watched, QEvent* event) {
    // Presses on the title label and on the download-now label are consumed here; every other
    // event goes on to QDialog.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == lblTitle) {
            // startSystemMove needs a native window. Without one, the press is still consumed but
            // the window does not move.
            if (windowHandle())
                windowHandle()->startSystemMove();
            return true;
        }
        // While the checkbox is disabled, a press on its label gets the default handling.
        if (watched == lblDownloadNow && Check_downloadnow->isEnabled()) {
            Check_downloadnow->toggle();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
