/*
 * Carries out the job list's file commands against the JobQueue and the desktop shell. remove
 * collects the files of finished jobs, removes every job it finds from the queue, then deletes
 * those files and returns the ones that stayed so reportNotDeleted can list them. Show and play go
 * through DesktopShell, and any failure text it passes back is shown by tell in a message box over
 * the window.
 */
#include "ui/JobFileCommands.h"

#include "jobs/JobQueue.h"
#include "platform/Application.h"
#include "platform/DesktopShell.h"
#include "ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

JobFileCommands::JobFileCommands(JobQueue& queue, QWidget* window, QObject* parent)
    : QObject(parent), m_queue(queue), m_window(window) {}

QStringList JobFileCommands::remove(const QStringList& keys, bool withFiles) {
    QStringList files;
    for (const QString& key : keys) {
        const Job* job = m_queue.find(key);
        if (!job)
            continue;
        // Only a finished job's file is whole and ours; the queue removes what an unfinished
        // one left behind.
        if (withFiles && job->state == Job::State::Finished && !job->name.isEmpty()) {
            QString folder = job->folder;
            // The file path is built by joining the folder and the name with exactly one slash.
            if (!folder.endsWith(u'/'))
                folder += u'/';
            files << folder + job->name;
        }
        // The job leaves the queue whether or not its file is deleted later.
        m_queue.remove(key);
    }
    QStringList failed;
    for (const QString& file : std::as_const(files)) {
        // The trash keeps a way back from a slip of the hand.
        if (QFileInfo(file).isFile() && !QFile::moveToTrash(file) && !QFile::remove(file))
            failed << file;
    }
    return failed;
}

void JobFileCommands::reportNotDeleted(const QStringList& failed) {
    if (!failed.isEmpty())
        MessageBox::show(QStringLiteral("These files could not be deleted:\n") + failed.join(u'\n'),
                         QMessageBox::Warning, QMessageBox::Ok, Application::title(), m_window);
}

QStringList JobFileCommands::locations(const QString& current, const QStringList& keys) const {
    // One file shown per folder: several selected rows of one folder open it once.
    QStringList paths{current};
    // Seeding the current file's folder means jobs in that same folder add nothing. For example,
    // current /a/x.mp4 with jobs in /a and /b gives /a/x.mp4 and then the /b file.
    QStringList folders{QFileInfo(current).absolutePath()};
    for (const QString& key : keys) {
        const Job* job = m_queue.find(key);
        if (!job)
            continue;
        const QString file = QDir(job->folder).filePath(job->name);
        const QString folder = QFileInfo(file).absolutePath();
        if (!folders.contains(folder)) {
            folders << folder;
            paths << file;
        }
    }
    return paths;
}

void JobFileCommands::show(const QStringList& paths) {
    for (const QString& path : paths)
        DesktopShell::showInExplorer(path, this, [this](const QString& failure) { tell(failure); });
}

void JobFileCommands::play(const QString& file) {
    DesktopShell::playFile(file, this, [this](const QString& failure) { tell(failure); });
}

void JobFileCommands::tell(const QString& failure) {
    if (!failure.isEmpty())
        MessageBox::show(failure, QMessageBox::Information, QMessageBox::Ok, Application::title(),
                         m_window);
}

Offer JobFileCommands::offerFor(const Job& job) {
    Offer offer;
    offer.address = job.address;
    offer.rtmpPlayPath = job.rtmpPlayPath;
    offer.requestHeaders = job.requestHeaders;
    offer.size = job.size;
    offer.defaultName =
        job.requestedBase.isEmpty() ? QFileInfo(job.name).completeBaseName() : job.requestedBase;
    offer.extension = job.extension;
    offer.stream = job.stream;
    return offer;
}
