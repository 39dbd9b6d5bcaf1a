#pragma once

#include "jobs/JobSlots.h"
#include "monitor/RecentSizes.h"
#include "monitor/RequestAnalysis.h"
#include "ui/JobDialog.h"
#include "ui/KeyedCollection.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class HttpDownloader;
class PictureButton;
class TrafficMonitor;
class TrayIcon;

// The main window: a fixed-size frameless window with the job list page, the navigation
// bar and the tray icon. It owns the capture source and the analysis state.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Creates the window on first use (not yet loaded).
    static MainWindow* instance();
    // The window when it exists, else nullptr; never creates it.
    static MainWindow* existing();
    // Destroys the window without the unload sequence (tests).
    static void destroy();

    // The load sequence. Returns -1 when the application runs on, or the exit code when the
    // process must end.
    int Form_Load();
    // The unload sequence; returns true when the user chose to keep the application running.
    bool Form_Unload();
    // Applies the options to the running window.
    void SettingChanged();
    // Offers one candidate: drops it while its dialog is open, else starts a size probe on
    // the next probe engine.
    void PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath);
    void Sniffer1_OnPacket(const QString& cPacket);
    void txtContentTypeReceiver_Change(const QString& text);
    // Capture could not start: the user is told once, the tray tip keeps the reason and the
    // tray picture shows an inactive monitor.
    void Sniffer1_CaptureFailed(const QString& reason);
    // The tray picture for the monitor's state.
    QIcon TrayPicture() const;
    // The result of probe engine index: its size, address and play path are judged, right after
    // the engine's event.
    void DownloaderIII1_DownloadProgress(int index);
    // Drops small files and sizes seen a moment ago; otherwise offers the file in a new
    // download dialog.
    void JudgeFileSize(qint64 FileSize, const QString& strURL, const QString& RtmpPlayPath);

    // ---- the job list ----
    // Item data: the row's key (column 0) and the RTMP play path of a download.
    static constexpr int KeyRole = Qt::UserRole;
    static constexpr int RtmpPlayPathRole = Qt::UserRole + 1;
    static QString RowKey(const QTreeWidgetItem* item);
    // The row under key (compared without regard to case), or nullptr.
    QTreeWidgetItem* FindRow(const QString& key) const;
    // Writes one column of the row under key; false (and nothing written) when the row is gone.
    bool SetRowText(const QString& key, int column, const QString& text);
    // The tip of every column of the row: why its job ended, or nothing.
    static void SetRowToolTip(QTreeWidgetItem* item, const QString& text);
    // Appends a row with key and name.
    QTreeWidgetItem* AddJobRow(const QString& key, const QString& name);
    void SelectLastRow();
    QTreeWidgetItem* SelectedRow() const;
    // A key for a new job, unique among the rows and the live jobs.
    QString NewJobKey() const;

    // ---- the scheduler ----
    // Jobs holding a slot.
    int ProcessCount() const { return Slots.count(); }
    bool TakeSlot(const QString& key) { return Slots.take(key); }
    bool ReleaseSlot(const QString& key) { return Slots.release(key); }
    // Puts dialog under key in WorkingForms, in place of any earlier one.
    void RegisterJob(const QString& key, JobDialog* dialog);
    // Starts the first waiting job when a slot is free.
    void DoNextJob();
    // DoNextJob once the current event is over: a job's engine calls for it from inside its own
    // events, and starting the next job lets the event loop run.
    void DoNextJobSoon();
    // Sets the command states from the selected row.
    void ReSetBtnState();
    // The list's item-click handling; byMouse lets a right-button press open the menu.
    void ListItemClick(QTreeWidgetItem* item, bool byMouse = false);
    void listviewDownload_Click();
    // Starts the job of a row again from the beginning (or queues it). False when nothing was
    // started because the row's job still runs.
    bool RestartRow(QTreeWidgetItem* item);
    // Restarts a conversion row; set by the conversion dialog's module.
    std::function<void(QTreeWidgetItem*)> RestartConversionJob;

    static constexpr int ProbeCount = 5;

    static const QString Caption;
    static constexpr int ColumnCount = 11;
    static const char* const ColumnCaptions[ColumnCount];

    QString appPath;
    int FORMWIDTH = 0;
    int FORMHEIGHT = 0;
    int AllowedProcess = 0;
    QString DownloadPath;
    RequestAnalysis Analysis;
    RecentSizes recentSizes;
    // URLs whose new-download dialog is open, keyed "Key" + the dialog's handle.
    KeyedCollection<QString> PopURLS;
    // The hidden dialogs of live jobs, keyed by their row's key.
    KeyedCollection<QPointer<JobDialog>> WorkingForms;
    JobSlots Slots;
    // The last mouse press on the list was made with the right button.
    bool mRightButtonDown = false;
    HttpDownloader* DownloaderIII1[ProbeCount];
    int ProbeIndex = 0;
    // Capture could not start in this run.
    bool CaptureFailed = false;

    QLabel* lblTitle;
    QLabel* lblTitle2;
    PictureButton* btnMinimize;
    PictureButton* btnExit;
    PictureButton* BtnGUIDE;
    PictureButton* BtnDownload;
    PictureButton* BtnConvert;
    PictureButton* BtnOptions;
    QFrame* frameDownload;
    QTreeWidget* listviewDownload;
    PictureButton* SpeedBtnStart;
    PictureButton* SpeedBtnStop;
    PictureButton* SpeedBtnDelete;
    PictureButton* SpeedBtnLocation;
    QMenu* mnuMain;
    QAction* mnuResume;
    QAction* mnuStop;
    QAction* mnuPlay;
    QAction* mnuConvert;
    QAction* mnuCopyURL;
    QAction* mnuDelete;
    QAction* mnuLocation;
    QLabel* ImgGUIDE;
    QComboBox* ComboTargetPath;
    QPlainTextEdit* txtContentTypeReceiver;
    QPushButton* cmdStart;
    QTimer* tmrStart;
    TrafficMonitor* Sniffer1;
    TrayIcon* TaskBarIcon1;
    QIcon imgTrayIconActive;
    QIcon imgTrayIconDeActive;
    QMenu* mnuTray;
    QAction* mnuShowHideMainWindow;
    QAction* mnuEnableSniffer;
    QAction* mnuOptions;
    QAction* mnuExit;

public slots:
    void BtnGUIDE_Click();
    void BtnDownload_Click();
    void BtnOptions_Click();
    // A new convert dialog, with no input, per click.
    void BtnConvert_Click();
    // A new convert dialog for the selected row's file, when it exists.
    void mnuConvert_Click();
    void btnMinimize_Click();
    void btnExit_Click();
    void cmdStart_Click();
    void tmrStart_Timer();
    void mnuShowHideMainWindow_Click();
    void mnuEnableSniffer_Click();
    void mnuExit_Click();
    void TaskBarIcon1_LeftClick();
    void TaskBarIcon1_RightClick();
    void SpeedBtnStart_Click();
    void SpeedBtnStop_Click();
    void SpeedBtnDelete_Click();
    void SpeedBtnLocation_Click();
    void mnuResume_Click();
    void mnuStop_Click();
    void mnuDelete_Click();
    void mnuPlay_Click();
    void mnuCopyURL_Click();
    void mnuLocation_Click();
    void listviewDownload_DblClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow();
    ~MainWindow() override;
    void buildControls();
    void buildJobControls();
    void skinJobList();
    // The selected row's path on disk: its Path (with a trailing "/") and Name.
    QString selectedRowFile() const;
    void createColumns();
    void setSpeedControlsVisible(bool visible);
    bool prepareDownloadFolder();
    int countUnfinishedRows() const;

    static MainWindow* s_instance;
    // Addresses whose new-download dialog is being made.
    QStringList m_openingUrls;
    bool m_inDoNextJob = false;
    bool m_doNextJobAgain = false;
};
