#pragma once

#include "jobs/Job.h"

#include <QObject>
#include <QString>

class DesktopNotifications;
class JobQueue;
class OptionsStore;
class TrayIcon;

// Tells the desktop when a job ends: a failure always (which file and why), a finished download
// or conversion when the options ask for it. Without a notification service the tray icon's
// message says it, when there is a tray.
class JobNotices : public QObject {
    Q_OBJECT
public:
    JobNotices(JobQueue& queue, OptionsStore& options, TrayIcon* tray, QObject* parent = nullptr);

    DesktopNotifications* notifications() const { return m_notifications; }

private slots:
    void jobUpdated(const QString& key, Job::Changes what);
    void notifyThroughTray(const QString& summary, const QString& body, bool urgent);
    void actionInvoked(const QString& tag, const QString& action);

private:
    JobQueue& m_queue;
    OptionsStore& m_options;
    TrayIcon* m_tray;
    DesktopNotifications* m_notifications;
};
