#pragma once

#include "app/KeyedCollection.h"
#include "monitor/CQueueCurrency.h"
#include "monitor/RequestAnalysis.h"

#include <QIcon>
#include <QWidget>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class DownloaderIII;
class PictureButton;
class SnifferVC;
class TaskBarIcon;

// The main window: a fixed-size frameless window with the job list page, the navigation
// bar and the tray icon. It owns the capture source and the analysis state.
class frmMain : public QWidget {
    Q_OBJECT
public:
    // Creates the window on first use (not yet loaded).
    static frmMain* instance();
    // The window when it exists, else nullptr; never creates it.
    static frmMain* existing();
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
    CQueueCurrency RecentSizes;
    // URLs whose new-download dialog is open, keyed "Key" + the dialog's handle.
    KeyedCollection<QString> PopURLS;
    DownloaderIII* DownloaderIII1[ProbeCount];
    int ProbeIndex = 0;

    QLabel* lblTitle;
    QLabel* lblTitle2;
    PictureButton* btnMinimize;
    PictureButton* btnExit;
    PictureButton* BtnGUIDE;
    PictureButton* BtnDownload;
    PictureButton* BtnOptions;
    QFrame* frameDownload;
    QTreeWidget* listviewDownload;
    QLabel* ImgGUIDE;
    QComboBox* ComboTargetPath;
    QPlainTextEdit* txtContentTypeReceiver;
    QPushButton* cmdStart;
    QTimer* tmrStart;
    SnifferVC* Sniffer1;
    TaskBarIcon* TaskBarIcon1;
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
    void btnMinimize_Click();
    void btnExit_Click();
    void cmdStart_Click();
    void tmrStart_Timer();
    void mnuShowHideMainWindow_Click();
    void mnuEnableSniffer_Click();
    void mnuExit_Click();
    void TaskBarIcon1_LeftClick();
    void TaskBarIcon1_RightClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    frmMain();
    void buildControls();
    void createColumns();
    void setSpeedControlsVisible(bool visible);
    bool prepareDownloadFolder();
    int countUnfinishedRows() const;

    static frmMain* s_instance;
};
