#pragma once

#include "jobs/JobRun.h"

class ConversionEngine;
class QTimer;

// A conversion job's run: shows "Preparing..." for a moment, then converts the input into the
// output name reserved when the job was added.
class ConversionRun : public JobRun {
    Q_OBJECT
public:
    ConversionRun(std::shared_ptr<Job> job, const OptionsStore& options, QObject* parent = nullptr);

    void start() override;
    void stop() override;
    bool alive() const override;

private:
    enum class Phase { Idle, Preparing, Convert };

    void startConversion();
    void onProgress(qint32 grossTime, qint32 currentTime);
    void onStatus(const QString& text);
    void onFinished();
    // Idle ends the run: over() is emitted once.
    void setPhase(Phase phase);

    ConversionEngine* m_conversion;
    QTimer* m_prepare;
    Phase m_phase = Phase::Idle;
    bool m_stopped = false;
    bool m_over = false;
    QString m_error;
};
