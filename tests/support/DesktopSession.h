#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

// A small desktop of real parts for tests that need one: an X server (Xvfb) with a tray host
// (trayer, an XEmbed tray) and a private session bus with a notification daemon (dunst), plus
// dbus-monitor recording the notices sent. Started before the application object, so that Qt
// connects to them; everything ends with the session.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();

    // Starts every part and points DISPLAY and DBUS_SESSION_BUS_ADDRESS at them. "" when all
    // runs, else what is missing.
    QString start();

    // The tray host comes and goes (a desktop without one).
    bool startTrayHost();
    void stopTrayHost();

    // What dbus-monitor saw of the Notify calls so far.
    QByteArray notices();

private:
    bool waitForFile(const QString& path, int timeoutMs);

    QProcess m_xserver;
    QProcess m_bus;
    QProcess m_notifier;
    QProcess m_monitor;
    QProcess m_trayHost;
    QByteArray m_notices;
    QString m_display;
};
