/*
 * Turns state changes of queued jobs into desktop notifications. jobUpdated reads the job from the
 * queue and posts a failure or a finished notice, each under a tag made of a prefix and the job's
 * key. When the notification service reports that it failed, the same summary and body go to the
 * tray icon's message instead. A click on a finished notice's action comes back to actionInvoked,
 * which finds the job again by the tag and opens the file or its folder.
 */
#include "ui/JobNotices.h"

#include "jobs/JobQueue.h"
#include "platform/Application.h"
#include "platform/DesktopNotifications.h"
#include "platform/DesktopShell.h"
#include "settings/OptionsStore.h"
#include "ui/TrayIcon.h"

JobNotices::JobNotices(JobQueue& queue, OptionsStore& options, TrayIcon* tray, QObject* parent)
    : QObject(parent), m_queue(queue), m_options(options), m_tray(tray),
      m_notifications(new DesktopNotifications(this)) {
    m_notifications->setIconPath(options.folder() + QStringLiteral("skin/tessaly.png"));
    connect(&m_queue, &JobQueue::jobUpdated, this, &JobNotices::jobUpdated);
    connect(m_notifications, &DesktopNotifications::failed, this, &JobNotices::notifyThroughTray);
    connect(m_notifications, &DesktopNotifications::actionInvoked, this,
            &JobNotices::actionInvoked);
}

namespace {
const QString kFailedTag = QStringLiteral("failed:");
const QString kFinishedTag = QStringLiteral("finished:");
const QString kOpen = QStringLiteral("open");
const QString kShowInFolder = QStringLiteral("folder");
} // namespace

// Only finished notices carry actions. The job is looked up again because it may have been removed
// or restarted since the notice was posted.
void JobNotices::actionInvoked(const QString& tag, const QString& action) {
    if (!tag.startsWith(kFinishedTag))
        return;
    const Job* job = m_queue.find(tag.mid(kFinishedTag.size()));
    if (!job || job->state != Job::State::Finished)
        return;
    const QString path = job->folder + job->name;
    if (action == kOpen)
        DesktopShell::playFile(path, this, [](const QString&) {});
    else if (action == kShowInFolder)
        DesktopShell::showInExplorer(path);
}

void JobNotices::jobUpdated(const QString& jobKey, Job::Changes what) {
    // Only a change into an end is told: progress never is.
    if (!what.testFlag(Job::Change::State))
        return;
    const Job* found = m_queue.find(jobKey);
    if (!found)
        return;
    const Job& job = *found;
    // The failure notice and its withdrawal both build their tag from this lowercased key, so the
    // two tags match.
    const QString key = job.key.toLower();
    QString file = job.folder;
    // A slash is added only between a non-empty folder and the name: folder "/tmp" and name
    // "a.mp4" give "/tmp/a.mp4", and an empty folder gives "a.mp4".
    if (!file.isEmpty() && !file.endsWith(u'/'))
        file += u'/';
    file += job.name;
    // A failure that is tried again by itself is not told until it is final.
    if (job.state == Job::State::Failed && !job.retryScheduled) {
        const QString summary = job.isDownload() ? QStringLiteral("Download failed")
                                                 : QStringLiteral("Conversion failed");
        m_notifications->notify(summary, file + u'\n' + job.failureReason, true, kFailedTag + key);
    } else if (job.state == Job::State::Finished) {
        // The failure told earlier is over.
        m_notifications->withdraw(kFailedTag + key);
        if (m_options.current().flag(Options::NotifyJobEnd)) {
            const QString summary = job.isDownload() ? QStringLiteral("Download finished")
                                                     : QStringLiteral("Conversion finished");
            // The actions come as id and label pairs; the ids are what actionInvoked compares.
            m_notifications->notify(
                summary, file, false, kFinishedTag + job.key,
                {kOpen, QStringLiteral("Open"), kShowInFolder, QStringLiteral("Show in folder")});
        }
    }
}

// Reached only when the notification service fails. It stays silent without a tray, while the tray
// icon is disabled (as unload leaves it), or where the platform has no tray.
void JobNotices::notifyThroughTray(const QString& summary, const QString& body, bool urgent) {
    if (m_tray && m_tray->isEnabled() && TrayIcon::isAvailable())
        m_tray->showMessage(summary, body, urgent);
}
