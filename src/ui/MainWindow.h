#pragma once

#include "monitor/Offer.h"

#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

class QFrame;
class QLabel;
class QToolButton;
class QTreeView;
class CaptureStarter;
class DownloadPrompts;
class GuidePage;
class JobListModel;
class JobListPage;
class JobNotices;
class JobQueue;
class MainTray;
class MediaOffers;
class OptionsStore;
class OptionsWindow;
class PictureButton;
class SpeedLimitSwitch;
class TrafficMonitor;
class TrayIcon;

// The main window: a frameless window with the job list page, the navigation bar and the tray
// icon. It resizes from its edges and maximises; the list grows with it while the navigation and
// the commands keep their places. It shows the queue's jobs and hands the user's commands to the
// queue; it creates no job and runs no transfer. Offers arrive from MediaOffers and open the
// new-download dialog.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(OptionsStore& options, JobQueue& queue, MediaOffers& offers, TrafficMonitor& capture,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    static const QString Caption;

    // The load sequence. Returns -1 when the application runs on, or the exit code when the
    // process must end.
    int load();
    // The download folder checked at load, ending in "/".
    QString downloadFolder() const { return m_downloadFolder; }
    // The folders the new-download dialogs offer, "Clear" last.
    QStringList folderHistory() const;
    JobListModel* model() const;
    QTreeView* jobList() const;
    TrayIcon* trayIcon() const;
    OptionsWindow* optionsWindow() const { return m_optionsWindow; }
    JobNotices* notices() const { return m_notices; }
    // The tray picture for the monitor's state.
    QIcon trayPicture() const;
    QIcon activeTrayPicture() const;
    QIcon inactiveTrayPicture() const;
    bool captureFailed() const;

    // Where the window keeps its size, place and list layout between runs.
    QString stateFile() const;

public slots:
    // A later start of the program asked to see the window: shown, restored and raised.
    void bringToFront();
    // "New download": asks for an address (the clipboard's, when it holds one).
    void newDownload();
    // An address the user gave: probed, then offered in the new-download dialog.
    void newDownloadFor(const QString& address);

signals:
    // The unload sequence has run: the process ends with code.
    void exitRequested(int code);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void showGuidePage();
    void showDownloadPage();
    void showOptions();
    void openAboutPage();
    void openSitesPage();
    void openConvertDialog();
    void openConvertDialogFor(const QString& file);
    void minimizeWindow();
    void exitWindow();
    void captureFailedToStart(const QString& reason);
    void settingsChanged();
    void showHideMainWindow();
    void toggleMaximized();

private:
    void buildControls();
    void buildTitleAndNavigation();
    // The job list page with its commands, and the ways to ask for a new download.
    void buildJobPage();
    // The guide, the capture start, the speed limit and the tray, and the navigation's commands.
    void buildGuideAndTray();
    void setSpeedControlsVisible(bool visible);
    // The unload sequence; true when the user chose to keep the application running.
    bool unload();
    void saveState() const;
    void restoreState();

    OptionsStore& m_options;
    JobQueue& m_queue;
    MediaOffers& m_offers;
    TrafficMonitor& m_capture;
    JobListPage* m_page = nullptr;
    OptionsWindow* m_optionsWindow = nullptr;

    QString m_downloadFolder;
    JobNotices* m_notices = nullptr;

    QLabel* lblTitle;
    QLabel* lblTitle2;
    PictureButton* btnMinimize;
    PictureButton* btnMaximize;
    PictureButton* btnExit;
    PictureButton* BtnGUIDE;
    PictureButton* BtnDownload;
    PictureButton* BtnConvert;
    PictureButton* BtnOptions;
    PictureButton* BtnAbout;
    PictureButton* BtnSites;
    QFrame* frameDownload;
    GuidePage* ImgGUIDE;
    QPixmap m_background;
    CaptureStarter* m_captureStarter;
    DownloadPrompts* m_prompts;
    MainTray* m_tray;
    // The global speed limit's switch, in the tray menu and on the window.
    SpeedLimitSwitch* m_speedLimit;
    QToolButton* btnSpeedLimit;
};
