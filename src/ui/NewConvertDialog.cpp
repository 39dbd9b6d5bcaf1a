/*
 * Lays out a fixed-size convert form by absolute geometry and keeps its three fields consistent
 * through change handlers. Choosing an input reloads the format list if needed and picks its first
 * entry, and the output folder is kept normalised. A group separator picked as the format is
 * replaced by a real entry. Convert emits convertPressed, checks that the input is an existing
 * file and hands a ConversionRequest to the JobQueue. The dialog closes only when the queue
 * returns a non-empty result. The output folder starts as the current options' download folder,
 * which is also the fallback when browsing yields nothing.
 */
#include "ui/NewConvertDialog.h"

#include "convert/FormatProfiles.h"
#include "jobs/JobQueue.h"
#include "platform/FileNaming.h"
#include "platform/SystemIntegration.h"
#include "settings/OptionsStore.h"
#include "ui/FileDialogs.h"
#include "ui/SkinnedComboBox.h"
#include "ui/WindowPlacement.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>

const QString NewConvertDialog::Caption = QStringLiteral("Creat New Convert");
const QString NewConvertDialog::InputFilter =
    QStringLiteral("ALL Files (*.flv *.f4v *.iflv *.wmv *.asf *.3gp *.3g2 *.mp4 *.m4v *.rm *.rmvb "
                   "*.mov *.avi *.mpg *.mpeg *.mp3 *.wma *.wav)");
const QString NewConvertDialog::CompanionPage = QStringLiteral("https://www.videolan.org/vlc/");

NewConvertDialog::NewConvertDialog(JobQueue& queue, const OptionsStore& options,
                                   const QString& inputFile, QWidget* parent)
    : QDialog(parent), m_queue(queue), m_options(options) {
    setObjectName(QStringLiteral("NewConvertDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(454, 150);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    // Every label sits at x 10 with width 70, level with the field beside it.
    auto label = [this](const QString& text, int y) {
        auto* l = new QLabel(text, this);
        l->setGeometry(10, y, 70, 22);
    };
    // Takes the member pointer by reference so that the member itself is assigned. Auto-default is
    // off on every button, so none becomes the default that Enter presses.
    auto button = [this](QPushButton*& b, const char* text, const char* name, QRect geometry) {
        b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setAutoDefault(false);
    };
    label(QStringLiteral("Add File:"), 12);
    txtInputFile = new QLineEdit(this);
    txtInputFile->setObjectName(QStringLiteral("txtInputFile"));
    txtInputFile->setReadOnly(true);
    txtInputFile->setGeometry(84, 12, 282, 22);
    button(Command_addfile, "Browse", "Command_addfile", {372, 12, 72, 22});
    label(QStringLiteral("Format:"), 44);
    ComboConvertType = new SkinnedComboBox(this);
    ComboConvertType->setObjectName(QStringLiteral("ComboConvertType"));
    ComboConvertType->setGeometry(84, 44, 360, 22);
    label(QStringLiteral("Save to:"), 76);
    txtOutputPath = new QLineEdit(this);
    txtOutputPath->setObjectName(QStringLiteral("txtOutputPath"));
    txtOutputPath->setReadOnly(true);
    txtOutputPath->setGeometry(84, 76, 282, 22);
    button(BtnBrowse, "Browse", "BtnBrowse", {372, 76, 72, 22});
    button(btnLink, "Play the converted files with VLC", "btnLink", {10, 114, 220, 24});
    btnLink->setFlat(true);
    button(btnConvert, "Convert", "btnConvert", {290, 114, 74, 24});
    button(btnCancel, "Cancel", "btnCancel", {370, 114, 74, 24});

    connect(ComboConvertType, &SkinnedComboBox::textChanged, this,
            &NewConvertDialog::formatChanged);
    connect(txtInputFile, &QLineEdit::textChanged, this, &NewConvertDialog::inputFileChanged);
    connect(txtOutputPath, &QLineEdit::textChanged, this, &NewConvertDialog::outputFolderChanged);
    connect(Command_addfile, &QPushButton::clicked, this, &NewConvertDialog::addFile);
    connect(BtnBrowse, &QPushButton::clicked, this, &NewConvertDialog::browse);
    connect(btnConvert, &QPushButton::clicked, this, &NewConvertDialog::convert);
    connect(btnCancel, &QPushButton::clicked, this, &NewConvertDialog::close);
    // Opens the companion page through the desktop's URL handler; the dialog itself is left as it
    // is.
    connect(btnLink, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(CompanionPage)); });

    WindowPlacement::centerForm(this);
    // The connection is already in place, so this passes through outputFolderChanged, which leaves
    // an already normal path untouched.
    txtOutputPath->setText(optionsDownloadFolder());
    // The format stays unchosen until there is an input.
    {
        // Blocked so that filling the list does not run the format handling.
        const QSignalBlocker blocker(ComboConvertType);
        ComboConvertType->addItems(FormatProfiles::FormatList());
    }
    // Cleared after filling, so no format shows until an input selects one.
    ComboConvertType->setText(QString());
    // Goes through inputFileChanged by way of the connection, which selects the list's first
    // format.
    if (!inputFile.isEmpty())
        txtInputFile->setText(inputFile);
}

QString NewConvertDialog::optionsDownloadFolder() const {
    return FileNaming::normalizeFolderPath(m_options.current().text(Options::DownloadFolder));
}

// Unlike the download dialog, this falls back to the second entry, itemText(1), not the first.
void NewConvertDialog::formatChanged() {
    // A group separator is no format.
    if (ComboConvertType->text().contains(QLatin1String("----")))
        ComboConvertType->setText(ComboConvertType->itemText(1));
}

void NewConvertDialog::inputFileChanged() {
    // Only the last four characters are checked, lowered. "Song.MP3" gives ".mp3" and switches to
    // the audio list. "a.flac" gives "flac" and keeps the current list.
    const QString ending = txtInputFile->text().right(4).toLower();
    if (ending == u".mp3" || ending == u".wma") {
        // An audio input is offered the audio formats only, from then on.
        const QSignalBlocker blocker(ComboConvertType);
        // Cleared with signals blocked, so removing the old formats does not run formatChanged.
        ComboConvertType->Clear();
        ComboConvertType->addItems(FormatProfiles::AudioList());
    }
    // Runs for every input change, audio or not, and selects the first entry of whatever list is
    // loaded.
    ComboConvertType->setText(ComboConvertType->itemText(0));
}

void NewConvertDialog::outputFolderChanged() {
    // When the normalised path differs, setting it fires this slot once more. The second pass
    // finds the text already normal and stops.
    const QString normalised = FileNaming::normalizeFolderPath(txtOutputPath->text());
    if (normalised != txtOutputPath->text())
        txtOutputPath->setText(normalised);
}

void NewConvertDialog::addFile() {
    // An empty result leaves the current input unchanged.
    const QString chosen = FileDialogs::OpenFile(this, QStringLiteral("Add File"), InputFilter);
    if (!chosen.isEmpty())
        txtInputFile->setText(chosen);
}

void NewConvertDialog::browse() {
    const QString chosen =
        FileDialogs::BrowseForFolder(this, QStringLiteral("Save to"), txtOutputPath->text())
            .trimmed();
    // An empty or whitespace-only choice resets the folder to the options' download folder rather
    // than keeping the folder shown before.
    txtOutputPath->setText(chosen.isEmpty() ? optionsDownloadFolder()
                                            : FileNaming::normalizeFolderPath(chosen));
}

void NewConvertDialog::convert() {
    // Emitted before any check, so listeners see every press, including presses that produce no
    // job.
    emit convertPressed();
    const QString input = txtInputFile->text().trimmed();
    // An empty path, a missing file or a directory ends here without a message, and the dialog
    // stays open.
    if (input.isEmpty() || !QFileInfo(input).isFile())
        return;
    JobQueue::ConversionRequest request;
    request.inputFile = input;
    request.format = ComboConvertType->text();
    request.outputFolder = txtOutputPath->text();
    // A format that names no profile adds nothing: the dialog stays for another choice.
    if (m_queue.addConversion(request).isEmpty())
        return;
    // close rather than accept; WA_DeleteOnClose then deletes the dialog, just as Cancel does.
    close();
}
