/*
 * Builds the tray icon and its menu, and keeps the icon's picture and the monitor item's check
 * mark in step with the live options. Menu items become signals for the window or act on the
 * options directly. A monitor change is not drawn here; it comes back through the options' change
 * notice to updateMonitorState.
 */
#include "ui/MainTray.h"

#include "settings/OptionsStore.h"
#include "ui/MainWindow.h"
#include "ui/SpeedLimitSwitch.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QWidget>

MainTray::MainTray(OptionsStore& options, SpeedLimitSwitch* speedLimit, QWidget* window)
    : QObject(window), m_options(options), m_window(window) {
    m_activePicture = QIcon(QStringLiteral("skin/tray_active.png"));
    m_inactivePicture = QIcon(QStringLiteral("skin/tray_inactive.png"));
    m_icon = new TrayIcon(this);
    m_icon->setTip(MainWindow::Caption);
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("mnuTray"));
    m_showHide = m_menu->addAction(QStringLiteral("Show/Hide Main Window"));
    m_enableMonitor = m_menu->addAction(QStringLiteral("Enable video monitor engine"));
    m_enableMonitor->setObjectName(QStringLiteral("mnuEnableSniffer"));
    m_enableMonitor->setCheckable(true);
    // Stays checked until the first updateMonitorState reads the live option.
    m_enableMonitor->setChecked(true);
    m_menu->addAction(speedLimit->action());
    m_openOptions = m_menu->addAction(QStringLiteral("Options") + QChar(0x2026));
    m_exit = m_menu->addAction(QStringLiteral("Exit"));

    connect(m_showHide, &QAction::triggered, this, &MainTray::showHideRequested);
    connect(m_enableMonitor, &QAction::triggered, this, &MainTray::toggleMonitor);
    connect(m_openOptions, &QAction::triggered, this, &MainTray::optionsRequested);
    connect(m_exit, &QAction::triggered, this, &MainTray::exitFromTray);
    connect(m_icon, &TrayIcon::leftClicked, this, &MainTray::bringToFrontRequested);
    connect(m_icon, &TrayIcon::rightClicked, this, &MainTray::showMenu);
}

QIcon MainTray::picture() const {
    // A monitor that sees nothing must not look active, whatever the switch says.
    return m_options.current().enableMonitor() && !m_captureFailed ? m_activePicture
                                                                   : m_inactivePicture;
}

// The active picture is set here whatever the monitor's state; updateMonitorState later replaces
// it with the picture for that state.
void MainTray::show() {
    m_icon->setBaseIcon(m_activePicture);
    m_icon->setEnabled(true);
}

void MainTray::updateMonitorState() {
    m_icon->setBaseIcon(picture());
    m_enableMonitor->setChecked(m_options.current().enableMonitor());
}

void MainTray::setCaptureFailed(const QString& reason) {
    m_captureFailed = true;
    m_icon->setBaseIcon(picture());
    // The reason goes on a second line of the tip. Nothing in this class clears the flag, so later
    // updates keep the inactive picture.
    m_icon->setTip(MainWindow::Caption + u'\n' + reason);
}

void MainTray::toggleMonitor() {
    // For this run only: the options file keeps its value until the options are applied.
    m_options.setLive(Options::EnableMonitor, !m_options.current().enableMonitor());
}

void MainTray::exitFromTray() {
    // The icon is disabled first so that closing goes on without it. close() returns false when
    // the window ignores its close event.
    m_icon->setEnabled(false);
    // Kept running at the confirmation: without its icon a hidden window could not come back.
    if (!m_window->close())
        m_icon->setEnabled(true);
}

void MainTray::showMenu() {
    m_window->raise();
    m_window->activateWindow();
    m_menu->popup(QCursor::pos());
}
