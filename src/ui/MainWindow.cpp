#include "ui/MainWindow.h"
#include "platform/Application.h"

#include "app/Startup.h"
#include "download/HttpDownloader.h"
#include "jobs/JobTexts.h"
#include "monitor/ContentTypeTables.h"
#include "monitor/RtmpDetection.h"
#include "monitor/SizeJudgement.h"
#include "monitor/TrafficMonitor.h"
#include "platform/DesktopShell.h"
#include "platform/FileNaming.h"
#include "platform/SingleInstance.h"
#include "platform/SystemIntegration.h"
#include "ui/JobListHeader.h"
#include "ui/MessageBox.h"
#include "ui/NewConvertDialog.h"
#include "ui/NewDownloadDialog.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/SkinnedComboBox.h"
#include "ui/TrayIcon.h"
#include "ui/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

MainWindow* MainWindow::s_instance = nullptr;

const QString MainWindow::Caption = QStringLiteral("Brindle Qorv Downloader");

const char* const MainWindow::ColumnCaptions[MainWindow::ColumnCount] = {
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

using namespace JobTexts;

namespace {
// A converter that cannot be ended must not hold the exit forever.
constexpr int kMaxConverterKills = 32;
const QString kConverterImage = QStringLiteral("avformat.dll");
} // namespace

MainWindow* MainWindow::instance() {
    if (!s_instance)
        s_instance = new MainWindow;
    return s_instance;
}

MainWindow* MainWindow::existing() {
    return s_instance;
}

void MainWindow::destroy() {
    delete s_instance;
    s_instance = nullptr;
}

MainWindow::~MainWindow() {
    // The job dialogs die with the window; nothing they do on the way may reach it.
    s_instance = nullptr;
}

MainWindow::MainWindow() : QWidget(nullptr) {
    // Relative skin paths resolve against the application folder.
    QDir::setCurrent(Application::folder());
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(Caption);
    buildControls();
    buildJobControls();
}

void MainWindow::buildControls() {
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
    BtnConvert = new PictureButton(QStringLiteral("convert"), QStringLiteral("Convert"), this);
    BtnConvert->setGeometry(159, 21, 80, 69);
    BtnOptions = new PictureButton(QStringLiteral("options"), QStringLiteral("Options"), this);
    BtnOptions->setGeometry(239, 21, 80, 69);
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
    for (int i = 0; i < ProbeCount; ++i) {
        DownloaderIII1[i] = new HttpDownloader(this);
        connect(DownloaderIII1[i], &HttpDownloader::progress, this,
                [this, i] { DownloaderIII1_DownloadProgress(i); });
    }
    cmdStart = new QPushButton(QStringLiteral("Start"), this);
    cmdStart->hide();
    tmrStart = new QTimer(this);
    tmrStart->setSingleShot(true);
    tmrStart->setInterval(2000);
    Sniffer1 = new TrafficMonitor(this);
    Analysis.onCandidate = [this](const QString& url, const QString& playPath) {
        PopDownloadWindow(url, playPath);
    };
    Analysis.detectRtmp = [](const QString& text, QString& url, QString& playPath) {
        return RtmpDetection::shared().detect(text, url, playPath);
    };
    connect(Sniffer1, &TrafficMonitor::packetReceived, this, &MainWindow::Sniffer1_OnPacket);
    connect(Sniffer1, &TrafficMonitor::contentTypeReceived, this,
            &MainWindow::txtContentTypeReceiver_Change);
    connect(Sniffer1, &TrafficMonitor::captureFailed, this, &MainWindow::Sniffer1_CaptureFailed);

    imgTrayIconActive = QIcon(QStringLiteral("skin/tray_active.png"));
    imgTrayIconDeActive = QIcon(QStringLiteral("skin/tray_inactive.png"));
    TaskBarIcon1 = new TrayIcon(this);
    TaskBarIcon1->setTip(Caption);
    mnuTray = new QMenu(this);
    mnuShowHideMainWindow = mnuTray->addAction(QStringLiteral("Show/Hide Main Window"));
    mnuEnableSniffer = mnuTray->addAction(QStringLiteral("Enable video monitor engine"));
    mnuEnableSniffer->setCheckable(true);
    mnuEnableSniffer->setChecked(true);
    mnuOptions = mnuTray->addAction(QStringLiteral("Options") + QChar(0x2026));
    mnuExit = mnuTray->addAction(QStringLiteral("Exit"));

    connect(BtnGUIDE, &QAbstractButton::clicked, this, &MainWindow::BtnGUIDE_Click);
    connect(BtnDownload, &QAbstractButton::clicked, this, &MainWindow::BtnDownload_Click);
    connect(BtnOptions, &QAbstractButton::clicked, this, &MainWindow::BtnOptions_Click);
    connect(BtnConvert, &QAbstractButton::clicked, this, &MainWindow::BtnConvert_Click);
    RestartConversionJob = &NewConvertDialog::RestartRow;
    connect(btnMinimize, &QAbstractButton::clicked, this, &MainWindow::btnMinimize_Click);
    connect(btnExit, &QAbstractButton::clicked, this, &MainWindow::btnExit_Click);
    connect(cmdStart, &QPushButton::clicked, this, &MainWindow::cmdStart_Click);
    connect(tmrStart, &QTimer::timeout, this, &MainWindow::tmrStart_Timer);
    connect(mnuShowHideMainWindow, &QAction::triggered, this,
            &MainWindow::mnuShowHideMainWindow_Click);
    // triggered() has already flipped the check mark; the handler flips it itself.
    connect(mnuEnableSniffer, &QAction::triggered, this, [this] {
        mnuEnableSniffer->setChecked(!mnuEnableSniffer->isChecked());
        mnuEnableSniffer_Click();
    });
    connect(mnuOptions, &QAction::triggered, this, &MainWindow::BtnOptions_Click);
    connect(mnuExit, &QAction::triggered, this, &MainWindow::mnuExit_Click);
    connect(TaskBarIcon1, &TrayIcon::LeftClick, this, &MainWindow::TaskBarIcon1_LeftClick);
    connect(TaskBarIcon1, &TrayIcon::RightClick, this, &MainWindow::TaskBarIcon1_RightClick);
}

int MainWindow::Form_Load() {
    // 1
    if (SingleInstance::anotherInstanceRunning())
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
    TaskBarIcon1->setEnabled(true);
    // 4, 5
    appPath = Application::folder();
    setWindowIcon(QIcon());
    // 6
    WindowPlacement::clipToClientArea(this);
    setFixedSize(800, 500);
    WindowPlacement::centerForm(this);
    // 7, 8
    AllowedProcess = 1;
    if (SystemIntegration::getWindowsVersionName().compare(QLatin1String("vista"),
                                                           Qt::CaseInsensitive) == 0)
        SystemIntegration::allowSetTextMessage();
    // 9, 10
    FORMHEIGHT = height();
    FORMWIDTH = width();
    show();
    QCoreApplication::processEvents();
    // 11
    if (!prepareDownloadFolder())
        return 1;
    // 12
    ComboTargetPath->clear();
    ComboTargetPath->addItem(DownloadPath);
    ComboTargetPath->addItem(QStringLiteral("Clear"));
    // 13, 14, 15
    setWindowTitle(Caption);
    createColumns();
    lblTitle->setText(Caption + u' ' + Application::versionText());
    // 16
    BtnDownload_Click();
    BtnDownload->setChecked(true);
    tmrStart->start();
    setSpeedControlsVisible(true);
    // 17
    setVisible(true);
    // 18
    skinJobList();
    // 19
    recentSizes.create(3);
    // 20
    SettingChanged();
    // 21
    ContentTypeTables& tables = ContentTypeTables::shared();
    tables.setContentTypeLeft();
    tables.setContentType();
    tables.setRegularSuffix();
    return -1;
}

bool MainWindow::prepareDownloadFolder() {
    const QString option = OptionsWindow::instance()->txtDownloadPath->text();
    QString error;
    const QString folder = FileNaming::excludeBackSlash(option, &error);
    if (!error.isEmpty())
        MessageBox::show(error, QMessageBox::Critical, QMessageBox::Ok,
                         QLatin1String(FileNaming::ExcludeBackSlashCaption));
    if (folder.contains(u'/')) {
        const QFileInfo info(folder);
        bool usable = true;
        if (!info.exists())
            usable = QDir().mkdir(folder); // one level: a missing parent is an error
        else if (!info.isDir())
            usable = false; // a file of that name can never hold downloads
        if (!usable) {
            MessageBox::show(u'\'' + folder + QStringLiteral("' is Invalid Save Directory!"),
                             QMessageBox::NoIcon, QMessageBox::Ok, QStringLiteral("Load"), this);
            return false;
        }
    }
    DownloadPath = FileNaming::normalizeFolderPath(option);
    return true;
}

void MainWindow::createColumns() {
    // The list's own default width decides the two wide columns.
    const int defaultWidth = listviewDownload->header()->defaultSectionSize();
    QStringList captions;
    for (const char* c : ColumnCaptions)
        captions << QString::fromLatin1(c);
    listviewDownload->setColumnCount(ColumnCount);
    listviewDownload->setHeaderLabels(captions);
    for (int i = 0; i < ColumnCount; ++i)
        listviewDownload->setColumnWidth(i, defaultWidth);
    listviewDownload->setColumnWidth(0, int(defaultWidth * 1.5));
    listviewDownload->setColumnWidth(3, int(defaultWidth * 1.6));
}

void MainWindow::setSpeedControlsVisible(bool visible) {
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->property("Tag").toString() == u"speed")
            w->setVisible(visible);
    }
}

void MainWindow::SettingChanged() {
    OptionsWindow* options = OptionsWindow::instance();
    Analysis.setSites();
    Analysis.setFileTypes(Startup::MonitoredFileTypes, mnuEnableSniffer->isChecked());
    SystemIntegration::setAutoStart(options->chkStartStartUp->isChecked());
    Analysis.enabled = options->chkEnableEngine->isChecked();
    TaskBarIcon1->setBaseIcon(TrayPicture());
    mnuEnableSniffer->setChecked(Analysis.enabled);
    AllowedProcess = options->cboJobs->currentIndex();
}

void MainWindow::Sniffer1_OnPacket(const QString& cPacket) {
    Analysis.analysePacket(cPacket);
}

void MainWindow::txtContentTypeReceiver_Change(const QString& text) {
    txtContentTypeReceiver->setPlainText(text);
    Analysis.analyseContentType(text);
}

void MainWindow::PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath) {
    if (RequestAnalysis::filter(strURL))
        return;
    if (PopURLS.ContainsItem(strURL))
        return; // its dialog is open
    HttpDownloader* probe = DownloaderIII1[ProbeIndex];
    ProbeIndex = (ProbeIndex + 1) % ProbeCount;
    probe->setRtmpPlayPath(RtmpPlayPath);
    probe->probe(strURL, RtmpPlayPath);
}

int MainWindow::countUnfinishedRows() const {
    int count = 0;
    for (int i = 0; i < listviewDownload->topLevelItemCount(); ++i) {
        const QString status = listviewDownload->topLevelItem(i)->text(ColStatus);
        if (status.contains(Pending))
            ++count;
        if (status.contains(u'%'))
            ++count;
    }
    return count;
}

bool MainWindow::Form_Unload() {
    // 1
    if (listviewDownload->topLevelItemCount() > 0 && countUnfinishedRows() > 0) {
        const auto answer = MessageBox::show(QStringLiteral("Are you sure you want to exit?\n"
                                                            "Some jobs are running?"),
                                             QMessageBox::NoIcon,
                                             QMessageBox::Yes | QMessageBox::No, QString(), this);
        if (answer == QMessageBox::No)
            return true;
    }
    // 2
    for (int i = 0;
         i < kMaxConverterKills && SystemIntegration::isProcessRunning(kConverterImage, false);
         ++i) {
        if (!SystemIntegration::killProcessByName(kConverterImage))
            break;
    }
    // 3
    Sniffer1->setCapturing(false);
    // 4
    JobListHeader::UnsubclassListView(listviewDownload);
    // 5
    OptionsWindow::unload();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && w->isWindow() && !qobject_cast<QMenu*>(w))
            w->close();
    }
    // 6
    TaskBarIcon1->setEnabled(false);
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (Form_Unload()) {
        event->ignore();
        return;
    }
    event->accept();
    Startup::EndProcess(0);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    // Over the title and navigation area the job commands are disabled until a job is
    // selected again; the location button stays.
    const QPoint pos = event->position().toPoint();
    if (pos.x() < 360 && pos.y() < 145 && !childAt(pos)) {
        for (QWidget* w : findChildren<QWidget*>()) {
            if (w->property("Tag").toString() == u"speed" && w->objectName() != u"SpeedBtnLocation")
                w->setEnabled(false);
        }
        for (QAction* a : mnuMain->actions()) {
            if (a->property("Tag").toString() == u"mnu")
                a->setEnabled(false);
        }
    }
    QWidget::mouseMoveEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == lblTitle || watched == lblTitle2) &&
        event->type() == QEvent::MouseButtonPress) {
        if (windowHandle())
            windowHandle()->startSystemMove();
        return true;
    }
    if (watched == listviewDownload->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            mRightButtonDown = static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (QTreeWidgetItem* item = listviewDownload->itemAt(pos))
                ListItemClick(item, true);
            else
                listviewDownload_Click();
        }
        return false;
    }
    if (watched == listviewDownload && event->type() == QEvent::KeyRelease) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (QTreeWidgetItem* item = SelectedRow())
                ListItemClick(item);
            break;
        default:
            break;
        }
        return false;
    }
    if ((watched == SpeedBtnStart || watched == SpeedBtnStop) && event->type() == QEvent::Enter) {
        if (!SelectedRow())
            SpeedBtnStart->setEnabled(false);
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::BtnGUIDE_Click() {
    if (BtnGUIDE->isChecked() && ImgGUIDE->isVisible())
        return;
    BtnGUIDE->setChecked(true);
    ImgGUIDE->show();
    BtnDownload->setChecked(false);
    frameDownload->hide();
    setSpeedControlsVisible(false);
}

void MainWindow::BtnDownload_Click() {
    if (BtnDownload->isChecked() && frameDownload->isVisible())
        return;
    BtnDownload->setChecked(true);
    BtnGUIDE->setChecked(false);
    ImgGUIDE->hide();
    frameDownload->show();
    setSpeedControlsVisible(true);
}

void MainWindow::BtnOptions_Click() {
    OptionsWindow* options = OptionsWindow::instance();
    options->show();
    options->raise();
    options->activateWindow();
}

void MainWindow::btnMinimize_Click() {
    if (OptionsWindow::instance()->chkMinimizetoTray->isChecked())
        hide();
    else
        showMinimized();
}

void MainWindow::btnExit_Click() {
    if (OptionsWindow::instance()->chkClosetoTray->isChecked())
        hide();
    else
        close();
}

void MainWindow::tmrStart_Timer() {
    tmrStart->stop();
    cmdStart_Click();
}

void MainWindow::cmdStart_Click() {
    if (Sniffer1->isCapturing())
        return;
    Sniffer1->setCapturing(true);
    cmdStart->setEnabled(false);
}

QIcon MainWindow::TrayPicture() const {
    // A monitor that sees nothing must not look active, whatever the switch says.
    return Analysis.enabled && !CaptureFailed ? imgTrayIconActive : imgTrayIconDeActive;
}

void MainWindow::Sniffer1_CaptureFailed(const QString& reason) {
    CaptureFailed = true;
    TaskBarIcon1->setBaseIcon(TrayPicture());
    TaskBarIcon1->setTip(Caption + u'\n' + reason);
    MessageBox::show(reason, QMessageBox::Warning, QMessageBox::Ok, Application::title());
}

void MainWindow::mnuShowHideMainWindow_Click() {
    if (windowState() == Qt::WindowNoState)
        showMinimized();
    else
        showNormal();
    if (isHidden())
        showNormal();
}

void MainWindow::mnuEnableSniffer_Click() {
    mnuEnableSniffer->setChecked(!mnuEnableSniffer->isChecked());
    Analysis.enabled = mnuEnableSniffer->isChecked();
    TaskBarIcon1->setBaseIcon(TrayPicture());
    OptionsWindow* options = OptionsWindow::instance();
    options->chkEnableEngine->setChecked(Analysis.enabled);
    options->cmdApply->setEnabled(false);
}

void MainWindow::mnuExit_Click() {
    TaskBarIcon1->setEnabled(false);
    close();
}

void MainWindow::TaskBarIcon1_LeftClick() {
    show();
    showNormal();
}

void MainWindow::TaskBarIcon1_RightClick() {
    raise();
    activateWindow();
    mnuTray->popup(QCursor::pos());
}

// ---- size judgement ----

void MainWindow::DownloaderIII1_DownloadProgress(int index) {
    if (index < 0 || index >= ProbeCount)
        return;
    const HttpDownloader* probe = DownloaderIII1[index];
    const qint64 size = probe->fileSize();
    const QString url = probe->url();
    const QString playPath = probe->rtmpPlayPath();
    // Judged once the engine is out of its event: opening a dialog lets the event loop run, and
    // a read must never be handed the next address (and be deleted) while it still reports.
    QMetaObject::invokeMethod(
        this, [this, size, url, playPath] { JudgeFileSize(size, url, playPath); },
        Qt::QueuedConnection);
}

void MainWindow::JudgeFileSize(qint64 FileSize, const QString& strURL,
                               const QString& RtmpPlayPath) {
    // A report for an address whose dialog is open, or still being made (making it lets the
    // event loop run), offers nothing new.
    if (PopURLS.ContainsItem(strURL) || m_openingUrls.contains(strURL))
        return;
    const OptionsWindow* options = OptionsWindow::instance();
    if (!SizeJudgement::judge(FileSize, strURL, options->Check_adfilter->isChecked(),
                              options->txtFileSize->text(), recentSizes))
        return;
    m_openingUrls.append(strURL);
    auto* dialog = new NewDownloadDialog(this);
    m_openingUrls.removeOne(strURL);
    dialog->Waitting = false;
    dialog->lblURL->setText(strURL);
    dialog->lblFileSize->setText(FileSizeCaption(FileSize));
    dialog->PopKey = QStringLiteral("Key") + QString::number(dialog->winId());
    PopURLS.Add(strURL, dialog->PopKey);
    dialog->Downloader2->setRtmpPlayPath(RtmpPlayPath);
    dialog->show();
}

// ---- the job list ----

void MainWindow::buildJobControls() {
    setMouseTracking(true);
    listviewDownload->setSelectionMode(QAbstractItemView::SingleSelection);
    listviewDownload->setSelectionBehavior(QAbstractItemView::SelectRows);
    listviewDownload->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listviewDownload->setExpandsOnDoubleClick(false);
    listviewDownload->viewport()->installEventFilter(this);
    listviewDownload->installEventFilter(this);
    JobListHeader::ShowProgressInColumn(listviewDownload, ColStatus);
    connect(listviewDownload, &QTreeWidget::itemDoubleClicked, this,
            &MainWindow::listviewDownload_DblClick);

    struct Button {
        PictureButton*& button;
        const char* skin;
        const char* name;
        const char* tip;
        void (MainWindow::*handler)();
    };
    const Button buttons[] = {
        {SpeedBtnStart, "start", "SpeedBtnStart", "Start", &MainWindow::SpeedBtnStart_Click},
        {SpeedBtnStop, "stop", "SpeedBtnStop", "Stop", &MainWindow::SpeedBtnStop_Click},
        {SpeedBtnDelete, "delete", "SpeedBtnDelete", "Delete", &MainWindow::SpeedBtnDelete_Click},
        {SpeedBtnLocation, "location", "SpeedBtnLocation", "Location",
         &MainWindow::SpeedBtnLocation_Click},
    };
    int x = 587;
    for (const Button& b : buttons) {
        b.button = new PictureButton(QString::fromLatin1(b.skin), QString(), this);
        b.button->setObjectName(QString::fromLatin1(b.name));
        b.button->setToolTip(QString::fromLatin1(b.tip));
        b.button->setProperty("Tag", QStringLiteral("speed"));
        b.button->setGeometry(x, 96, 48, 48);
        b.button->hide();
        connect(b.button, &QAbstractButton::clicked, this, b.handler);
        x += 51;
    }
    for (QWidget* w : {static_cast<QWidget*>(SpeedBtnStart), static_cast<QWidget*>(SpeedBtnStop)})
        w->installEventFilter(this);

    mnuMain = new QMenu(this);
    mnuResume = mnuMain->addAction(QStringLiteral("&Resume"));
    mnuStop = mnuMain->addAction(QStringLiteral("&Stop"));
    mnuPlay = mnuMain->addAction(QStringLiteral("&Play"));
    mnuConvert = mnuMain->addAction(QStringLiteral("Convert Selected Item"));
    mnuConvert->setEnabled(false);
    mnuCopyURL = mnuMain->addAction(QStringLiteral("&Copy URL to Clipboard    "));
    mnuDelete = mnuMain->addAction(QStringLiteral("&Delete"));
    mnuLocation = mnuMain->addAction(QStringLiteral("&Location"));
    for (QAction* a : {mnuResume, mnuStop, mnuDelete, mnuLocation})
        a->setProperty("Tag", QStringLiteral("mnu"));
    connect(mnuResume, &QAction::triggered, this, &MainWindow::mnuResume_Click);
    connect(mnuStop, &QAction::triggered, this, &MainWindow::mnuStop_Click);
    connect(mnuPlay, &QAction::triggered, this, &MainWindow::mnuPlay_Click);
    connect(mnuConvert, &QAction::triggered, this, &MainWindow::mnuConvert_Click);
    connect(mnuCopyURL, &QAction::triggered, this, &MainWindow::mnuCopyURL_Click);
    connect(mnuDelete, &QAction::triggered, this, &MainWindow::mnuDelete_Click);
    connect(mnuLocation, &QAction::triggered, this, &MainWindow::mnuLocation_Click);

    // An empty list offers nothing to start, stop or delete.
    listviewDownload_Click();
}

void MainWindow::skinJobList() {
    const QColor face(227, 235, 245);
    JobListHeader::SkinListViewHeader(listviewDownload, face, face, face, 20);
    JobListHeader::SetHeaderTextColor(listviewDownload, QColor(0, 144, 212));
    JobListHeader::SetHeaderHotTextColor(listviewDownload, QColor(255, 0, 0));
    JobListHeader::SubclassListView(listviewDownload);
}

QString MainWindow::RowKey(const QTreeWidgetItem* item) {
    return item ? item->data(ColName, KeyRole).toString() : QString();
}

QTreeWidgetItem* MainWindow::FindRow(const QString& key) const {
    if (key.isEmpty())
        return nullptr;
    for (int i = 0; i < listviewDownload->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = listviewDownload->topLevelItem(i);
        if (RowKey(item).compare(key, Qt::CaseInsensitive) == 0)
            return item;
    }
    return nullptr;
}

bool MainWindow::SetRowText(const QString& key, int column, const QString& text) {
    QTreeWidgetItem* item = FindRow(key);
    if (!item)
        return false;
    item->setText(column, text);
    return true;
}

void MainWindow::SetRowToolTip(QTreeWidgetItem* item, const QString& text) {
    if (!item)
        return;
    for (int column = 0; column < ColumnCount; ++column)
        item->setToolTip(column, text);
}

QTreeWidgetItem* MainWindow::AddJobRow(const QString& key, const QString& name) {
    auto* item = new QTreeWidgetItem;
    item->setData(ColName, KeyRole, key);
    item->setText(ColName, name);
    listviewDownload->addTopLevelItem(item);
    return item;
}

void MainWindow::SelectLastRow() {
    const int count = listviewDownload->topLevelItemCount();
    if (count == 0)
        return;
    QTreeWidgetItem* last = listviewDownload->topLevelItem(count - 1);
    listviewDownload->setCurrentItem(last);
    listviewDownload->scrollToItem(last);
}

QTreeWidgetItem* MainWindow::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = listviewDownload->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

QString MainWindow::NewJobKey() const {
    return JobTexts::NewKey(QTime::currentTime(), [this](const QString& key) {
        return FindRow(key) != nullptr || WorkingForms.Contains(key);
    });
}

// ---- the scheduler ----

void MainWindow::RegisterJob(const QString& key, JobDialog* dialog) {
    WorkingForms.Remove(key);
    WorkingForms.Add(QPointer<JobDialog>(dialog), key);
}

void MainWindow::DoNextJob() {
    // Starting a job lets the event loop run (its dialog fills its format list), so another
    // call can come in meanwhile; the loop below takes it over instead of nesting.
    if (m_inDoNextJob) {
        m_doNextJobAgain = true;
        return;
    }
    m_inDoNextJob = true;
    do {
        m_doNextJobAgain = false;
        if (!JobSlots::MayStart(ProcessCount(), AllowedProcess))
            break;
        QTreeWidgetItem* waiting = nullptr;
        for (int i = 0; i < listviewDownload->topLevelItemCount() && !waiting; ++i) {
            QTreeWidgetItem* item = listviewDownload->topLevelItem(i);
            if (IsWaiting(item->text(ColStatus)))
                waiting = item;
        }
        if (!waiting)
            break;
        RestartRow(waiting);
    } while (m_doNextJobAgain);
    m_inDoNextJob = false;
}

void MainWindow::DoNextJobSoon() {
    QMetaObject::invokeMethod(this, &MainWindow::DoNextJob, Qt::QueuedConnection);
}

bool MainWindow::RestartRow(QTreeWidgetItem* item) {
    const QString key = RowKey(item);
    if (JobDialog* existing = WorkingForms.Item(key)) {
        // Two transfers never write one file: a job that still runs is not started again.
        if (existing->jobAlive())
            return false;
        existing->Unload();
    }
    if (item->text(ColActionType) != ActionDownload) {
        if (!RestartConversionJob)
            return false;
        RestartConversionJob(item);
        return true;
    }
    auto* dialog = new NewDownloadDialog(this);
    dialog->ComboTargetPath->setText(item->text(ColPath));
    const QString original = item->text(ColOrignalName);
    dialog->txtSaveName->setText(FileNaming::getNamePart(original));
    dialog->txtSaveName->setProperty("Tag", FileNaming::getFileExtension(original));
    dialog->ComboConvertType->setText(item->text(ColConvertType));
    dialog->IsResume = true;
    dialog->FileKey = key;
    // Kept on the row, so that a stream restarts as a stream.
    dialog->Downloader2->setRtmpPlayPath(item->data(ColName, RtmpPlayPathRole).toString());
    dialog->lblURL->setText(item->text(ColURL));
    dialog->CmdStartDownload_Click();
    return true;
}

void MainWindow::ReSetBtnState() {
    QTreeWidgetItem* item = SelectedRow();
    if (!item)
        return;
    const QString status = item->text(ColStatus);
    const bool running = IsRunning(status);
    SpeedBtnStart->setEnabled(!running);
    mnuPlay->setEnabled(!running);
    mnuResume->setEnabled(!running);
    mnuLocation->setEnabled(!running);
    SpeedBtnStop->setEnabled(running);
    mnuStop->setEnabled(running);
    SpeedBtnLocation->setEnabled(true);
    SpeedBtnDelete->setEnabled(true);
    mnuDelete->setEnabled(true);
    if (status == Cancelled) {
        mnuPlay->setEnabled(false);
        mnuLocation->setEnabled(false);
    }
}

void MainWindow::ListItemClick(QTreeWidgetItem* item, bool byMouse) {
    if (!item)
        return;
    if (byMouse && SelectedRow() != item)
        listviewDownload->setCurrentItem(item);
    ReSetBtnState();
    mnuConvert->setEnabled(!mnuStop->isEnabled());
    if (byMouse && mRightButtonDown) {
        mRightButtonDown = false;
        mnuMain->popup(QCursor::pos());
    }
}

void MainWindow::listviewDownload_Click() {
    if (listviewDownload->topLevelItemCount() > 0)
        return;
    SpeedBtnDelete->setEnabled(false);
    mnuPlay->setEnabled(false);
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
}

void MainWindow::SpeedBtnStart_Click() {
    QTreeWidgetItem* item = SelectedRow();
    if (!item || item->text(ColStatus).contains(u'%'))
        return;
    // A row whose job still runs (it is connecting, say) is not started a second time.
    if (JobDialog* existing = WorkingForms.Item(RowKey(item)); existing && existing->jobAlive())
        return;
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
    RestartRow(item);
}

void MainWindow::mnuResume_Click() {
    mnuResume->setEnabled(false);
    mnuStop->setEnabled(true);
    SpeedBtnStart_Click();
}

void MainWindow::SpeedBtnStop_Click() {
    QTreeWidgetItem* item = SelectedRow();
    if (!item)
        return;
    const QString key = RowKey(item);
    const QPointer<JobDialog> dialog = WorkingForms.Item(key);
    if (!dialog)
        return;
    if (item->text(ColActionType) != ActionConvert) {
        const bool converting = dialog->conversionRunning();
        // Also a transfer that has not reported yet: it would go on writing the file.
        if ((dialog->IsDownloading || dialog->transferRunning()) && dialog->engine())
            dialog->engine()->cancel(true);
        if (converting && dialog)
            dialog->ConvertFLVStop();
    } else {
        dialog->ConvertFLVStop();
    }
    SetRowText(key, ColStatus, Cancelled);
    SetRowText(key, ColSpeed, NoSpeed);
    ReleaseSlot(key);
    DoNextJob();
    SpeedBtnStop->setEnabled(false);
    mnuStop->setEnabled(false);
    SpeedBtnStart->setEnabled(true);
    mnuResume->setEnabled(true);
}

void MainWindow::mnuStop_Click() {
    mnuStop->setEnabled(false);
    mnuResume->setEnabled(true);
    SpeedBtnStop_Click();
}

void MainWindow::SpeedBtnDelete_Click() {
    QTreeWidgetItem* item = SelectedRow();
    if (item) {
        const QString key = RowKey(item);
        const QPointer<JobDialog> dialog = WorkingForms.Item(key);
        if (dialog && (!IsEnded(item->text(ColStatus)) || dialog->jobAlive())) {
            const bool converting = dialog->conversionRunning();
            if (item->text(ColActionType) != ActionConvert) {
                if ((dialog->IsDownloading || dialog->transferRunning()) && dialog->engine())
                    dialog->engine()->cancel(true);
                if (converting && dialog)
                    dialog->ConvertFLVStop();
            } else {
                dialog->ConvertFLVStop();
            }
            if (dialog)
                dialog->Unload();
            ReleaseSlot(key);
        } else if (dialog) {
            // A dialog left over from an ended job holds nothing; it goes with its row.
            dialog->Unload();
        }
        // The handlers above may have changed the list: the row is found again by its key.
        if (QTreeWidgetItem* row = FindRow(key))
            delete row;
        listviewDownload->clearSelection();
        listviewDownload->setCurrentItem(nullptr);
        DoNextJob();
    }
    SpeedBtnDelete->setEnabled(false);
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
}

void MainWindow::mnuDelete_Click() {
    mnuDelete->setEnabled(false);
    mnuStop->setEnabled(false);
    mnuResume->setEnabled(false);
    mnuLocation->setEnabled(false);
    SpeedBtnDelete_Click();
}

QString MainWindow::selectedRowFile() const {
    const QTreeWidgetItem* item = SelectedRow();
    if (!item)
        return QString();
    QString path = item->text(ColPath);
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + item->text(ColName);
}

void MainWindow::SpeedBtnLocation_Click() {
    if (listviewDownload->topLevelItemCount() == 0) {
        DesktopShell::showInExplorer(DownloadPath);
        return;
    }
    if (!SelectedRow())
        return;
    DesktopShell::showInExplorer(selectedRowFile());
}

void MainWindow::mnuLocation_Click() {
    SpeedBtnLocation_Click();
}

void MainWindow::mnuPlay_Click() {
    if (!SelectedRow())
        return;
    const QString failure = DesktopShell::playFile(selectedRowFile());
    if (!failure.isEmpty())
        MessageBox::show(failure, QMessageBox::Information, QMessageBox::Ok, Application::title(),
                         this);
}

void MainWindow::mnuCopyURL_Click() {
    const QTreeWidgetItem* item = SelectedRow();
    if (!item)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(item->text(ColURL));
}

void MainWindow::listviewDownload_DblClick() {
    const QTreeWidgetItem* item = SelectedRow();
    if (!item)
        return;
    switch (DoubleClickAction(item->text(ColStatus))) {
    case DoubleClick::Stop:
        SpeedBtnStop_Click();
        break;
    case DoubleClick::Play:
        mnuPlay_Click();
        break;
    case DoubleClick::Start:
        SpeedBtnStart_Click();
        break;
    }
}

void MainWindow::BtnConvert_Click() {
    (new NewConvertDialog(this))->show();
}

void MainWindow::mnuConvert_Click() {
    const QTreeWidgetItem* item = SelectedRow();
    if (!item)
        return;
    const QString file = item->text(ColPath) + item->text(ColName);
    if (!QFileInfo(file).isFile())
        return;
    auto* dialog = new NewConvertDialog(this);
    dialog->txtInputFile->setText(file);
    dialog->show();
}
