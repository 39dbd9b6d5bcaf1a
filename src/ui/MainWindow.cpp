#include "ui/MainWindow.h"

#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "monitor/MediaOffers.h"
#include "monitor/TrafficMonitor.h"
#include "platform/Application.h"
#include "platform/DesktopShell.h"
#include "platform/DownloadFolder.h"
#include "platform/FileNaming.h"
#include "platform/InstanceChannel.h"
#include "platform/SystemIntegration.h"
#include "settings/OptionsStore.h"
#include "ui/GuidePage.h"
#include "ui/JobFilterModel.h"
#include "ui/JobListPage.h"
#include "ui/JobNotices.h"
#include "ui/MessageBox.h"
#include "ui/NewAddressDialog.h"
#include "ui/NewConvertDialog.h"
#include "ui/NewDownloadDialog.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/SpeedLimitSwitch.h"
#include "ui/TrayIcon.h"
#include "ui/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSizeGrip>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <qdrawutil.h>

const QString MainWindow::Caption = QStringLiteral("Brindle Qorv Downloader");

namespace {
// A converter that cannot be ended must not hold the exit forever.
constexpr int kMaxConverterKills = 32;
const QString kConverterImage = QStringLiteral("avformat.dll");
const QString kClear = QStringLiteral("Clear");
// The designed size is the smallest: every control has its place in it.
constexpr QSize kMinimumSize(800, 500);
// How far in from an edge a press resizes the window.
constexpr int kResizeBorder = 5;
// The background's parts that keep their size: the title, navigation and command band, the
// side margins and the foot; the rest stretches.
constexpr QMargins kBackgroundBorder(24, 145, 300, 40);

} // namespace

MainWindow::MainWindow(OptionsStore& options, JobQueue& queue, MediaOffers& offers,
                       TrafficMonitor& capture, QWidget* parent)
    : QWidget(parent), m_options(options), m_queue(queue), m_offers(offers), m_capture(capture),
      m_page(nullptr) {
    // Relative skin paths resolve against the application folder.
    QDir::setCurrent(m_options.folder());
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(Caption);
    // The pointer over the navigation area is followed without a button held.
    setMouseTracking(true);
    buildControls();
    m_optionsWindow = new OptionsWindow(options);

    connect(&m_capture, &TrafficMonitor::captureFailed, this, &MainWindow::captureFailedToStart);
    connect(&m_options, &OptionsStore::changed, this, [this](const Options::KeySet& keys) {
        if (keys.contains(Options::EnableMonitor))
            settingsChanged();
    });
    connect(&m_offers, &MediaOffers::offered, this, &MainWindow::showOffer);
    connect(&m_offers, &MediaOffers::requestFailed, this, &MainWindow::requestFailed);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &MainWindow::clipboardChanged);
    setAcceptDrops(true);
}

MainWindow::~MainWindow() {
    delete m_optionsWindow;
}

void MainWindow::buildControls() {
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    setFont(f);
    setAutoFillBackground(true);

    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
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

    auto button = [this](PictureButton*& b, const char* skin, const char* caption, const char* name,
                         QRect geometry) {
        b = new PictureButton(QString::fromLatin1(skin), QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
    };
    button(btnMinimize, "minimize", "", "btnMinimize", {734, 0, 22, 21});
    button(btnMaximize, "maximize", "", "btnMaximize", {756, 0, 22, 21});
    btnMaximize->setToolTip(QStringLiteral("Maximise"));
    button(btnExit, "exit", "", "btnExit", {778, 0, 22, 21});
    button(BtnGUIDE, "guide", "Guide", "BtnGUIDE", {1, 21, 78, 69});
    button(BtnDownload, "download", "Download", "BtnDownload", {79, 21, 80, 69});
    button(BtnConvert, "convert", "Convert", "BtnConvert", {159, 21, 80, 69});
    button(BtnOptions, "options", "Options", "BtnOptions", {239, 21, 80, 69});
    button(BtnAbout, "about", "About", "BtnAbout", {319, 21, 80, 69});
    button(BtnSites, "sites", "Sites", "BtnSites", {399, 21, 80, 69});
    // About opens a page outside the window: it shares the pages' look but is never checked.
    for (PictureButton* b : {BtnGUIDE, BtnDownload})
        b->setCheckable(true);

    frameDownload = new QFrame(this);
    frameDownload->setObjectName(QStringLiteral("frameDownload"));
    frameDownload->setGeometry(25, 145, 754, 314);
    frameDownload->setStyleSheet(QStringLiteral("QFrame { background: white; }"));
    auto* frameLayout = new QVBoxLayout(frameDownload);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_page = new JobListPage(m_queue, this, frameDownload);
    connect(m_page, &JobListPage::jobAddedToList, this, &MainWindow::showDownloadPage);
    connect(m_page, &JobListPage::convertRequested, this, &MainWindow::openConvertDialogFor);
    connect(m_page, &JobListPage::newDownloadRequested, this, &MainWindow::newDownload);
    connect(m_page, &JobListPage::addressPasted, this, &MainWindow::newDownloadFor);
    connect(m_page, &JobListPage::downloadAgainRequested, this, [this](const Offer& offer) {
        // A stream's qualities are read again; a file's offer is the job's own.
        if (offer.stream)
            newDownloadFor(offer.address);
        else
            showOffer(offer);
    });
    auto* newShortcut = new QShortcut(QKeySequence::New, this);
    connect(newShortcut, &QShortcut::activated, this, &MainWindow::newDownload);
    auto* grip = new QSizeGrip(this);
    grip->setObjectName(QStringLiteral("sizeGrip"));
    grip->resize(16, 16);
    frameDownload->hide();

    ImgGUIDE = new GuidePage(this);
    ImgGUIDE->setGeometry(25, 145, 754, 314);
    ImgGUIDE->hide();

    cmdStart = new QPushButton(QStringLiteral("Start"), this);
    cmdStart->setObjectName(QStringLiteral("cmdStart"));
    cmdStart->hide();
    tmrStart = new QTimer(this);
    tmrStart->setObjectName(QStringLiteral("tmrStart"));
    tmrStart->setSingleShot(true);
    tmrStart->setInterval(2000);

    imgTrayIconActive = QIcon(QStringLiteral("skin/tray_active.png"));
    imgTrayIconDeActive = QIcon(QStringLiteral("skin/tray_inactive.png"));
    TaskBarIcon1 = new TrayIcon(this);
    TaskBarIcon1->setTip(Caption);
    mnuTray = new QMenu(this);
    mnuTray->setObjectName(QStringLiteral("mnuTray"));
    mnuShowHideMainWindow = mnuTray->addAction(QStringLiteral("Show/Hide Main Window"));
    mnuEnableSniffer = mnuTray->addAction(QStringLiteral("Enable video monitor engine"));
    mnuEnableSniffer->setObjectName(QStringLiteral("mnuEnableSniffer"));
    mnuEnableSniffer->setCheckable(true);
    mnuEnableSniffer->setChecked(true);
    m_speedLimit = new SpeedLimitSwitch(m_options, this);
    mnuTray->addAction(m_speedLimit->action());
    btnSpeedLimit = new QToolButton(this);
    btnSpeedLimit->setObjectName(QStringLiteral("btnSpeedLimit"));
    btnSpeedLimit->setDefaultAction(m_speedLimit->action());
    btnSpeedLimit->setToolButtonStyle(Qt::ToolButtonTextOnly);
    btnSpeedLimit->setGeometry(490, 60, 236, 24);
    connect(m_speedLimit, &SpeedLimitSwitch::saveFailed, this, [this](const QString& text) {
        MessageBox::show(text, QMessageBox::Critical, QMessageBox::Ok, QStringLiteral("Error"),
                         this);
    });
    mnuOptions = mnuTray->addAction(QStringLiteral("Options") + QChar(0x2026));
    mnuExit = mnuTray->addAction(QStringLiteral("Exit"));

    connect(BtnGUIDE, &QAbstractButton::clicked, this, &MainWindow::showGuidePage);
    connect(BtnDownload, &QAbstractButton::clicked, this, &MainWindow::showDownloadPage);
    connect(BtnConvert, &QAbstractButton::clicked, this, &MainWindow::openConvertDialog);
    connect(BtnOptions, &QAbstractButton::clicked, this, &MainWindow::showOptions);
    connect(BtnAbout, &QAbstractButton::clicked, this, &MainWindow::openAboutPage);
    connect(BtnSites, &QAbstractButton::clicked, this, &MainWindow::openSitesPage);
    connect(btnMinimize, &QAbstractButton::clicked, this, &MainWindow::minimizeWindow);
    connect(btnMaximize, &QAbstractButton::clicked, this, &MainWindow::toggleMaximized);
    connect(btnExit, &QAbstractButton::clicked, this, &MainWindow::exitWindow);
    connect(cmdStart, &QPushButton::clicked, this, &MainWindow::startCapture);
    connect(tmrStart, &QTimer::timeout, this, &MainWindow::startCapture);
    connect(mnuShowHideMainWindow, &QAction::triggered, this, &MainWindow::showHideMainWindow);
    connect(mnuEnableSniffer, &QAction::triggered, this, &MainWindow::toggleMonitor);
    connect(mnuOptions, &QAction::triggered, this, &MainWindow::showOptions);
    connect(mnuExit, &QAction::triggered, this, &MainWindow::exitFromTray);
    connect(TaskBarIcon1, &TrayIcon::leftClicked, this, &MainWindow::trayLeftClick);
    connect(TaskBarIcon1, &TrayIcon::rightClicked, this, &MainWindow::trayRightClick);
    m_notices = new JobNotices(m_queue, m_options, TaskBarIcon1, this);
}

int MainWindow::load() {
    // The designed colour stays under a missing picture.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x5D, 0x8E, 0xE8));
    m_background = QPixmap(QStringLiteral("skin/bg_qorv.bmp"));
    setPalette(pal);
    TaskBarIcon1->setBaseIcon(imgTrayIconActive);
    TaskBarIcon1->setEnabled(true);
    setWindowIcon(QIcon(QStringLiteral("skin/tessaly.png")));
    WindowPlacement::clipToClientArea(this);
    setMinimumSize(kMinimumSize);
    resize(kMinimumSize);
    WindowPlacement::centerForm(this);
    show();
    if (!prepareDownloadFolder())
        return 1;
    m_folderHistory = {m_downloadFolder, kClear};
    m_page->setDownloadFolder(m_downloadFolder);
    setWindowTitle(Caption);
    m_page->createColumns();
    lblTitle->setText(Caption + u' ' + Application::versionText());
    showDownloadPage();
    BtnDownload->setChecked(true);
    tmrStart->start();
    setSpeedControlsVisible(true);
    setVisible(true);
    m_page->skinHeader();
    restoreState();
    settingsChanged();
    return -1;
}

bool MainWindow::prepareDownloadFolder() {
    const QString option = m_options.current().text(Options::DownloadFolder);
    QString error;
    const QString folder = FileNaming::excludeBackSlash(option, &error);
    if (!error.isEmpty())
        MessageBox::show(error, QMessageBox::Critical, QMessageBox::Ok,
                         QLatin1String(FileNaming::ExcludeBackSlashCaption), this);
    // One level only: a missing parent usually means a drive or share that is not there.
    if (folder.contains(u'/') && !DownloadFolder::ensureExists(folder, false)) {
        MessageBox::show(u'\'' + folder + QStringLiteral("' is Invalid Save Directory!"),
                         QMessageBox::NoIcon, QMessageBox::Ok, QStringLiteral("Load"), this);
        return useDefaultDownloadFolder();
    }
    m_downloadFolder = FileNaming::normalizeFolderPath(option);
    return true;
}

bool MainWindow::useDefaultDownloadFolder() {
    // Without this way out a folder that went away would lock the user out until setting.ini is
    // edited by hand.
    const QString fallback =
        FileNaming::normalizeFolderPath(Options::resetValue(Options::DownloadFolder).toString());
    const auto answer = MessageBox::show(
        QStringLiteral("Use the default folder %1 instead?").arg(fallback), QMessageBox::Question,
        QMessageBox::Yes | QMessageBox::No, QStringLiteral("Load"), this);
    if (answer != QMessageBox::Yes)
        return false;
    if (!DownloadFolder::ensureExists(fallback, true)) {
        MessageBox::show(u'\'' + FileNaming::excludeBackSlash(fallback) +
                             QStringLiteral("' is Invalid Save Directory!"),
                         QMessageBox::NoIcon, QMessageBox::Ok, QStringLiteral("Load"), this);
        return false;
    }
    Options options = m_options.current();
    options.set(Options::DownloadFolder, fallback);
    m_options.apply(options);
    m_downloadFolder = fallback;
    return true;
}

void MainWindow::setSpeedControlsVisible(bool visible) {
    m_page->setCommandsVisible(visible);
}

void MainWindow::settingsChanged() {
    TaskBarIcon1->setBaseIcon(trayPicture());
    mnuEnableSniffer->setChecked(m_options.current().enableMonitor());
}

bool MainWindow::unload() {
    if (m_queue.count() > 0 && m_queue.unfinishedCount() > 0) {
        const auto answer = MessageBox::show(QStringLiteral("Are you sure you want to exit?\n"
                                                            "Some jobs are running?"),
                                             QMessageBox::NoIcon,
                                             QMessageBox::Yes | QMessageBox::No, QString(), this);
        if (answer == QMessageBox::No)
            return true;
    }
    m_queue.stopAll();
    // Converters of this user that no job holds any more end with the application too.
    for (int i = 0;
         i < kMaxConverterKills && SystemIntegration::isProcessRunning(kConverterImage, false);
         ++i) {
        if (!SystemIntegration::killProcessByName(kConverterImage))
            break;
    }
    m_capture.setCapturing(false);
    saveState();
    m_page->unskinHeader();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && w->isWindow() && w->isVisible() && !qobject_cast<QMenu*>(w))
            w->close();
    }
    TaskBarIcon1->setEnabled(false);
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (unload()) {
        event->ignore();
        return;
    }
    event->accept();
    emit exitRequested(0);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (windowHandle() && event->button() == Qt::LeftButton) {
        const Qt::Edges edges =
            WindowPlacement::resizeEdges(this, event->position().toPoint(), kResizeBorder);
        if (edges)
            windowHandle()->startSystemResize(edges);
        else
            windowHandle()->startSystemMove();
    }
    QWidget::mousePressEvent(event);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // The title band maximises and restores, as a window manager's title bar does.
    if (event->position().y() < 21)
        toggleMaximized();
    QWidget::mouseDoubleClickEvent(event);
}

void MainWindow::toggleMaximized() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void MainWindow::paintEvent(QPaintEvent* event) {
    if (m_background.isNull())
        return QWidget::paintEvent(event);
    QPainter p(this);
    qDrawBorderPixmap(&p, rect(), kBackgroundBorder, m_background);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    const int w = width(), h = height();
    btnExit->move(w - 22, 0);
    btnMaximize->move(w - 44, 0);
    btnMinimize->move(w - 66, 0);
    lblTitle->resize(std::max(100, w - 30 - 70), lblTitle->height());
    const QRect page(25, 145, w - 46, h - 186);
    frameDownload->setGeometry(page);
    ImgGUIDE->setGeometry(page);
    m_page->placeControls(w);
    if (auto* grip = findChild<QSizeGrip*>(QStringLiteral("sizeGrip")))
        grip->move(w - grip->width(), h - grip->height());
    QWidget::resizeEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!NewAddressDialog::addressesIn(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList addresses = NewAddressDialog::addressesIn(event->mimeData());
    if (addresses.isEmpty())
        return;
    event->acceptProposedAction();
    for (const QString& address : addresses)
        newDownloadFor(address);
}

QString MainWindow::stateFile() const {
    return m_options.folder() + QStringLiteral("window.ini");
}

void MainWindow::saveState() const {
    QSettings state(stateFile(), QSettings::IniFormat);
    state.setValue(QStringLiteral("Window/geometry"), saveGeometry());
    state.setValue(QStringLiteral("Window/list"), m_page->saveState());
    state.sync();
}

void MainWindow::restoreState() {
    if (!QFileInfo::exists(stateFile()))
        return;
    QSettings state(stateFile(), QSettings::IniFormat);
    const QByteArray geometry = state.value(QStringLiteral("Window/geometry")).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    m_page->restoreState(state.value(QStringLiteral("Window/list")).toByteArray());
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    // Over the title and navigation area the job commands are disabled until a job is
    // selected again; the location button stays.
    const QPoint pos = event->position().toPoint();
    const Qt::Edges edges = WindowPlacement::resizeEdges(this, pos, kResizeBorder);
    if (edges)
        setCursor(WindowPlacement::resizeCursor(edges));
    else
        unsetCursor();
    if (pos.x() < 360 && pos.y() < 145 && !childAt(pos))
        m_page->disableCommands();
    QWidget::mouseMoveEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == lblTitle || watched == lblTitle2) &&
        event->type() == QEvent::MouseButtonPress) {
        if (windowHandle())
            windowHandle()->startSystemMove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showGuidePage() {
    if (BtnGUIDE->isChecked() && ImgGUIDE->isVisible())
        return;
    BtnGUIDE->setChecked(true);
    ImgGUIDE->show();
    BtnDownload->setChecked(false);
    BtnAbout->setChecked(false);
    frameDownload->hide();
    setSpeedControlsVisible(false);
}

void MainWindow::showDownloadPage() {
    if (BtnDownload->isChecked() && frameDownload->isVisible())
        return;
    BtnDownload->setChecked(true);
    BtnGUIDE->setChecked(false);
    BtnAbout->setChecked(false);
    ImgGUIDE->hide();
    frameDownload->show();
    setSpeedControlsVisible(true);
}

void MainWindow::showOptions() {
    m_optionsWindow->show();
    m_optionsWindow->raise();
    m_optionsWindow->activateWindow();
}

// Without a notification area a hidden window could never be brought back: the tray options
// then act as plain minimise and close.
void MainWindow::minimizeWindow() {
    if (m_options.current().minimiseToTray() && TrayIcon::isAvailable())
        hide();
    else
        showMinimized();
}

void MainWindow::exitWindow() {
    if (m_options.current().closeToTray() && TrayIcon::isAvailable()) {
        saveState();
        hide();
    } else {
        close();
    }
}

void MainWindow::openAboutPage() {
    // A page that cannot be opened is not reported.
    DesktopShell::openWebPage(m_options.folder() + QStringLiteral("doc/about.html"));
}

void MainWindow::openSitesPage() {
    DesktopShell::openWebPage(m_options.folder() + QStringLiteral("doc/sites.html"));
}

void MainWindow::bringToFront() {
    // A window hidden while minimised would come back minimised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::newDownload() {
    const QString clipboard = InstanceChannel::webAddress(QGuiApplication::clipboard()->text());
    auto* dialog = new NewAddressDialog(clipboard, this);
    connect(dialog, &NewAddressDialog::addressEntered, this, &MainWindow::newDownloadFor);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::newDownloadFor(const QString& address) {
    const QString checked = InstanceChannel::webAddress(address);
    if (checked.isEmpty())
        return;
    m_offers.request(checked);
}

void MainWindow::clipboardChanged() {
    if (!m_options.current().flag(Options::WatchClipboard))
        return;
    const QString address = InstanceChannel::webAddress(QGuiApplication::clipboard()->text());
    if (address.isEmpty() || address == m_lastClipboardAddress)
        return;
    m_lastClipboardAddress = address;
    // A job's address copied from the list is no new find.
    for (int row = 0; row < m_queue.count(); ++row) {
        if (m_queue.at(row).address == address)
            return;
    }
    QString types = m_options.current().fileTypes();
    if (types.isEmpty())
        types = Options::resetValue(Options::FileTypes).toString();
    if (NewAddressDialog::isMonitoredType(address, types))
        newDownloadFor(address);
}

void MainWindow::requestFailed(const QString& address, const QString& reason) {
    MessageBox::notify(QStringLiteral("Cannot download \"%1\": %2.").arg(address, reason),
                       QMessageBox::Warning, Application::title(), this);
}

void MainWindow::startCapture() {
    tmrStart->stop();
    if (m_capture.isCapturing())
        return;
    m_capture.setCapturing(true);
    cmdStart->setEnabled(false);
}

QIcon MainWindow::trayPicture() const {
    // A monitor that sees nothing must not look active, whatever the switch says.
    return m_options.current().enableMonitor() && !m_captureFailed ? imgTrayIconActive
                                                                   : imgTrayIconDeActive;
}

void MainWindow::captureFailedToStart(const QString& reason) {
    m_captureFailed = true;
    TaskBarIcon1->setBaseIcon(trayPicture());
    TaskBarIcon1->setTip(Caption + u'\n' + reason);
    // Said once and without holding the window: the program runs on without capture.
    MessageBox::notify(reason, QMessageBox::Warning, Application::title(), this);
}

void MainWindow::showHideMainWindow() {
    // One click hides a window the user can see and brings back one hidden or minimised.
    if (isVisible() && !isMinimized()) {
        saveState();
        hide();
    } else {
        bringToFront();
    }
}

void MainWindow::toggleMonitor() {
    // For this run only: the options file keeps its value until the options are applied.
    m_options.setLive(Options::EnableMonitor, !m_options.current().enableMonitor());
}

void MainWindow::exitFromTray() {
    TaskBarIcon1->setEnabled(false);
    // Kept running at the confirmation: without its icon a hidden window could not come back.
    if (!close())
        TaskBarIcon1->setEnabled(true);
}

void MainWindow::trayLeftClick() {
    bringToFront();
}

void MainWindow::trayRightClick() {
    raise();
    activateWindow();
    mnuTray->popup(QCursor::pos());
}

void MainWindow::showOffer(const Offer& offer) {
    m_offers.setDialogOpen(offer.address, true);
    auto* dialog = new NewDownloadDialog(offer, m_options, m_queue, m_offers, m_downloadFolder,
                                         m_folderHistory, this);
    connect(dialog, &NewDownloadDialog::folderHistoryChanged, this,
            &MainWindow::folderHistoryChanged);
    dialog->show();
}

void MainWindow::folderHistoryChanged(const QStringList& history) {
    m_folderHistory = history;
}

void MainWindow::openConvertDialog() {
    openConvertDialogFor(QString());
}

void MainWindow::openConvertDialogFor(const QString& file) {
    auto* dialog = new NewConvertDialog(m_queue, m_options, file, this);
    connect(dialog, &NewConvertDialog::convertPressed, this, &MainWindow::showDownloadPage);
    dialog->show();
}

JobListModel* MainWindow::model() const {
    return m_page->model();
}

QTreeView* MainWindow::jobList() const {
    return m_page->view();
}
