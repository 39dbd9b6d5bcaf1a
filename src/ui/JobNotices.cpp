#include "ui/JobNotices.h"

#include "jobs/JobQueue.h"
#include "platform/Application.h"
#include "platform/DesktopNotifications.h"
#include "settings/OptionsStore.h"
#include "ui/TrayIcon.h"

JobNotices::JobNotices(JobQueue& queue, OptionsStore& options, TrayIcon* tray, QObject* parent)
    : QObject(parent), m_queue(queue), m_options(options), m_tray(tray),
      m_notifications(new DesktopNotifications(this)) {
    m_notifications->setIconPath(Application::folder() + QStringLiteral("skin/tessaly.png"));
    connect(&m_queue, &JobQueue::jobAdded, this, [this](int row) {
        const Job& job = m_queue.at(row);
        m_lastStates.insert(job.key.toLower(), job.state);
    });
    connect(&m_queue, &JobQueue::jobChanged, this, &JobNotices::jobChanged);
    connect(&m_queue, &JobQueue::jobAboutToBeRemoved, this,
            [this](int row) { m_lastStates.remove(m_queue.at(row).key.toLower()); });
    connect(m_notifications, &DesktopNotifications::failed, this, &JobNotices::notifyThroughTray);
}

void JobNotices::jobChanged(int row) {
    const Job& job = m_queue.at(row);
    const QString key = job.key.toLower();
    const auto last = m_lastStates.constFind(key);
    const bool changed = last == m_lastStates.constEnd() || *last != job.state;
    m_lastStates.insert(key, job.state);
    if (!changed)
        return;
    QString file = job.folder;
    if (!file.isEmpty() && !file.endsWith(u'/'))
        file += u'/';
    file += job.name;
    if (job.state == Job::State::Failed) {
        const QString summary = job.isDownload() ? QStringLiteral("Download failed")
                                                 : QStringLiteral("Conversion failed");
        m_notifications->notify(summary, file + u'\n' + job.failureReason, true);
    } else if (job.state == Job::State::Finished &&
               m_options.current().flag(Options::NotifyJobEnd)) {
        const QString summary = job.isDownload() ? QStringLiteral("Download finished")
                                                 : QStringLiteral("Conversion finished");
        m_notifications->notify(summary, file, false);
    }
}

void JobNotices::notifyThroughTray(const QString& summary, const QString& body, bool urgent) {
    if (m_tray && m_tray->isEnabled() && TrayIcon::isAvailable())
        m_tray->showMessage(summary, body, urgent);
}
