/*
 * Starts a throwaway desktop for tests and exports DISPLAY and DBUS_SESSION_BUS_ADDRESS in this
 * process: Xvfb on the first free display from 90, a session dbus-daemon, dbus-monitor watching
 * notification calls, dunst as the notification service and trayer as tray host. start must run
 * first; it returns an empty string on success, or the text of the first failure. Parts started
 * before a failure keep running until the destructor ends them in reverse order. The tray host can
 * be stopped and restarted alone, and notices accumulates what the monitor printed.
 */
#include "support/DesktopSession.h"

#include "platform/ChildProcessGuard.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace {

// Asks the bus daemon whether the name has an owner; a timeout, failure or negative reply reads as
// false. It relies on DBUS_SESSION_BUS_ADDRESS already being set by start.
bool ownsName(const QString& name) {
    QProcess query;
    query.start(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
         QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    return query.waitForFinished(5000) && query.readAllStandardOutput().contains("boolean true");
}

// Terminates first and kills only after 3 s; a process not running is left alone.
void end(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

DesktopSession::DesktopSession() {
    // A test that dies leaves no X server or daemon behind.
    for (QProcess* p : {&m_xserver, &m_bus, &m_notifier, &m_monitor, &m_trayHost})
        p->setChildProcessModifier([] { ChildProcessGuard::endWithParent(); });
}

DesktopSession::~DesktopSession() {
    for (QProcess* p : {&m_trayHost, &m_monitor, &m_notifier, &m_bus, &m_xserver})
        end(*p);
}

// Polls every 20 ms without an event loop; a file that already exists succeeds even with a zero
// timeout.
bool DesktopSession::waitForFile(const QString& path, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

QString DesktopSession::start() {
    for (const char* tool :
         {"Xvfb", "trayer", "dbus-daemon", "dbus-send", "dunst", "dbus-monitor"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/deps.sh test)").arg(tool);
    }
    // Display numbers start at 90 and skip any whose socket or lock file exists; with
    // /tmp/.X90-lock present, the display becomes :91.
    int number = 90;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
           QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    m_display = u':' + QString::number(number);
    m_xserver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_xserver.start(QStringLiteral("Xvfb"), {m_display, QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x900x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // The socket file appearing, not the process starting, shows that the server accepts clients;
    // DISPLAY is exported only after that.
    if (!m_xserver.waitForStarted() ||
        !waitForFile(QStringLiteral("/tmp/.X11-unix/X%1").arg(number), 10000))
        return QStringLiteral("Xvfb did not start");
    qputenv("DISPLAY", m_display.toLatin1());

    // --print-address=1 writes the bus address to standard output, where it is read as the first
    // line.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(10000))
        return QStringLiteral("dbus-daemon did not start");
    const QByteArray address = m_bus.readLine().trimmed();
    if (address.isEmpty())
        return QStringLiteral("dbus-daemon gave no address");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    m_monitor.start(QStringLiteral("dbus-monitor"),
                    {QStringLiteral("--session"),
                     QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'"),
                     QStringLiteral("interface='org.freedesktop.Notifications',"
                                    "member='CloseNotification'")});
    // Its first lines tell that it has joined the bus.
    if (!m_monitor.waitForStarted() || !m_monitor.waitForReadyRead(10000))
        return QStringLiteral("dbus-monitor did not start");
    // Discards the joining lines so that notices() holds only the watched calls.
    m_monitor.readAllStandardOutput();

    m_notifier.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_notifier.start(QStringLiteral("dunst"), {});
    QDeadlineTimer deadline(10000);
    // Asks the bus every 50 ms until dunst owns the notification name, giving up after 10 s or as
    // soon as dunst exits.
    while (!ownsName(QStringLiteral("org.freedesktop.Notifications"))) {
        if (deadline.hasExpired() || m_notifier.state() == QProcess::NotRunning)
            return QStringLiteral("dunst did not take the notification service");
        QThread::msleep(50);
    }
    return startTrayHost() ? QString() : QStringLiteral("trayer did not start");
}

bool DesktopSession::startTrayHost() {
    // A tray host already running or starting counts as started, so repeated calls leave a single
    // trayer.
    if (m_trayHost.state() != QProcess::NotRunning)
        return true;
    m_trayHost.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"),
                      QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("160"),
                      QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--tint"),
                      QStringLiteral("0x5d8ee8"), QStringLiteral("--transparent"),
                      QStringLiteral("true"), QStringLiteral("--alpha"), QStringLiteral("0")});
    return m_trayHost.waitForStarted();
}

void DesktopSession::stopTrayHost() {
    end(m_trayHost);
}

QByteArray DesktopSession::notices() {
    // Started before the event loop existed, the monitor is read by waiting on it directly.
    while (m_monitor.waitForReadyRead(200))
        m_notices += m_monitor.readAllStandardOutput();
    // The loop stops after 200 ms with nothing new, and this read takes whatever is still
    // buffered. The result holds every notice since start, not only new ones.
    m_notices += m_monitor.readAllStandardOutput();
    return m_notices;
}
