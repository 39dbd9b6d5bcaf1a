#pragma once

#include "jobs/Job.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <array>

class OptionsStore;
class QTimer;

// The automatic attempts of the list's downloads: a failure that may pass is tried again after
// a pause, a few times, when the options allow. One timer per job, named by its key.
class JobRetries : public QObject {
    Q_OBJECT
public:
    // Pauses before the automatic attempts after a failure that may pass.
    static constexpr std::array<int, 3> DelaysMs{2000, 8000, 30000};

    explicit JobRetries(const OptionsStore& options, QObject* parent = nullptr);

    // Counts the attempt and sets its timer, where the failure and the options allow one.
    void schedule(Job& job);
    // The job's next attempt, if any, does not come.
    void cancel(Job& job);

signals:
    // The pause before the job's next attempt is over.
    void due(const QString& key);

private:
    const OptionsStore& m_options;
    QHash<QString, QTimer*> m_timers;
};
