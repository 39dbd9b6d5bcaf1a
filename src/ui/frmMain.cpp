/*
 * Builds and runs the program's single main window: a frameless fixed-size form with picture
 * buttons, a download list, a guide picture, a tray icon with its menu, and a sniffer whose
 * packets and content types go to the Analysis object. instance() creates the window lazily, and
 * destroy() deletes it. buildControls runs in the constructor; Form_Load must follow to show the
 * window, check the download folder, add the columns and start the delayed sniffer. Settings come
 * in from frmOptions through SettingChanged. Form_Unload, called from closeEvent, asks about
 * unfinished rows, ends converter processes and closes the other windows.
 */
#include "ui/frmMain.h"

#include "app/StartInitial.h"
#include "app/frmOptions.h"
#include "download/DownloaderIII.h"
#include "download/FileNaming.h"
#include "monitor/ContentTypeTables.h"
#include "monitor/MRtmp.h"
#include "monitor/SnifferVC.h"
#include "platform/SingleInstance.h"
#include "platform/SystemIntegration.h"
#include "ui/MsgBox.h"
#include "ui/PictureButton.h"
#include "ui/TaskBarIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

frmMain* frmMain::s_instance = nullptr;

const QString frmMain::Caption = QStringLiteral("Brindle Qorv Downloader");

// Captions are indexed by column, and their padding spaces are part of the header text.
// countUnfinishedRows reads the status from column 3.
const char* const frmMain::ColumnCaptions[frmMain::ColumnCount] = {
    "Name               ",
    "Size",
    "Completed",
    "Status                                        ",
    "Speed",
    "Path",
    "URL",
    "OrignalName",
    "ConvertType",
    "ActionType",
    "SizeSave",
};

namespace {
// A converter that cannot be ended must not hold the exit forever.
constexpr int kMaxConverterKills = 32;
const QString kConverterImage = QStringLiteral("avformat.dll");
} // namespace

frmMain* frmMain::instance()
{
    // Created on first use with no parent, so it lives until destroy() deletes it.
    if (!s_instance)
        s_instance = new frmMain;
    return s_instance;
}

frmMain* frmMain::existing()
{
    return s_instance;
}

void frmMain::destroy()
{
    delete s_instance;
    // Cleared so that a later instance() builds a new window instead of returning the deleted one;
    // existing() returns null from then on.
    s_instance = nullptr;
}

frmMain::frmMain() : QWidget(nullptr)
{
    // Relative skin paths resolve against the application folder.
    QDir::setCurrent(StartInitial::AppFolder());
    // Closing this window does not quit the application by itself; closeEvent ends the process
    // through StartInitial::EndProcess.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(Caption);
    buildControls();
}

void frmMain::buildControls()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    setFont(f);
    setAutoFillBackground(true);

    lblTitle = new QLabel(this);
    lblTitle->setGeometry(30, 4, 374, 22);
    QFont titleFont(QStringLiteral("Tahoma"));
    titleFont.setPointSizeF(8.25);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblTitle->setStyleSheet(QStringLiteral("color: palette(highlighted-text);"));
    lblTitle2 = new QLabel(this);
    lblTitle2->setGeometry(16, 0, 121, 17);
    // Presses on either title label are caught by eventFilter to move the window.
    for (QLabel* handle : {lblTitle, lblTitle2})
        handle->installEventFilter(this);

    btnMinimize = new PictureButton(QStringLiteral("minimize"), QString(), this);
    btnMinimize->setGeometry(756, 0, 22, 21);
    btnExit = new PictureButton(QStringLiteral("exit"), QString(), this);
    btnExit->setGeometry(778, 0, 22, 21);
    BtnGUIDE = new PictureButton(QStringLiteral("guide"), QStringLiteral("Guide"), this);
    BtnGUIDE->setGeometry(1, 21, 78, 69);
    BtnDownload = new PictureButton(QStringLiteral("download"), QStringLiteral("Download"), this);
    BtnDownload->setGeometry(79, 21, 80, 69);
    BtnOptions = new PictureButton(QStringLiteral("options"), QStringLiteral("Options"), this);
    BtnOptions->setGeometry(239, 21, 80, 69);
    // Guide and Download act as a pair of tabs; being checkable, each keeps its pressed picture
    // while its page shows.
    for (PictureButton* b : {BtnGUIDE, BtnDownload})
        b->setCheckable(true);

    frameDownload = new QFrame(this);
    frameDownload->setGeometry(25, 145, 754, 314);
    frameDownload->setStyleSheet(QStringLiteral("QFrame { background: white; }"));
    auto* frameLayout = new QVBoxLayout(frameDownload);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    listviewDownload = new QTreeWidget(frameDownload);
    listviewDownload->setRootIsDecorated(false);
    listviewDownload->setUniformRowHeights(true);
    listviewDownload->setAllColumnsShowFocus(true);
    // No columns yet; createColumns adds them in Form_Load.
    listviewDownload->setColumnCount(0);
    frameLayout->addWidget(listviewDownload);
    frameDownload->hide();

    ImgGUIDE = new QLabel(this);
    ImgGUIDE->setGeometry(25, 145, 754, 314);
    ImgGUIDE->setPixmap(QPixmap(QStringLiteral("skin/guide.png")));
    ImgGUIDE->hide();

    ComboTargetPath = new QComboBox(this);
    ComboTargetPath->hide();
    txtContentTypeReceiver = new QPlainTextEdit(this);
    txtContentTypeReceiver->hide();
    // ProbeCount probes are created, and PopDownloadWindow hands them out in turn.
    for (DownloaderIII*& probe : DownloaderIII1)
        probe = new DownloaderIII(this);
    cmdStart = new QPushButton(QStringLiteral("Start"), this);
    cmdStart->hide();
    tmrStart = new QTimer(this);
    tmrStart->setSingleShot(true);
    // Two seconds after Form_Load starts the timer, tmrStart_Timer turns sniffing on.
    tmrStart->setInterval(2000);
    Sniffer1 = new SnifferVC(this);
    // Analysis calls back into the window through these two functions. One opens a download for a
    // detected address; the other asks MRtmp whether a text holds an RTMP address and play path.
    Analysis.PopDownloadWindow = [this](const QString& url, const QString& playPath) {
        PopDownloadWindow(url, playPath);
    };
    Analysis.DetectRtmp = [](const QString& text, QString& url, QString& playPath) {
        return MRtmp::shared().DetectRtmp(text, url, playPath);
    };
    connect(Sniffer1, &SnifferVC::OnPacket, this, &frmMain::Sniffer1_OnPacket);
    connect(Sniffer1, &SnifferVC::OnContentType, this, &frmMain::txtContentTypeReceiver_Change);

    imgTrayIconActive = QIcon(QStringLiteral("skin/tray_active.png"));
    imgTrayIconDeActive = QIcon(QStringLiteral("skin/tray_inactive.png"));
    TaskBarIcon1 = new TaskBarIcon(this);
    TaskBarIcon1->setTip(Caption);
    mnuTray = new QMenu(this);
    mnuShowHideMainWindow = mnuTray->addAction(QStringLiteral("Show/Hide Main Window"));
    mnuEnableSniffer = mnuTray->addAction(QStringLiteral("Enable video monitor engine"));
    mnuEnableSniffer->setCheckable(true);
    mnuEnableSniffer->setChecked(true);
    mnuOptions = mnuTray->addAction(QStringLiteral("Options") + QChar(0x2026));
    mnuExit = mnuTray->addAction(QStringLiteral("Exit"));

    connect(BtnGUIDE, &QAbstractButton::clicked, this, &frmMain::BtnGUIDE_Click);
    connect(BtnDownload, &QAbstractButton::clicked, this, &frmMain::BtnDownload_Click);
    connect(BtnOptions, &QAbstractButton::clicked, this, &frmMain::BtnOptions_Click);
    connect(btnMinimize, &QAbstractButton::clicked, this, &frmMain::btnMinimize_Click);
    connect(btnExit, &QAbstractButton::clicked, this, &frmMain::btnExit_Click);
    connect(cmdStart, &QPushButton::clicked, this, &frmMain::cmdStart_Click);
    connect(tmrStart, &QTimer::timeout, this, &frmMain::tmrStart_Timer);
    connect(mnuShowHideMainWindow, &QAction::triggered, this,
            &frmMain::mnuShowHideMainWindow_Click);
    // triggered() has already flipped the check mark; the handler flips it itself.
    connect(mnuEnableSniffer, &QAction::triggered, this, [this] {
        // Undone here and flipped again in mnuEnableSniffer_Click, so one click changes the mark
        // once.
        mnuEnableSniffer->setChecked(!mnuEnableSniffer->isChecked());
        mnuEnableSniffer_Click();
    });
    // The tray's Options entry opens the same window as the Options button.
    connect(mnuOptions, &QAction::triggered, this, &frmMain::BtnOptions_Click);
    connect(mnuExit, &QAction::triggered, this, &frmMain::mnuExit_Click);
    connect(TaskBarIcon1, &TaskBarIcon::LeftClick, this, &frmMain::TaskBarIcon1_LeftClick);
    connect(TaskBarIcon1, &TaskBarIcon::RightClick, this, &frmMain::TaskBarIcon1_RightClick);
}

// Returns 0 when another instance is running, 1 when the download folder cannot be used, and -1
// when loading succeeded.
int frmMain::Form_Load()
{
    // 1
    if (SingleInstance::AnotherInstanceRunning())
        return 0;
    // 2: the designed colour stays under a missing picture.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x5D, 0x8E, 0xE8));
    const QPixmap background(QStringLiteral("skin/bg_qorv.bmp"));
    if (!background.isNull())
        pal.setBrush(QPalette::Window, QBrush(background));
    setPalette(pal);
    // 3
    TaskBarIcon1->setBaseIcon(imgTrayIconActive);
    // The icon is set before enabling, because TrayIcon refuses to show without one.
    TaskBarIcon1->setEnabled(true);
    // 4, 5
    appPath = StartInitial::AppFolder();
    setWindowIcon(QIcon());
    // 6
    SystemIntegration::ClipToClientArea(this);
    // Fixed at 800 by 500, which the absolute geometries in buildControls fit. Centring comes
    // after, since it uses the frame size.
    setFixedSize(800, 500);
    SystemIntegration::CenterForm(this);
    // 7, 8
    AllowedProcess = 1;
    // Text messages are allowed only when the version name equals vista, ignoring case.
    if (SystemIntegration::GetWindowsVersionName().compare(QLatin1String("vista"),
                                                           Qt::CaseInsensitive) == 0)
        SystemIntegration::AllowSetTextMessage();
    // 9, 10
    FORMHEIGHT = height();
    FORMWIDTH = width();
    show();
    // processEvents lets the window paint before the folder check, which may show a message box.
    QCoreApplication::processEvents();
    // 11
    if (!prepareDownloadFolder())
        return 1;
    // 12
    ComboTargetPath->clear();
    // The list holds the download folder and a Clear entry.
    ComboTargetPath->addItem(DownloadPath);
    ComboTargetPath->addItem(QStringLiteral("Clear"));
    // 13, 14, 15
    setWindowTitle(Caption);
    createColumns();
    lblTitle->setText(Caption + u' ' + StartInitial::VersionText());
    // 16
    BtnDownload_Click();
    BtnDownload->setChecked(true);
    // tmrStart is single-shot, so sniffing starts once, about two seconds after load.
    tmrStart->start();
    setSpeedControlsVisible(true);
    // 17
    setVisible(true);
    // 19
    RecentSizes.Create(3);
    // 20
    SettingChanged();
    // 21
    ContentTypeTables& tables = ContentTypeTables::shared();
    tables.SetContentTypeLeft();
    tables.SetContentType();
    tables.SetRegularSuffix();
    return -1;
}

bool frmMain::prepareDownloadFolder()
{
    const QString option = frmOptions::instance()->txtDownloadPath->text();
    // Only a value that contains a slash is checked; one without a slash goes to
    // NormalizeFolderPath unchecked.
    const QString folder = FileNaming::ExcludeBackSlash(option);
    if (folder.contains(u'/')) {
        const QFileInfo info(folder);
        bool usable = true;
        if (!info.exists())
            usable = QDir().mkdir(folder); // one level: a missing parent is an error
        else if (!info.isDir())
            usable = false; // a file of that name can never hold downloads
        // For a missing /home/u/dl the folder is created; if /home/u is also missing, mkdir fails
        // and the load ends with the message.
        if (!usable) {
            MsgBox::show(u'\'' + folder + QStringLiteral("' is Invalid Save Directory!"),
                         QMessageBox::NoIcon, QMessageBox::Ok, QStringLiteral("Load"), this);
            return false;
        }
    }
    // Built from the option text as typed, not from folder.
    DownloadPath = FileNaming::NormalizeFolderPath(option);
    return true;
}

void frmMain::createColumns()
{
    // The list's own default width decides the two wide columns.
    const int defaultWidth = listviewDownload->header()->defaultSectionSize();
    QStringList captions;
    for (const char* c : ColumnCaptions)
        captions << QString::fromLatin1(c);
    listviewDownload->setColumnCount(ColumnCount);
    listviewDownload->setHeaderLabels(captions);
    for (int i = 0; i < ColumnCount; ++i)
        listviewDownload->setColumnWidth(i, defaultWidth);
    // For a default of 100 pixels this gives 150 for Name, 160 for Status and 100 for each other
    // column.
    listviewDownload->setColumnWidth(0, int(defaultWidth * 1.5));
    listviewDownload->setColumnWidth(3, int(defaultWidth * 1.6));
}

void frmMain::setSpeedControlsVisible(bool visible)
{
    for (QWidget* w : findChildren<QWidget*>()) {
        // Widgets join the speed group through a dynamic Tag property equal to speed.
        if (w->property("Tag").toString() == u"speed")
            w->setVisible(visible);
    }
}

void frmMain::SettingChanged()
{
    frmOptions* options = frmOptions::instance();
    Analysis.SetSites();
    // The file types take the menu's current check mark, read before the option below overwrites
    // it.
    Analysis.SetFileTypes(StartInitial::MonitoredFileTypes, mnuEnableSniffer->isChecked());
    SystemIntegration::SetAutoStart(options->chkStartStartUp->isChecked());
    Analysis.bEnableVideoMonitor = options->chkEnableEngine->isChecked();
    TaskBarIcon1->setBaseIcon(Analysis.bEnableVideoMonitor ? imgTrayIconActive
                                                           : imgTrayIconDeActive);
    mnuEnableSniffer->setChecked(Analysis.bEnableVideoMonitor);
    // The job count is the combo box's index, so the first entry gives 0.
    AllowedProcess = options->cboJobs->currentIndex();
}

void frmMain::Sniffer1_OnPacket(const QString& cPacket)
{
    Analysis.Sniffer1_OnPacket(cPacket);
}

void frmMain::txtContentTypeReceiver_Change(const QString& text)
{
    txtContentTypeReceiver->setPlainText(text);
    Analysis.ContentTypeReceived(text);
}

void frmMain::PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath)
{
    // Filtered addresses, and addresses already in PopURLS, start no probe.
    if (RequestAnalysis::Filter(strURL))
        return;
    if (PopURLS.ContainsItem(strURL))
        return; // its dialog is open
    DownloaderIII* probe = DownloaderIII1[ProbeIndex];
    // Probes are used in turn: with ProbeCount 3, the indices go 0, 1, 2, 0.
    ProbeIndex = (ProbeIndex + 1) % ProbeCount;
    probe->RtmpPlayPath = RtmpPlayPath;
    probe->GetURLFileSize(strURL, RtmpPlayPath);
}

int frmMain::countUnfinishedRows() const
{
    int count = 0;
    for (int i = 0; i < listviewDownload->topLevelItemCount(); ++i) {
        const QString status = listviewDownload->topLevelItem(i)->text(3);
        // A row whose status holds both Pending... and a percent sign counts twice; the result is
        // only compared with 0.
        if (status.contains(QLatin1String("Pending...")))
            ++count;
        if (status.contains(u'%'))
            ++count;
    }
    return count;
}

// Returns true when the user keeps the program open; false lets closeEvent go on to end the
// process.
bool frmMain::Form_Unload()
{
    // 1
    if (listviewDownload->topLevelItemCount() > 0 && countUnfinishedRows() > 0) {
        const auto answer = MsgBox::show(QStringLiteral("Are you sure you want to exit?\n"
                                                        "Some jobs are running?"),
                                         QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No,
                                         QString(), this);
        if (answer == QMessageBox::No)
            return true;
    }
    // 2
    for (int i = 0; i < kMaxConverterKills &&
                    SystemIntegration::IsProcessRunning(kConverterImage, false);
         ++i) {
        // The loop stops after kMaxConverterKills rounds, once no converter runs, or when a kill
        // fails.
        if (!SystemIntegration::KillProcessByName(kConverterImage))
            break;
    }
    // 3
    Sniffer1->setSniffing(false);
    // 5
    frmOptions::unload();
    // Every other top-level window except menus is closed; this one is skipped because it is
    // already closing.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && w->isWindow() && !qobject_cast<QMenu*>(w))
            w->close();
    }
    // 6
    TaskBarIcon1->setEnabled(false);
    return false;
}

void frmMain::closeEvent(QCloseEvent* event)
{
    if (Form_Unload()) {
        // Ignoring the event keeps the window open when the user answered No.
        event->ignore();
        return;
    }
    event->accept();
    StartInitial::EndProcess(0);
}

void frmMain::mousePressEvent(QMouseEvent* event)
{
    // A press on the form's own background hands the drag to the window system, since the
    // frameless window has no title bar to grab.
    if (windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == lblTitle || watched == lblTitle2) && event->type() == QEvent::MouseButtonPress) {
        if (windowHandle())
            windowHandle()->startSystemMove();
        // Returning true keeps the labels from handling the press themselves.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::BtnGUIDE_Click()
{
    // A click on the page already shown does nothing; otherwise the guide picture replaces the
    // list, and the speed controls hide.
    if (BtnGUIDE->isChecked() && ImgGUIDE->isVisible())
        return;
    BtnGUIDE->setChecked(true);
    ImgGUIDE->show();
    BtnDownload->setChecked(false);
    frameDownload->hide();
    setSpeedControlsVisible(false);
}

void frmMain::BtnDownload_Click()
{
    // The mirror of BtnGUIDE_Click: the list comes back together with the speed controls.
    if (BtnDownload->isChecked() && frameDownload->isVisible())
        return;
    BtnDownload->setChecked(true);
    BtnGUIDE->setChecked(false);
    ImgGUIDE->hide();
    frameDownload->show();
    setSpeedControlsVisible(true);
}

void frmMain::BtnOptions_Click()
{
    frmOptions* options = frmOptions::instance();
    options->show();
    options->raise();
    options->activateWindow();
}

void frmMain::btnMinimize_Click()
{
    // With minimise to tray checked, the window only hides; TaskBarIcon1_LeftClick brings it back.
    if (frmOptions::instance()->chkMinimizetoTray->isChecked())
        hide();
    else
        showMinimized();
}

void frmMain::btnExit_Click()
{
    // With close to tray checked, the window hides instead of closing, so Form_Unload and the exit
    // do not run.
    if (frmOptions::instance()->chkClosetoTray->isChecked())
        hide();
    else
        close();
}

void frmMain::tmrStart_Timer()
{
    // cmdStart_Click returns early when sniffing already runs, so a repeated timeout changes
    // nothing.
    tmrStart->stop();
    cmdStart_Click();
}

void frmMain::cmdStart_Click()
{
    if (Sniffer1->Sniffing())
        return;
    Sniffer1->setSniffing(true);
    cmdStart->setEnabled(false);
}

void frmMain::mnuShowHideMainWindow_Click()
{
    // A window in the normal state is minimised, and any other state is restored; a window still
    // hidden after that is restored too.
    if (windowState() == Qt::WindowNoState)
        showMinimized();
    else
        showNormal();
    if (isHidden())
        showNormal();
}

void frmMain::mnuEnableSniffer_Click()
{
    // Runs after the lambda has set the mark back, so this flip is the one the user sees.
    mnuEnableSniffer->setChecked(!mnuEnableSniffer->isChecked());
    Analysis.bEnableVideoMonitor = mnuEnableSniffer->isChecked();
    TaskBarIcon1->setBaseIcon(Analysis.bEnableVideoMonitor ? imgTrayIconActive
                                                           : imgTrayIconDeActive);
    frmOptions* options = frmOptions::instance();
    options->chkEnableEngine->setChecked(Analysis.bEnableVideoMonitor);
    options->cmdApply->setEnabled(false);
}

void frmMain::mnuExit_Click()
{
    // The icon leaves the tray before close(), even if Form_Unload then keeps the window open.
    TaskBarIcon1->setEnabled(false);
    close();
}

void frmMain::TaskBarIcon1_LeftClick()
{
    show();
    // show() undoes a hide to the tray, and showNormal() undoes a minimise.
    showNormal();
}

void frmMain::TaskBarIcon1_RightClick()
{
    raise();
    activateWindow();
    // The window is raised and activated before the tray menu opens at the pointer.
    mnuTray->popup(QCursor::pos());
}
