/*
 * Builds the three-page options form, fills it from the store and writes the edited values back to
 * the store. The constructor builds the controls, connects them, and then fills them; every later
 * show fills them again from the store. Any edit turns Apply on. apply() checks the seconds box
 * and the folder, copies in the two keys the form does not own, and hands the result to
 * OptionsStore::apply. m_copy holds what the form was last filled from or saved, so keys without a
 * control keep their values. Page order is tied to kPageSections: the reset buttons and tab titles
 * rely on it.
 */
#include "ui/OptionsWindow.h"

#include "platform/DownloadFolder.h"
#include "platform/FileNaming.h"
#include "platform/SystemIntegration.h"
#include "settings/OptionValues.h"
#include "settings/OptionsStore.h"
#include "ui/FileDialogs.h"
#include "ui/MessageBox.h"
#include "ui/WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Read when needed: the key table must not be built while statics are still being set up.
int minSeconds() {
    // Used by the validator, the label beside the seconds box and the range check in apply(), so
    // all three always show the same bounds.
    return Options::keyInfo(Options::MinimumSeconds).min;
}
int maxSeconds() {
    return Options::keyInfo(Options::MinimumSeconds).max;
}

// The section of setting.ini each page shows, in page order.
const QString kPageSections[OptionsWindow::PageCount] = {
    QStringLiteral("General"), QStringLiteral("Monitor"), QStringLiteral("Download")};

// A numbered list offers every whole number the key's range allows, smallest first.
void fillRange(QComboBox* box, Options::Key key) {
    // Index 0 holds the key's minimum. For example, a range of 1 to 8 gives the items "1" to "8",
    // and showNumber and chosenNumber convert between index and value by that offset.
    const Options::KeyInfo& info = Options::keyInfo(key);
    for (int n = info.min; n <= info.max; ++n)
        box->addItem(QString::number(n));
}
void showNumber(QComboBox* box, Options::Key key, int value) {
    // A value of 4 with a minimum of 1 selects index 3.
    box->setCurrentIndex(value - Options::keyInfo(key).min);
}
int chosenNumber(const QComboBox* box, Options::Key key) {
    // The reverse of showNumber: index 3 plus a minimum of 1 gives 4.
    return box->currentIndex() + Options::keyInfo(key).min;
}

// Returns the widget it was given, so creating, naming and storing a control fit in one
// expression.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

OptionsWindow::OptionsWindow(OptionsStore& store, QWidget* parent)
    : QDialog(parent), m_store(store) {
    setObjectName(QStringLiteral("OptionsWindow"));
    setWindowTitle(QStringLiteral("Options"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(8.25);
    setFont(f);
    buildControls();
    connectHandlers();
    // centerForm sees the 569 by 398 size; the fixed 428 by 430 size is set only after it.
    resize(569, 398);
    WindowPlacement::centerForm(this);
    setFixedSize(428, 430);
    tbsOptions->setCurrentIndex(0);
    // The tabs already stand at index 0 since the first addTab, so setCurrentIndex(0) emits no
    // currentChanged. This direct call is what disables pages 1 and 2 at start.
    tabChanged(0);
    // fill runs after connectHandlers, so its setters fire enableApply; fill itself turns Apply
    // off again at its end.
    fill(m_store.current());
}

void OptionsWindow::buildControls() {
    auto* root = new QVBoxLayout(this);
    tbsOptions = named(new QTabWidget(this), "tbsOptions");
    root->addWidget(tbsOptions);

    // General
    picOptions[0] = new QWidget;
    {
        // The pages are created without a parent; addTab in the loop below gives each of them the
        // tab widget as parent.
        QWidget* p = picOptions[0];
        auto* page = new QVBoxLayout(p);
        chkEnableEngine = named(new QCheckBox(QStringLiteral("Enable video monitor engine"), p),
                                "chkEnableEngine");
        chkStartStartUp =
            named(new QCheckBox(QStringLiteral("Start on system statup"), p), "chkStartStartUp");
        chkMinimizetoTray =
            named(new QCheckBox(QStringLiteral("Minimise to system tray"), p), "chkMinimizetoTray");
        chkClosetoTray =
            named(new QCheckBox(QStringLiteral("Close to system tray"), p), "chkClosetoTray");
        chkNotifyJobEnd =
            named(new QCheckBox(QStringLiteral("Notify when a job ends"), p), "chkNotifyJobEnd");
        for (QCheckBox* b : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray})
            page->addWidget(b);
        lblNoTray = named(new QLabel(QStringLiteral("No system tray is available: these two act "
                                                    "as plain minimise and close."),
                                     p),
                          "lblNoTray");
        lblNoTray->setWordWrap(true);
        lblNoTray->setStyleSheet(QStringLiteral("color: #a05000;"));
        page->addWidget(lblNoTray);
        // Added after lblNoTray so the warning sits directly under the two tray boxes it explains.
        page->addWidget(chkNotifyJobEnd);
        chkWatchClipboard =
            named(new QCheckBox(QStringLiteral("Watch the clipboard for addresses"), p),
                  "chkWatchClipboard");
        page->addWidget(chkWatchClipboard);
        cmdCheckNow = named(new QPushButton(QStringLiteral("Check for update"), p), "cmdCheckNow");
        page->addWidget(cmdCheckNow, 0, Qt::AlignLeft);
        // The update interval is changed only through setting.ini.
        lblUpdate = new QLabel(QStringLiteral("Check for update automatically"), p);
        cboUpdate = named(new QComboBox(p), "cboUpdate");
        cboUpdate->addItems({QStringLiteral("Never"), QStringLiteral("1Week"),
                             QStringLiteral("2Weeks"), QStringLiteral("1Month"),
                             QStringLiteral("3Month")});
        // Hidden, but fill and edited() still set and read cboUpdate. UpdateInterval therefore
        // passes through the form unchanged.
        lblUpdate->hide();
        cboUpdate->hide();
        page->addStretch();
    }
    // Monitor
    picOptions[1] = new QWidget;
    {
        QWidget* p = picOptions[1];
        auto* page = new QVBoxLayout(p);
        auto* frame = new QGroupBox(QStringLiteral("Monitor the following file types: "), p);
        auto* frameLayout = new QVBoxLayout(frame);
        txtFileTypes = named(new QPlainTextEdit(frame), "txtFileTypes");
        txtFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        txtFileTypes->setTabChangesFocus(true);
        frameLayout->addWidget(txtFileTypes);
        frameLayout->addWidget(
            new QLabel(QStringLiteral("(separaate file types with semicolon)"), frame));
        page->addWidget(frame);
        Check_adfilter =
            named(new QCheckBox(QStringLiteral("Enable Advertising Filter"), p), "Check_adfilter");
        page->addWidget(Check_adfilter);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Do not monitor the video which less than "), p));
        txtFileSize = named(new QLineEdit(p), "txtFileSize");
        txtFileSize->setFixedWidth(40);
        // Digits only while typing; the range is checked on Apply, so a box emptied on the way
        // to another number is never filled back in.
        txtFileSize->setValidator(new QIntValidator(minSeconds(), maxSeconds(), txtFileSize));
        row->addWidget(txtFileSize);
        row->addWidget(new QLabel(
            QStringLiteral("seconds (%1 to %2).").arg(minSeconds()).arg(maxSeconds()), p));
        row->addStretch();
        page->addLayout(row);
        page->addStretch();
    }
    // Download
    picOptions[2] = new QWidget;
    {
        QWidget* p = picOptions[2];
        auto* page = new QVBoxLayout(p);
        auto* frame = new QGroupBox(QStringLiteral("Default locationg of downloaded files"), p);
        auto* frameLayout = new QHBoxLayout(frame);
        txtDownloadPath = named(new QLineEdit(frame), "txtDownloadPath");
        btnBrowserForFolder =
            named(new QPushButton(QStringLiteral("Browse..."), frame), "btnBrowserForFolder");
        frameLayout->addWidget(txtDownloadPath);
        frameLayout->addWidget(btnBrowserForFolder);
        page->addWidget(frame);
        chkDeleteOriginalFile = named(
            new QCheckBox(
                QStringLiteral("Delete the original downloaded files after conversion is finish"),
                p),
            "chkDeleteOriginalFile");
        page->addWidget(chkDeleteOriginalFile);
        chkRetryFailed =
            named(new QCheckBox(QStringLiteral("Retry failed downloads"), p), "chkRetryFailed");
        page->addWidget(chkRetryFailed);
        chkResumeAtStart =
            named(new QCheckBox(QStringLiteral("Resume unfinished downloads at start"), p),
                  "chkResumeAtStart");
        page->addWidget(chkResumeAtStart);
        auto* existRow = new QHBoxLayout;
        existRow->addWidget(new QLabel(QStringLiteral("If the file already exists:"), p));
        cboFileExistedAction = named(new QComboBox(p), "cboFileExistedAction");
        cboFileExistedAction->addItems({QStringLiteral("Rename"), QStringLiteral("Overwrite")});
        existRow->addWidget(cboFileExistedAction);
        existRow->addStretch();
        page->addLayout(existRow);
        auto* jobsRow = new QHBoxLayout;
        jobsRow->addWidget(new QLabel(QStringLiteral("Max simultaneous jobs:  "), p));
        cboJobs = named(new QComboBox(p), "cboJobs");
        // The list runs from the MaxJobs key's minimum to its maximum, so any stored value in
        // range has exactly one item.
        fillRange(cboJobs, Options::MaxJobs);
        jobsRow->addWidget(cboJobs);
        jobsRow->addStretch();
        page->addLayout(jobsRow);
        auto* connectionsRow = new QHBoxLayout;
        connectionsRow->addWidget(new QLabel(QStringLiteral("Connections per download:  "), p));
        cboConnections = named(new QComboBox(p), "cboConnections");
        fillRange(cboConnections, Options::Connections);
        connectionsRow->addWidget(cboConnections);
        connectionsRow->addStretch();
        page->addLayout(connectionsRow);
        auto* limitRow = new QHBoxLayout;
        limitRow->addWidget(new QLabel(QStringLiteral("Limit download speed to:  "), p));
        spnSpeedLimit = named(new QSpinBox(p), "spnSpeedLimit");
        spnSpeedLimit->setRange(Options::keyInfo(Options::SpeedLimit).min,
                                Options::keyInfo(Options::SpeedLimit).max);
        spnSpeedLimit->setSuffix(QStringLiteral(" KiB/s"));
        // Qt shows the special text when the value equals the minimum, so the key's minimum stands
        // for "No limit".
        spnSpeedLimit->setSpecialValueText(QStringLiteral("No limit"));
        limitRow->addWidget(spnSpeedLimit);
        limitRow->addStretch();
        page->addLayout(limitRow);
        page->addStretch();
    }
    // Tab titles are the setting.ini section names, the same strings restoreDefaults resets.
    const QString* tabs = kPageSections;
    const QString tips[PageCount] = {QStringLiteral("Set Options for General"),
                                     QStringLiteral("Set Options for Video Monitor"),
                                     QStringLiteral("Set Options for Download")};
    for (int i = 0; i < PageCount; ++i) {
        picOptions[i]->setObjectName(QStringLiteral("picOptions%1").arg(i));
        cmdReset[i] = new QPushButton(QStringLiteral("Restore default settings"), picOptions[i]);
        cmdReset[i]->setObjectName(QStringLiteral("cmdReset%1").arg(i));
        // Each page's layout is the QVBoxLayout made for it above, which is why the cast holds.
        // The reset button comes after each page's stretch, so it sits at the bottom of the page.
        static_cast<QBoxLayout*>(picOptions[i]->layout())->addWidget(cmdReset[i], 0, Qt::AlignLeft);
        tbsOptions->addTab(picOptions[i], tabs[i]);
        tbsOptions->setTabToolTip(i, tips[i]);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdOK = named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
    cmdCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
    cmdApply = named(new QPushButton(QStringLiteral("Apply"), this), "cmdApply");
    for (QPushButton* b : {cmdOK, cmdCancel, cmdApply}) {
        // With no auto-default button in the dialog, Enter typed in a field presses neither OK nor
        // Apply.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);
}

void OptionsWindow::connectHandlers() {
    connect(tbsOptions, &QTabWidget::currentChanged, this, &OptionsWindow::tabChanged);
    for (QCheckBox* b : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray,
                         chkDeleteOriginalFile, chkNotifyJobEnd, chkWatchClipboard, chkRetryFailed,
                         chkResumeAtStart})
        connect(b, &QCheckBox::toggled, this, &OptionsWindow::enableApply);
    // The filter box has its own handler because it also switches the seconds box on and off.
    connect(Check_adfilter, &QCheckBox::toggled, this, &OptionsWindow::adFilterToggled);
    for (QComboBox* c : {cboUpdate, cboFileExistedAction, cboJobs, cboConnections})
        connect(c, &QComboBox::currentIndexChanged, this, &OptionsWindow::enableApply);
    connect(spnSpeedLimit, &QSpinBox::valueChanged, this, &OptionsWindow::enableApply);
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, &OptionsWindow::enableApply);
    connect(txtFileSize, &QLineEdit::textChanged, this, &OptionsWindow::fileSizeChanged);
    // The folder box gets its own handler, which expands placeholders in the text before turning
    // Apply on.
    connect(txtDownloadPath, &QLineEdit::textChanged, this, &OptionsWindow::downloadFolderChanged);
    connect(btnBrowserForFolder, &QPushButton::clicked, this, &OptionsWindow::browseForFolder);
    connect(cmdApply, &QPushButton::clicked, this, &OptionsWindow::apply);
    connect(cmdOK, &QPushButton::clicked, this, &OptionsWindow::applyAndHide);
    connect(cmdCancel, &QPushButton::clicked, this, &OptionsWindow::cancel);
    connect(cmdCheckNow, &QPushButton::clicked, this, &OptionsWindow::checkForUpdateRequested);
    for (int i = 0; i < PageCount; ++i)
        connect(cmdReset[i], &QPushButton::clicked, this, [this, i] { restoreDefaults(i); });
    // Seen before any control: the window previews the keyboard.
    auto* nextTab = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    nextTab->setContext(Qt::WindowShortcut);
    connect(nextTab, &QShortcut::activated, this, &OptionsWindow::selectNextTab);
    // Only a change that includes EnableMonitor reaches the form; other keys saved elsewhere while
    // it is open are not shown until the next show.
    connect(&m_store, &OptionsStore::changed, this, [this](const Options::KeySet& keys) {
        if (keys.contains(Options::EnableMonitor))
            storeChanged();
    });
}

void OptionsWindow::fill(const Options& options) {
    // m_copy is set first so that edited() and restoreDefaults start from these same options.
    m_copy = options;
    chkEnableEngine->setChecked(options.flag(Options::EnableMonitor));
    chkStartStartUp->setChecked(options.flag(Options::StartAtLogin));
    chkMinimizetoTray->setChecked(options.flag(Options::MinimiseToTray));
    chkClosetoTray->setChecked(options.flag(Options::CloseToTray));
    chkNotifyJobEnd->setChecked(options.flag(Options::NotifyJobEnd));
    chkWatchClipboard->setChecked(options.flag(Options::WatchClipboard));
    cboUpdate->setCurrentIndex(options.number(Options::UpdateInterval));
    Check_adfilter->setChecked(options.flag(Options::AdFilter));
    // Set directly because setChecked emits toggled only when the state changes, which would leave
    // the box's enabled state stale.
    txtFileSize->setEnabled(Check_adfilter->isChecked());
    txtFileSize->setText(QString::number(options.number(Options::MinimumSeconds)));
    txtFileTypes->setPlainText(options.text(Options::FileTypes));
    // This setText passes through downloadFolderChanged, so placeholders in the stored folder are
    // expanded in the box.
    txtDownloadPath->setText(options.text(Options::DownloadFolder));
    cboFileExistedAction->setCurrentIndex(options.number(Options::FileExistsAction));
    chkDeleteOriginalFile->setChecked(options.flag(Options::DeleteOriginal));
    chkRetryFailed->setChecked(options.flag(Options::RetryFailed));
    chkResumeAtStart->setChecked(options.flag(Options::ResumeAtStart));
    showNumber(cboJobs, Options::MaxJobs, options.number(Options::MaxJobs));
    showNumber(cboConnections, Options::Connections, options.number(Options::Connections));
    spnSpeedLimit->setValue(options.number(Options::SpeedLimit));
    // Each setter above may have fired enableApply; this turns Apply off so a freshly filled form
    // shows no edits.
    cmdApply->setEnabled(false);
}

Options OptionsWindow::edited() const {
    // Starting from m_copy keeps the values of keys that have no control.
    Options o = m_copy;
    o.set(Options::EnableMonitor, chkEnableEngine->isChecked());
    o.set(Options::StartAtLogin, chkStartStartUp->isChecked());
    o.set(Options::MinimiseToTray, chkMinimizetoTray->isChecked());
    o.set(Options::CloseToTray, chkClosetoTray->isChecked());
    o.set(Options::NotifyJobEnd, chkNotifyJobEnd->isChecked());
    o.set(Options::WatchClipboard, chkWatchClipboard->isChecked());
    o.set(Options::UpdateInterval, cboUpdate->currentIndex());
    o.set(Options::AdFilter, Check_adfilter->isChecked());
    // Stored even while the filter is off. The range is enforced only in apply(), and only while
    // the filter is checked.
    o.set(Options::MinimumSeconds, int(OptionValues::leadingNumber(txtFileSize->text())));
    o.set(Options::FileTypes, txtFileTypes->toPlainText());
    o.set(Options::DownloadFolder, txtDownloadPath->text());
    o.set(Options::FileExistsAction, cboFileExistedAction->currentIndex());
    o.set(Options::DeleteOriginal, chkDeleteOriginalFile->isChecked());
    o.set(Options::RetryFailed, chkRetryFailed->isChecked());
    o.set(Options::ResumeAtStart, chkResumeAtStart->isChecked());
    o.set(Options::MaxJobs, chosenNumber(cboJobs, Options::MaxJobs));
    o.set(Options::Connections, chosenNumber(cboConnections, Options::Connections));
    o.set(Options::SpeedLimit, spnSpeedLimit->value());
    return o;
}

void OptionsWindow::showEvent(QShowEvent* event) {
    // Refilled on every show, so edits left by an earlier Cancel are gone and store changes made
    // meanwhile appear.
    fill(m_store.current());
    // A tray host may come or go while the program runs.
    lblNoTray->setVisible(!QSystemTrayIcon::isSystemTrayAvailable());
    QDialog::showEvent(event);
}

void OptionsWindow::tabChanged(int index) {
    // Only the shown page is enabled; the others are disabled, so their controls cannot take
    // focus.
    for (int i = 0; i < PageCount; ++i)
        picOptions[i]->setEnabled(i == index);
}

void OptionsWindow::selectNextTab() {
    // The modulo wraps around: from the last tab, index 2, it gives 3 % 3 = 0, the first tab.
    tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + 1) % tbsOptions->count());
}

void OptionsWindow::enableApply() {
    cmdApply->setEnabled(true);
}

void OptionsWindow::adFilterToggled() {
    txtFileSize->setEnabled(Check_adfilter->isChecked());
    enableApply();
}

void OptionsWindow::fileSizeChanged() {
    enableApply();
}

void OptionsWindow::downloadFolderChanged() {
    const QString text = Options::expandPlaceholders(txtDownloadPath->text(), m_store.folder());
    // setText emits textChanged again and re-enters this slot. The comparison ends that loop once
    // expansion leaves the text unchanged.
    if (text != txtDownloadPath->text())
        txtDownloadPath->setText(text);
    enableApply();
}

void OptionsWindow::browseForFolder() {
    const QString folder =
        FileDialogs::browseForFolder(this, QStringLiteral("Browse..."), txtDownloadPath->text());
    // An empty result means the folder dialog was cancelled; the box is left as it was. Setting
    // the box turns Apply on through downloadFolderChanged.
    if (!folder.isEmpty())
        txtDownloadPath->setText(FileNaming::normalizeFolderPath(folder.trimmed()));
}

bool OptionsWindow::apply() {
    bool number = false;
    // Surrounding spaces are dropped, so " 45 " reads as 45. Text that is not a whole number
    // leaves number false.
    const int seconds = txtFileSize->text().trimmed().toInt(&number);
    // Only checked while the advertising filter uses it; its page may be switched off.
    if (Check_adfilter->isChecked() &&
        (!number || seconds < minSeconds() || seconds > maxSeconds())) {
        // Index 1 is the Monitor page. Selecting it also enables that page through tabChanged,
        // which lets the seconds box take focus.
        tbsOptions->setCurrentIndex(1);
        txtFileSize->setFocus();
        txtFileSize->selectAll();
        MessageBox::show(QStringLiteral("Please enter a number of seconds from %1 to %2.")
                             .arg(minSeconds())
                             .arg(maxSeconds()),
                         QMessageBox::Warning, QMessageBox::Ok, QStringLiteral("Options"), this);
        return false;
    }
    Options options = edited();
    // A folder that cannot hold downloads would stop the next start; it is refused here.
    const QString folder = FileNaming::excludeBackSlash(options.text(Options::DownloadFolder));
    // Only a path containing a slash is checked and created if needed; other text goes to the
    // store as typed.
    if (folder.contains(u'/') && !DownloadFolder::ensureExists(folder, true)) {
        MessageBox::show(u'\'' + folder + QStringLiteral("' is Invalid Save Directory!"),
                         QMessageBox::Critical, QMessageBox::Ok, QStringLiteral("Options"), this);
        return false;
    }
    // Saved at once by the new-download dialog, never by this form.
    options.set(Options::DownloadNow, m_store.current().value(Options::DownloadNow));
    // The speed limit switch may have been turned while this form was open.
    options.set(Options::SpeedLimitOn, m_store.current().value(Options::SpeedLimitOn));
    // On failure m_copy and Apply stay as they were, so the user can correct the problem and press
    // Apply again.
    if (!m_store.apply(options)) {
        // The options would be lost at the next start: say so rather than pretend.
        MessageBox::show(QStringLiteral("Cannot save the options to %1.").arg(m_store.path()),
                         QMessageBox::Critical, QMessageBox::Ok, QStringLiteral("Error"), this);
        return false;
    }
    // Later edits and page resets now start from the saved values.
    m_copy = options;
    cmdApply->setEnabled(false);
    return true;
}

void OptionsWindow::applyAndHide() {
    // The form stays open when apply() fails, so the user can see the message and the offending
    // control.
    if (apply())
        hide();
}

void OptionsWindow::cancel() {
    // Edits left in the controls are simply overwritten by fill at the next show.
    cmdApply->setEnabled(false);
    hide();
}

void OptionsWindow::reject() {
    // Escape arrives here. It hides through cancel rather than QDialog::reject, so no finished or
    // rejected signal is emitted.
    cancel();
}

void OptionsWindow::closeEvent(QCloseEvent* event) {
    // The close box discards unapplied edits, as Cancel does.
    event->accept();
    cancel();
}

void OptionsWindow::restoreDefaults(int page) {
    // Guards against any page index outside 0 to PageCount - 1, which would read past
    // kPageSections.
    if (page < 0 || page >= PageCount)
        return;
    Options options = edited();
    // Resets the section named after the page. For example, page 2 resets "Download".
    options.resetSection(kPageSections[page]);
    const Options keep = m_copy;
    fill(options);
    // fill overwrote m_copy with the reset options; restoring it means only keys with a control
    // take their defaults, and Apply decides whether they are saved.
    m_copy = keep;
    // fill turned Apply off, but the reset values are unsaved edits, so Apply is turned back on.
    enableApply();
}

void OptionsWindow::storeChanged() {
    // The tray's monitor switch shows here at once; it is no edit of the form.
    const bool enabled = m_store.current().enableMonitor();
    // m_copy follows the store's value so that edited() and restoreDefaults start from it.
    m_copy.set(Options::EnableMonitor, enabled);
    if (chkEnableEngine->isChecked() != enabled) {
        chkEnableEngine->setChecked(enabled);
        // setChecked fired enableApply through toggled; turning Apply off afterwards keeps the
        // tray's switch from counting as an edit of the form.
        cmdApply->setEnabled(false);
    }
}
