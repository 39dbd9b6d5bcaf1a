#pragma once

#include "monitor/Offer.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;
struct Job;
class JobQueue;

// The job list's commands that reach past the queue to the jobs' files and addresses: delete
// with the files, show in the file manager, play, and the offer to download a job again.
// Failures are told in a message box over the window.
class JobFileCommands : public QObject {
    Q_OBJECT
public:
    JobFileCommands(JobQueue& queue, QWidget* window, QObject* parent);

    // Deletes the jobs, and their finished files when asked; returns the files that stayed.
    QStringList remove(const QStringList& keys, bool withFiles);
    void reportNotDeleted(const QStringList& files);
    // The files to show for the jobs: current first, then one of each other folder.
    QStringList locations(const QString& current, const QStringList& keys) const;
    // Shows each path selected in the file manager.
    void show(const QStringList& paths);
    void play(const QString& file);
    // The job's address offered anew, with the name and headers it had.
    static Offer offerFor(const Job& job);

private:
    void tell(const QString& failure);

    JobQueue& m_queue;
    QWidget* m_window;
};
