#include "ui/OptionsWindow.h"
#include "platform/Application.h"

#include "app/Startup.h"
#include "platform/FileNaming.h"
#include "platform/SystemIntegration.h"
#include "settings/OptionValues.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

OptionsWindow* OptionsWindow::s_instance = nullptr;

const QString OptionsWindow::DesignedFileTypes =
    QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.\n"
                   "mpg;.mpeg;.mp3;.wma;.mp3;.wav;\n");
const QString OptionsWindow::ResetFileTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.h264;.on2;.fid;.fll;.flh;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;"
    ".mpg;.mpeg;.mp3;.wma;.mp3;.wav;");

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kMonitor = QStringLiteral("Monitor");
const QString kDownload = QStringLiteral("Download");
const QString kAppPlaceholder = QStringLiteral("<app>/");
const QString kHomePlaceholder = QStringLiteral("<HomeDrive>/");

QString tag(const QObject* control) {
    return control->property("Tag").toString();
}

QString checkText(const QCheckBox* box) {
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

// A stored check-box value: "0" or "1"; anything else gives the box its reset value.
void putCheck(QCheckBox* box, const QString& stored) {
    const int v = OptionValues::wholeNumberIn(stored, 0, 1, tag(box).toInt());
    box->setChecked(v == 1);
}

// A stored list position; a value that is no position of the list gives its reset value.
void putListIndex(QComboBox* list, const QString& stored, int offset = 0) {
    const int fallback = tag(list).toInt();
    const int v =
        OptionValues::wholeNumberIn(stored, offset, list->count() - 1 + offset, fallback + offset);
    list->setCurrentIndex(v - offset);
}

QCheckBox* checkBox(const QString& caption, QWidget* parent, const char* tagValue) {
    auto* box = new QCheckBox(caption, parent);
    box->setProperty("Tag", QString::fromLatin1(tagValue));
    return box;
}

} // namespace

OptionsWindow* OptionsWindow::instance() {
    if (!s_instance) {
        s_instance = new OptionsWindow;
        s_instance->Form_Load();
    }
    return s_instance;
}

bool OptionsWindow::isLoaded() {
    return s_instance != nullptr;
}

void OptionsWindow::unload() {
    if (!s_instance)
        return;
    OptionsWindow* form = s_instance;
    s_instance = nullptr;
    form->hide();
    form->deleteLater();
}

OptionsWindow::OptionsWindow() : QDialog(nullptr) {
    setWindowTitle(QStringLiteral("Options"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(8.25);
    setFont(f);
    buildControls();
    connectHandlers();
}

void OptionsWindow::buildControls() {
    auto* root = new QVBoxLayout(this);
    tbsOptions = new QTabWidget(this);
    root->addWidget(tbsOptions);

    // General
    picOptions[0] = new QWidget;
    {
        auto* page = new QVBoxLayout(picOptions[0]);
        chkEnableEngine =
            checkBox(QStringLiteral("Enable video monitor engine"), picOptions[0], "1");
        chkStartStartUp = checkBox(QStringLiteral("Start on system statup"), picOptions[0], "0");
        chkMinimizetoTray = checkBox(QStringLiteral("Minimise to system tray"), picOptions[0], "0");
        chkClosetoTray = checkBox(QStringLiteral("Close to system tray"), picOptions[0], "0");
        chkEnableEngine->setChecked(true);
        for (QCheckBox* b : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray})
            page->addWidget(b);
        cmdCheckNow = new QPushButton(QStringLiteral("Check for update"), picOptions[0]);
        page->addWidget(cmdCheckNow, 0, Qt::AlignLeft);
        // The update interval is changed only through setting.ini.
        lblUpdate = new QLabel(QStringLiteral("Check for update automatically"), picOptions[0]);
        cboUpdate = new QComboBox(picOptions[0]);
        cboUpdate->addItems({QStringLiteral("Never"), QStringLiteral("1Week"),
                             QStringLiteral("2Weeks"), QStringLiteral("1Month"),
                             QStringLiteral("3Month")});
        cboUpdate->setProperty("Tag", QStringLiteral("3"));
        lblUpdate->hide();
        cboUpdate->hide();
        page->addStretch();
    }
    // Monitor
    picOptions[1] = new QWidget;
    {
        auto* page = new QVBoxLayout(picOptions[1]);
        auto* frame =
            new QGroupBox(QStringLiteral("Monitor the following file types: "), picOptions[1]);
        auto* frameLayout = new QVBoxLayout(frame);
        txtFileTypes = new QPlainTextEdit(frame);
        txtFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        txtFileTypes->setTabChangesFocus(true);
        txtFileTypes->setPlainText(DesignedFileTypes);
        txtFileTypes->setProperty("Tag", ResetFileTypes);
        frameLayout->addWidget(txtFileTypes);
        frameLayout->addWidget(
            new QLabel(QStringLiteral("(separaate file types with semicolon)"), frame));
        page->addWidget(frame);
        Check_adfilter = checkBox(QStringLiteral("Enable Advertising Filter"), picOptions[1], "1");
        Check_adfilter->setChecked(true);
        page->addWidget(Check_adfilter);
        auto* row = new QHBoxLayout;
        row->addWidget(
            new QLabel(QStringLiteral("Do not monitor the video which less than "), picOptions[1]));
        txtFileSize = new QLineEdit(QStringLiteral("8"), picOptions[1]);
        txtFileSize->setProperty("Tag", QStringLiteral("8"));
        txtFileSize->setFixedWidth(40);
        row->addWidget(txtFileSize);
        row->addWidget(new QLabel(QStringLiteral("seconds."), picOptions[1]));
        row->addStretch();
        page->addLayout(row);
        page->addStretch();
    }
    // Download
    picOptions[2] = new QWidget;
    {
        auto* page = new QVBoxLayout(picOptions[2]);
        auto* frame =
            new QGroupBox(QStringLiteral("Default locationg of downloaded files"), picOptions[2]);
        auto* frameLayout = new QHBoxLayout(frame);
        txtDownloadPath = new QLineEdit(QDir::homePath() + QStringLiteral("/Downloads/"), frame);
        txtDownloadPath->setProperty("Tag", kHomePlaceholder + QStringLiteral("Downloads/"));
        btnBrowserForFolder = new QPushButton(QStringLiteral("Browse..."), frame);
        frameLayout->addWidget(txtDownloadPath);
        frameLayout->addWidget(btnBrowserForFolder);
        page->addWidget(frame);
        chkDeleteOriginalFile = checkBox(
            QStringLiteral("Delete the original downloaded files after conversion is finish"),
            picOptions[2], "0");
        page->addWidget(chkDeleteOriginalFile);
        auto* existRow = new QHBoxLayout;
        existRow->addWidget(
            new QLabel(QStringLiteral("If the file already exists:"), picOptions[2]));
        cboFileExistedAction = new QComboBox(picOptions[2]);
        cboFileExistedAction->addItems({QStringLiteral("Rename"), QStringLiteral("Overwrite")});
        cboFileExistedAction->setProperty("Tag", QStringLiteral("0"));
        existRow->addWidget(cboFileExistedAction);
        existRow->addStretch();
        page->addLayout(existRow);
        auto* jobsRow = new QHBoxLayout;
        jobsRow->addWidget(new QLabel(QStringLiteral("Max simultaneous jobs:  "), picOptions[2]));
        cboJobs = new QComboBox(picOptions[2]);
        for (int n = 1; n <= 20; ++n)
            cboJobs->addItem(QString::number(n));
        cboJobs->setCurrentIndex(-1);
        cboJobs->setProperty("Tag", QStringLiteral("2"));
        jobsRow->addWidget(cboJobs);
        jobsRow->addStretch();
        page->addLayout(jobsRow);
        page->addStretch();
    }
    const QString tabs[3] = {QStringLiteral("General"), QStringLiteral("Monitor"),
                             QStringLiteral("Download")};
    const QString tips[3] = {QStringLiteral("Set Options for General"),
                             QStringLiteral("Set Options for Video Monitor"),
                             QStringLiteral("Set Options for Download")};
    for (int i = 0; i < 3; ++i) {
        cmdReset[i] = new QPushButton(QStringLiteral("Restore default settings"), picOptions[i]);
        static_cast<QBoxLayout*>(picOptions[i]->layout())->addWidget(cmdReset[i], 0, Qt::AlignLeft);
        tbsOptions->addTab(picOptions[i], tabs[i]);
        tbsOptions->setTabToolTip(i, tips[i]);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdApply = new QPushButton(QStringLiteral("Apply"), this);
    for (QPushButton* b : {cmdOK, cmdCancel, cmdApply}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);
}

void OptionsWindow::connectHandlers() {
    connect(tbsOptions, &QTabWidget::currentChanged, this, &OptionsWindow::tbsOptions_Click);
    for (QCheckBox* b : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray,
                         chkDeleteOriginalFile})
        connect(b, &QCheckBox::toggled, this, &OptionsWindow::enableApply);
    connect(Check_adfilter, &QCheckBox::toggled, this, &OptionsWindow::Check_adfilter_Click);
    for (QComboBox* c : {cboUpdate, cboFileExistedAction, cboJobs})
        connect(c, &QComboBox::currentIndexChanged, this, &OptionsWindow::enableApply);
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, &OptionsWindow::enableApply);
    connect(txtFileSize, &QLineEdit::textChanged, this, &OptionsWindow::txtFileSize_Change);
    connect(txtDownloadPath, &QLineEdit::textChanged, this, &OptionsWindow::txtDownloadPath_Change);
    connect(btnBrowserForFolder, &QPushButton::clicked, this,
            &OptionsWindow::btnBrowserForFolder_Click);
    connect(cmdApply, &QPushButton::clicked, this, &OptionsWindow::cmdApply_Click);
    connect(cmdOK, &QPushButton::clicked, this, &OptionsWindow::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &OptionsWindow::cmdCancel_Click);
    for (int i = 0; i < 3; ++i)
        connect(cmdReset[i], &QPushButton::clicked, this, [this, i] { cmdReset_Click(i); });
    // Seen before any control: the window previews the keyboard.
    auto* nextTab = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    nextTab->setContext(Qt::WindowShortcut);
    connect(nextTab, &QShortcut::activated, this, &OptionsWindow::selectNextTab);
}

void OptionsWindow::Form_Load() {
    resize(569, 398);
    WindowPlacement::centerForm(this);
    setFixedSize(428, 430);
    tbsOptions->setCurrentIndex(0);
    tbsOptions_Click(0);
    cboFileExistedAction->setCurrentIndex(tag(cboFileExistedAction).toInt());
    cboUpdate->setCurrentIndex(tag(cboUpdate).toInt());

    homeDriveRoot = QDir::homePath() + u'/';
    applicationFolder = Application::folder();
    mINI.setPath(applicationFolder + QStringLiteral("setting.ini"));

    if (!QFileInfo(mINI.path()).isFile()) {
        MessageBox::show(QStringLiteral("missed Setting file!"), QMessageBox::Critical,
                         QMessageBox::Ok, Application::title());
        hide();
        return;
    }

    putCheck(chkEnableEngine, readKey(kGeneral, QStringLiteral("Enable video monitor engine")));
    putCheck(chkStartStartUp, readKey(kGeneral, QStringLiteral("Start on system statup")));
    putCheck(chkMinimizetoTray, readKey(kGeneral, QStringLiteral("Minimise to system tray")));
    putCheck(chkClosetoTray, readKey(kGeneral, QStringLiteral("Close to system tray")));
    putListIndex(cboUpdate, readKey(kGeneral, QStringLiteral("Check for update automatically")));
    updateStartDays();

    putCheck(Check_adfilter, readKey(kMonitor, QStringLiteral("Enable Advertising Filter")));
    const QString fileSize = readKey(kMonitor, QStringLiteral("FileSize"));
    txtFileSize->setText(
        QString::number(OptionValues::wholeNumberIn(fileSize, 1, 200, tag(txtFileSize).toInt())));
    txtFileTypes->setPlainText(readKey(kMonitor, QStringLiteral("Monitor file types")));

    const QString location = readKey(kDownload, QStringLiteral("Default location")).trimmed();
    txtDownloadPath->setText(location.isEmpty() ? tag(txtDownloadPath) : location);
    putListIndex(cboFileExistedAction,
                 readKey(kDownload, QStringLiteral("If the file already exists")));
    putCheck(chkDeleteOriginalFile,
             readKey(kDownload, QStringLiteral("Delete the original file after conversion")));
    putListIndex(cboJobs, readKey(kDownload, QStringLiteral("Max simultaneous jobs")), 1);

    cmdApply->setEnabled(false);
}

void OptionsWindow::updateStartDays() {
    const QString today = QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy"));
    RunDay = readKey(kGeneral, QStringLiteral("RunDay"));
    if (!RunDay.isEmpty()) {
        // A count that is no whole number of days (negative, text) starts again from zero.
        RunDays = OptionValues::wholeNumberIn(readKey(kGeneral, QStringLiteral("RunDays")), 0,
                                              INT_MAX, 0);
        if (RunDays == 0)
            RunDay = QStringLiteral("1");
        if (today != RunDay) {
            writeKey(kGeneral, QStringLiteral("RunDay"), today);
            RunDays += 1;
            writeKey(kGeneral, QStringLiteral("RunDays"), QString::number(RunDays));
            RunDay = today;
        }
    } else {
        writeKey(kGeneral, QStringLiteral("RunDay"), today);
        RunDay = today;
        RunDays = 1;
        writeKey(kGeneral, QStringLiteral("RunDays"), QStringLiteral("1"));
    }
}

QString OptionsWindow::readKey(const QString& section, const QString& key) {
    return mINI.value(section, key);
}

bool OptionsWindow::writeKey(const QString& section, const QString& key, const QString& value) {
    return mINI.setValue(section, key, value);
}

bool OptionsWindow::NeedCheckUpdate() const {
    static const int periods[] = {0, 7, 14, 30, 90};
    const int position = cboUpdate->currentIndex();
    if (position < 1 || position > 4)
        return false;
    return RunDays % periods[position] == 0;
}

void OptionsWindow::tbsOptions_Click(int index) {
    for (int i = 0; i < 3; ++i)
        picOptions[i]->setEnabled(i == index);
}

void OptionsWindow::selectNextTab() {
    tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + 1) % tbsOptions->count());
}

void OptionsWindow::enableApply() {
    cmdApply->setEnabled(true);
}

void OptionsWindow::Check_adfilter_Click() {
    txtFileSize->setEnabled(Check_adfilter->isChecked());
    enableApply();
}

void OptionsWindow::txtFileSize_Change() {
    const double v = OptionValues::leadingNumber(txtFileSize->text());
    if (v > 200 || v < 1)
        txtFileSize->setText(tag(txtFileSize)); // runs this handler again
    else
        enableApply();
}

void OptionsWindow::txtDownloadPath_Change() {
    QString text = txtDownloadPath->text();
    text.replace(kAppPlaceholder, applicationFolder);
    text.replace(kHomePlaceholder, homeDriveRoot);
    if (text != txtDownloadPath->text())
        txtDownloadPath->setText(text);
    enableApply();
}

void OptionsWindow::btnBrowserForFolder_Click() {
    const QString folder =
        FileDialogs::BrowseForFolder(this, QStringLiteral("Browse..."), txtDownloadPath->text());
    if (!folder.isEmpty())
        txtDownloadPath->setText(FileNaming::normalizeFolderPath(folder.trimmed()));
}

void OptionsWindow::cmdApply_Click() {
    QString location = txtDownloadPath->text();
    if (!applicationFolder.isEmpty())
        location.replace(applicationFolder, kAppPlaceholder);
    const struct {
        const QString& section;
        QString key;
        QString value;
    } writes[] = {
        {kGeneral, QStringLiteral("Enable video monitor engine"), checkText(chkEnableEngine)},
        {kGeneral, QStringLiteral("Start on system statup"), checkText(chkStartStartUp)},
        {kGeneral, QStringLiteral("Minimise to system tray"), checkText(chkMinimizetoTray)},
        {kGeneral, QStringLiteral("Close to system tray"), checkText(chkClosetoTray)},
        {kGeneral, QStringLiteral("Check for update automatically"),
         QString::number(cboUpdate->currentIndex())},
        {kMonitor, QStringLiteral("Enable Advertising Filter"), checkText(Check_adfilter)},
        {kMonitor, QStringLiteral("FileSize"), txtFileSize->text()},
        {kMonitor, QStringLiteral("Monitor file types"), txtFileTypes->toPlainText()},
        {kDownload, QStringLiteral("Default location"), location},
        {kDownload, QStringLiteral("If the file already exists"),
         QString::number(cboFileExistedAction->currentIndex())},
        {kDownload, QStringLiteral("Delete the original file after conversion"),
         checkText(chkDeleteOriginalFile)},
        {kDownload, QStringLiteral("Max simultaneous jobs"),
         QString::number(cboJobs->currentIndex() + 1)},
    };
    for (const auto& w : writes) {
        if (!writeKey(w.section, w.key, w.value)) {
            // The options would be lost at the next start: say so rather than pretend.
            MessageBox::show(QStringLiteral("Cannot save the options to %1.").arg(mINI.path()),
                             QMessageBox::Critical, QMessageBox::Ok, QStringLiteral("Error"), this);
            return;
        }
    }
    cmdApply->setEnabled(false);
    if (MainWindow* main = MainWindow::existing())
        main->SettingChanged();
}

void OptionsWindow::cmdOK_Click() {
    cmdApply_Click();
    hide();
}

void OptionsWindow::cmdCancel_Click() {
    cmdApply->setEnabled(false);
    hide();
}

void OptionsWindow::reject() {
    cmdCancel_Click();
}

void OptionsWindow::cmdReset_Click(int index) {
    switch (index) {
    case 0:
        for (QCheckBox* b : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray})
            b->setChecked(tag(b) == u"1");
        cboUpdate->setCurrentIndex(tag(cboUpdate).toInt());
        break;
    case 1:
        txtFileTypes->setPlainText(tag(txtFileTypes));
        txtFileSize->setText(tag(txtFileSize));
        Check_adfilter->setChecked(tag(Check_adfilter) == u"1");
        break;
    case 2:
        txtDownloadPath->setText(tag(txtDownloadPath));
        cboFileExistedAction->setCurrentIndex(tag(cboFileExistedAction).toInt());
        chkDeleteOriginalFile->setChecked(tag(chkDeleteOriginalFile) == u"1");
        cboJobs->setCurrentIndex(tag(cboJobs).toInt());
        break;
    default:
        return;
    }
    enableApply();
}

void OptionsWindow::closeEvent(QCloseEvent* event) {
    // The close box unloads the window: unapplied edits are lost.
    event->accept();
    if (s_instance == this) {
        s_instance = nullptr;
        deleteLater();
    }
}
