#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QWidget;
class OptionsStore;
class SpeedLimitSwitch;
class TrayIcon;

// The main window's icon in the notification area and its menu: show or hide the window, the
// monitor switch for this run, the global speed limit, the options and exit. The picture follows
// the monitor's state; a capture that failed to start keeps it inactive.
class MainTray : public QObject {
    Q_OBJECT
public:
    MainTray(OptionsStore& options, SpeedLimitSwitch* speedLimit, QWidget* window);

    TrayIcon* icon() const { return m_icon; }
    // The tray picture for the monitor's state.
    QIcon picture() const;
    QIcon activePicture() const { return m_activePicture; }
    QIcon inactivePicture() const { return m_inactivePicture; }
    bool captureFailed() const { return m_captureFailed; }

    // Puts the icon into the notification area with the active picture.
    void show();
    // The icon and the menu follow the monitor switch.
    void updateMonitorState();
    // The picture turns inactive and the tip says why.
    void setCaptureFailed(const QString& reason);

signals:
    void showHideRequested();
    void optionsRequested();
    void bringToFrontRequested();

private:
    void toggleMonitor();
    void exitFromTray();
    void showMenu();

    OptionsStore& m_options;
    QWidget* m_window;
    TrayIcon* m_icon;
    QIcon m_activePicture;
    QIcon m_inactivePicture;
    bool m_captureFailed = false;
    QMenu* m_menu;
    QAction* m_showHide;
    QAction* m_enableMonitor;
    QAction* m_openOptions;
    QAction* m_exit;
};
