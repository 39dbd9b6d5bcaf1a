/*
 * Builds the main window by hand at fixed positions of an 800 by 500 design, then moves the
 * right-hand buttons and the page area as the window resizes. The job page, download prompts, tray
 * and notices are separate objects that it creates and connects. It switches between the guide and
 * the job list, moves and resizes the window by mouse, and saves and restores its geometry and the
 * list's layout. load() must run after construction to show and fill the window; closing runs
 * unload(), which may refuse.
 */
#include "ui/MainWindow.h"

#include "convert/LeftoverConverters.h"
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "monitor/TrafficMonitor.h"
#include "platform/Application.h"
#include "platform/DesktopShell.h"
#include "platform/FileNaming.h"
#include "settings/OptionsStore.h"
#include "ui/CaptureStarter.h"
#include "ui/DownloadFolderCheck.h"
#include "ui/DownloadPrompts.h"
#include "ui/GuidePage.h"
#include "ui/JobFilterModel.h"
#include "ui/JobListPage.h"
#include "ui/JobNotices.h"
#include "ui/MainTray.h"
#include "ui/MessageBox.h"
#include "ui/NewAddressDialog.h"
#include "ui/NewConvertDialog.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/SpeedLimitSwitch.h"
#include "ui/TrayIcon.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QShortcut>
#include <QSizeGrip>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <qdrawutil.h>

const QString MainWindow::Caption = QStringLiteral("Brindle Qorv Downloader");

namespace {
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
    // Closing the window does not quit the application by itself; closeEvent emits exitRequested
    // instead, once unload has agreed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(Caption);
    // The pointer over the navigation area is followed without a button held.
    setMouseTracking(true);
    buildControls();
    // Created without a parent, so the destructor deletes it.
    m_optionsWindow = new OptionsWindow(options);

    connect(&m_capture, &TrafficMonitor::captureFailed, this, &MainWindow::captureFailedToStart);
    // Only a change of the monitor switch matters here; it redraws the tray picture and check
    // mark.
    connect(&m_options, &OptionsStore::changed, this, [this](const Options::KeySet& keys) {
        if (keys.contains(Options::EnableMonitor))
            settingsChanged();
    });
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
    // The title and navigation buttons come first because buildGuideAndTray connects them.
    buildTitleAndNavigation();
    buildJobPage();
    buildGuideAndTray();
}

void MainWindow::buildTitleAndNavigation() {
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
    // A press on either label starts a window move in eventFilter, as the title band does.
    for (QLabel* handle : {lblTitle, lblTitle2})
        handle->installEventFilter(this);

    // Each button gets its skin name, caption, object name and place in the 800-wide design.
    // resizeEvent later moves the three window buttons to the right edge.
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
}

void MainWindow::buildJobPage() {
    frameDownload = new QFrame(this);
    frameDownload->setObjectName(QStringLiteral("frameDownload"));
    frameDownload->setGeometry(25, 145, 754, 314);
    frameDownload->setStyleSheet(QStringLiteral("QFrame { background: white; }"));
    // No margins, so the list fills the frame.
    auto* frameLayout = new QVBoxLayout(frameDownload);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_prompts = new DownloadPrompts(m_options, m_queue, m_offers, this);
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
            m_prompts->showOffer(offer);
    });
    auto* newShortcut = new QShortcut(QKeySequence::New, this);
    connect(newShortcut, &QShortcut::activated, this, &MainWindow::newDownload);
    // resizeEvent finds the grip again by this object name and keeps it in the bottom-right
    // corner.
    auto* grip = new QSizeGrip(this);
    grip->setObjectName(QStringLiteral("sizeGrip"));
    grip->resize(16, 16);
    // Hidden until load() shows the download page.
    frameDownload->hide();
}

void MainWindow::buildGuideAndTray() {
    ImgGUIDE = new GuidePage(this);
    ImgGUIDE->setGeometry(25, 145, 754, 314);
    ImgGUIDE->hide();

    m_captureStarter = new CaptureStarter(m_capture, this);

    // The switch comes before the tray because the tray's menu takes its action. The tool button
    // shares that same action, so both show one state.
    m_speedLimit = new SpeedLimitSwitch(m_options, this);
    m_tray = new MainTray(m_options, m_speedLimit, this);
    btnSpeedLimit = new QToolButton(this);
    btnSpeedLimit->setObjectName(QStringLiteral("btnSpeedLimit"));
    btnSpeedLimit->setDefaultAction(m_speedLimit->action());
    btnSpeedLimit->setToolButtonStyle(Qt::ToolButtonTextOnly);
    btnSpeedLimit->setGeometry(490, 60, 236, 24);
    connect(m_speedLimit, &SpeedLimitSwitch::saveFailed, this, [this](const QString& text) {
        MessageBox::show(text, QMessageBox::Critical, QMessageBox::Ok, QStringLiteral("Error"),
                         this);
    });

    connect(BtnGUIDE, &QAbstractButton::clicked, this, &MainWindow::showGuidePage);
    connect(BtnDownload, &QAbstractButton::clicked, this, &MainWindow::showDownloadPage);
    connect(BtnConvert, &QAbstractButton::clicked, this, &MainWindow::openConvertDialog);
    connect(BtnOptions, &QAbstractButton::clicked, this, &MainWindow::showOptions);
    connect(BtnAbout, &QAbstractButton::clicked, this, &MainWindow::openAboutPage);
    connect(BtnSites, &QAbstractButton::clicked, this, &MainWindow::openSitesPage);
    connect(btnMinimize, &QAbstractButton::clicked, this, &MainWindow::minimizeWindow);
    connect(btnMaximize, &QAbstractButton::clicked, this, &MainWindow::toggleMaximized);
    connect(btnExit, &QAbstractButton::clicked, this, &MainWindow::exitWindow);
    connect(m_tray, &MainTray::showHideRequested, this, &MainWindow::showHideMainWindow);
    connect(m_tray, &MainTray::optionsRequested, this, &MainWindow::showOptions);
    connect(m_tray, &MainTray::bringToFrontRequested, this, &MainWindow::bringToFront);
    // The notices use the tray's icon as their fallback, so the tray must exist first.
    m_notices = new JobNotices(m_queue, m_options, m_tray->icon(), this);
}

// Returns 1 when the download folder check gives no folder; the list then has no columns and
// capture is not scheduled. Returns -1 once everything is loaded. The folder goes to the prompts
// and the page before the columns are made. The list's saved state is restored only after
// createColumns and skinHeader, so it lands on columns that exist.
int MainWindow::load() {
    // The designed colour stays under a missing picture.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x5D, 0x8E, 0xE8));
    m_background = QPixmap(QStringLiteral("skin/bg_qorv.bmp"));
    setPalette(pal);
    m_tray->show();
    setWindowIcon(QIcon(QStringLiteral("skin/tessaly.png")));
    WindowPlacement::clipToClientArea(this);
    // restoreState later may replace this size and position with the saved geometry.
    setMinimumSize(kMinimumSize);
    resize(kMinimumSize);
    WindowPlacement::centerForm(this);
    show();
    m_downloadFolder = DownloadFolderCheck::run(m_options, this);
    if (m_downloadFolder.isEmpty())
        return 1;
    m_prompts->setDownloadFolder(m_downloadFolder);
    m_page->setDownloadFolder(m_downloadFolder);
    setWindowTitle(Caption);
    m_page->createColumns();
    lblTitle->setText(Caption + u' ' + Application::versionText());
    showDownloadPage();
    BtnDownload->setChecked(true);
    m_captureStarter->schedule();
    setSpeedControlsVisible(true);
    setVisible(true);
    m_page->skinHeader();
    restoreState();
    // Sets the tray picture and check mark from the live options, replacing the active picture put
    // up by m_tray->show().
    settingsChanged();
    return -1;
}

void MainWindow::setSpeedControlsVisible(bool visible) {
    m_page->setCommandsVisible(visible);
}

void MainWindow::settingsChanged() {
    m_tray->updateMonitorState();
}

bool MainWindow::unload() {
    // Returns true to keep the window open. The user is asked only when jobs are unfinished, and
    // No cancels the whole exit before anything is stopped.
    if (m_queue.count() > 0 && m_queue.unfinishedCount() > 0) {
        const auto answer = MessageBox::show(QStringLiteral("Are you sure you want to exit?\n"
                                                            "Some jobs are running?"),
                                             QMessageBox::NoIcon,
                                             QMessageBox::Yes | QMessageBox::No, QString(), this);
        if (answer == QMessageBox::No)
            return true;
    }
    // Past the question nothing cancels: jobs and converters stop, capture ends, and the window
    // and list state are saved.
    m_queue.stopAll();
    LeftoverConverters::end(m_options.folder());
    m_capture.setCapturing(false);
    saveState();
    m_page->unskinHeader();
    // Other visible top-level windows, such as dialogs and the options window, are closed too;
    // menus are left alone.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && w->isWindow() && w->isVisible() && !qobject_cast<QMenu*>(w))
            w->close();
    }
    // Disabled last, so once the window is going, notifyThroughTray can no longer show a tray
    // message.
    m_tray->icon()->setEnabled(false);
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A refused unload ignores the event and the window stays open. Otherwise exitRequested(0) is
    // emitted, since WA_QuitOnClose is off.
    if (unload()) {
        event->ignore();
        return;
    }
    event->accept();
    emit exitRequested(0);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    // Only presses that no child took arrive here. A left press within kResizeBorder pixels of an
    // edge starts a system resize on that edge; a press anywhere else starts a system move of the
    // window.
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
    // Without the picture, the palette's window colour set in load() fills the background.
    if (m_background.isNull())
        return QWidget::paintEvent(event);
    QPainter p(this);
    // The border strips keep their pixel sizes and the middle stretches over the rest. In a 1000
    // by 700 window the middle spans 1000−24−300 = 676 by 700−145−40 = 515 pixels.
    qDrawBorderPixmap(&p, rect(), kBackgroundBorder, m_background);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    const int w = width(), h = height();
    // The window buttons keep their 22-pixel steps from the right edge. At the designed width of
    // 800 they land at 778, 756 and 734, their built positions.
    btnExit->move(w - 22, 0);
    btnMaximize->move(w - 44, 0);
    btnMinimize->move(w - 66, 0);
    // The title keeps 30 pixels on the left and 70 on the right, but never narrows below 100.
    lblTitle->resize(std::max(100, w - 30 - 70), lblTitle->height());
    // At 800 by 500 this gives 25, 145, 754 by 314, the frame's built geometry; the guide page
    // shares it.
    const QRect page(25, 145, w - 46, h - 186);
    frameDownload->setGeometry(page);
    ImgGUIDE->setGeometry(page);
    m_page->placeControls(w);
    if (auto* grip = findChild<QSizeGrip*>(QStringLiteral("sizeGrip")))
        grip->move(w - grip->width(), h - grip->height());
    QWidget::resizeEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags carrying at least one address are accepted.
    if (!NewAddressDialog::addressesIn(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList addresses = NewAddressDialog::addressesIn(event->mimeData());
    if (addresses.isEmpty())
        return;
    event->acceptProposedAction();
    // Each dropped address becomes its own download request.
    for (const QString& address : addresses)
        newDownloadFor(address);
}

QString MainWindow::stateFile() const {
    return m_options.folder() + QStringLiteral("window.ini");
}

void MainWindow::saveState() const {
    // Window geometry and the list's layout go into window.ini in the options folder; sync writes
    // the file out at once.
    QSettings state(stateFile(), QSettings::IniFormat);
    state.setValue(QStringLiteral("Window/geometry"), saveGeometry());
    state.setValue(QStringLiteral("Window/list"), m_page->saveState());
    state.sync();
}

void MainWindow::restoreState() {
    // Without a saved file, the designed size and centring from load() stay.
    if (!QFileInfo::exists(stateFile()))
        return;
    QSettings state(stateFile(), QSettings::IniFormat);
    const QByteArray geometry = state.value(QStringLiteral("Window/geometry")).toByteArray();
    // An empty geometry is not applied, so the current placement stays.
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
    // Mouse tracking from the constructor makes this run without a button held. The test covers
    // the left part of the title and navigation band (x under 360, y under 145), and only where no
    // child widget lies.
    if (pos.x() < 360 && pos.y() < 145 && !childAt(pos))
        m_page->disableCommands();
    QWidget::mouseMoveEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Label presses are consumed here after the move starts, so they go no further.
    if ((watched == lblTitle || watched == lblTitle2) &&
        event->type() == QEvent::MouseButtonPress) {
        if (windowHandle())
            windowHandle()->startSystemMove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showGuidePage() {
    // A click on the checked button unchecks it first, so the method runs on and checks it again.
    // The early return covers calls made while the page is already up.
    if (BtnGUIDE->isChecked() && ImgGUIDE->isVisible())
        return;
    BtnGUIDE->setChecked(true);
    ImgGUIDE->show();
    BtnDownload->setChecked(false);
    BtnAbout->setChecked(false);
    frameDownload->hide();
    // The speed commands belong to the job page and are hidden with it.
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
        // Hiding to the tray skips closeEvent, so the state is saved here; close() saves it
        // through unload.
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
    m_prompts->askForAddress();
}

void MainWindow::newDownloadFor(const QString& address) {
    m_prompts->request(address);
}

// These forward to the tray, which owns the pictures and the capture failure flag.
QIcon MainWindow::trayPicture() const {
    return m_tray->picture();
}

QIcon MainWindow::activeTrayPicture() const {
    return m_tray->activePicture();
}

QIcon MainWindow::inactiveTrayPicture() const {
    return m_tray->inactivePicture();
}

bool MainWindow::captureFailed() const {
    return m_tray->captureFailed();
}

TrayIcon* MainWindow::trayIcon() const {
    return m_tray->icon();
}

QStringList MainWindow::folderHistory() const {
    return m_prompts->folderHistory();
}

void MainWindow::captureFailedToStart(const QString& reason) {
    m_tray->setCaptureFailed(reason);
    // Said once and without holding the window: the program runs on without capture.
    MessageBox::notify(reason, QMessageBox::Warning, Application::title(), this);
}

void MainWindow::showHideMainWindow() {
    // One click hides a window the user can see and brings back one hidden or minimised.
    if (isVisible() && !isMinimized()) {
        // Saved before hiding, as when closing to the tray.
        saveState();
        hide();
    } else {
        bringToFront();
    }
}

void MainWindow::openConvertDialog() {
    openConvertDialogFor(QString());
}

void MainWindow::openConvertDialogFor(const QString& file) {
    // Parented to the window; openConvertDialog passes an empty file. A Convert press switches to
    // the job list.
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
