/*
 * Drives one conversion job through three phases. start() enters Preparing and arms a 100 ms
 * single-shot timer, whose timeout launches the ConversionEngine in Convert; the engine's finished
 * signal then writes the result and returns to Idle. Engine progress updates the job row, status
 * texts other than Cancelled and Done are kept as the failure reason, and setPhase(Idle) emits
 * over() the first time only. A stop during Preparing ends the run at once, while during Convert
 * it waits for the engine to finish.
 */
#include "jobs/ConversionRun.h"

#include "convert/ConversionEngine.h"
#include "settings/OptionsStore.h"

#include <QFileInfo>
#include <QTimer>

ConversionRun::ConversionRun(std::shared_ptr<Job> job, const OptionsStore& options, QObject* parent)
    : JobRun(std::move(job), options, parent),
      m_conversion(new ConversionEngine(options.folder(), this)), m_prepare(new QTimer(this)) {
    m_prepare->setInterval(100);
    m_prepare->setSingleShot(true);
    connect(m_prepare, &QTimer::timeout, this, &ConversionRun::startConversion);
    connect(m_conversion, &ConversionEngine::progress, this, &ConversionRun::onProgress);
    connect(m_conversion, &ConversionEngine::status, this, &ConversionRun::onStatus);
    connect(m_conversion, &ConversionEngine::finished, this, &ConversionRun::onFinished);
    connect(m_conversion, &ConversionEngine::startFailed, this, &JobRun::message);
}

bool ConversionRun::alive() const {
    return m_phase != Phase::Idle;
}

void ConversionRun::setPhase(Phase phase) {
    m_phase = phase;
    if (phase == Phase::Idle && !m_over) {
        m_over = true;
        emit over();
    }
}

void ConversionRun::start() {
    m_stopped = false;
    m_phase = Phase::Preparing;
    m_prepare->start();
}

void ConversionRun::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_phase == Phase::Preparing) {
        m_prepare->stop();
        setPhase(Phase::Idle);
    } else if (m_phase == Phase::Convert) {
        // Over once the converter has ended.
        m_conversion->stop();
    }
}

void ConversionRun::startConversion() {
    // Proceeds only from Preparing, the phase start() sets and a stop during Preparing leaves.
    if (m_phase != Phase::Preparing)
        return;
    m_phase = Phase::Convert;
    // Cleared so that a status text from an earlier conversion is not taken as this one's failure.
    m_error.clear();
    const Job& j = *job();
    // Every run writes the name reserved at the start, never a newly numbered one.
    m_conversion->setTarget(j.folder + j.outputName);
    m_conversion->start(j.format, j.originalName, j.folder);
}

void ConversionRun::onProgress(qint32 grossTime, qint32 currentTime) {
    // Progress is ignored after a stop and until the engine names its target file, which then
    // becomes the job's name.
    if (m_stopped || m_phase != Phase::Convert || m_conversion->targetFileName().isEmpty())
        return;
    Job& j = edit();
    const Job::Changes what = setState(Job::State::Converting);
    j.name = m_conversion->targetFileName();
    j.convertTotal = grossTime;
    j.convertDone = currentTime;
    // completedBytes is the output file's size on disk so far, not a share of the input.
    j.completedBytes = QFileInfo(m_conversion->targetFile()).size();
    emit changed(what | Job::Change::Progress | Job::Change::File);
}

void ConversionRun::onStatus(const QString& text) {
    // "Cancelled" follows a stop, whose command wrote the state; "Done" is judged at the end,
    // as a converter that failed reports it too.
    if (text != QLatin1String("Cancelled") && text != QLatin1String("Done"))
        m_error = text;
}

void ConversionRun::onFinished() {
    if (m_phase != Phase::Convert)
        return;
    // A stopped conversion only ends the run; neither finish() nor fail() is called.
    if (m_stopped) {
        setPhase(Phase::Idle);
        return;
    }
    if (m_conversion->succeeded()) {
        const qint64 size = QFileInfo(m_conversion->targetFile()).size();
        Job& j = edit();
        j.completedBytes = size;
        j.size = size;
        finish();
    } else {
        // Without a status text from the engine, a generic reason naming the format is used.
        fail(m_error.isEmpty()
                 ? QStringLiteral("The conversion to \"%1\" failed.").arg(job()->format)
                 : m_error);
    }
    setPhase(Phase::Idle);
}
