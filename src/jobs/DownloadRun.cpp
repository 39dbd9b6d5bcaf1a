#include "jobs/DownloadRun.h"

#include "convert/ConversionEngine.h"
#include "download/HttpTransfer.h"
#include "jobs/JobTexts.h"
#include "jobs/StreamRun.h"
#include "settings/OptionsStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

DownloadRun::DownloadRun(std::shared_ptr<Job> job, const OptionsStore& options, QObject* parent)
    : JobRun(std::move(job), options, parent), m_engine(new HttpTransfer(this)),
      m_fileWait(new QTimer(this)), m_convertDelay(new QTimer(this)) {
    m_fileWait->setInterval(100);
    m_convertDelay->setInterval(600);
    m_convertDelay->setSingleShot(true);
    connect(m_engine, &HttpTransfer::progress, this, &DownloadRun::onProgress);
    connect(m_engine, &HttpTransfer::completed, this, &DownloadRun::onComplete);
    connect(m_engine, &HttpTransfer::cancelled, this, &DownloadRun::onCancelled);
    connect(m_engine, &HttpTransfer::failed, this, &DownloadRun::onError);
    connect(m_engine, &HttpTransfer::startFailed, this, &JobRun::message);
    connect(m_fileWait, &QTimer::timeout, this, &DownloadRun::checkSavedFile);
    connect(m_convertDelay, &QTimer::timeout, this, &DownloadRun::startConversion);
}

bool DownloadRun::alive() const {
    return m_phase != Phase::Idle;
}

void DownloadRun::setPhase(Phase phase) {
    m_phase = phase;
    if (phase == Phase::Idle && !m_over) {
        m_over = true;
        emit over();
    }
}

void DownloadRun::start() {
    m_stopped = false;
    m_lastPercent = 0;
    m_phase = Phase::Transfer;
    if (job()->stream) {
        startStream();
        return;
    }
    const Job& j = *job();
    // An HTTP download continues what its ".part" holds; RTMP always starts over.
    m_engine->setConnections(options().current().connections());
    m_engine->setSpeedLimit(qint64(j.speedLimit) * 1024);
    m_engine->setPieces(j.isRtmp() ? PieceMap{} : j.pieces);
    // The size the offer was probed with tells a body without a length of its own that was cut.
    m_engine->start(j.address, j.folder + j.name, j.rtmpPlayPath, j.requestHeaders, j.offeredSize);
}

void DownloadRun::applySpeedLimit() {
    const qint64 rate = qint64(job()->speedLimit) * 1024;
    m_engine->setSpeedLimit(rate);
    if (m_stream)
        m_stream->setSpeedLimit(rate);
}

void DownloadRun::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    switch (m_phase) {
    case Phase::Transfer:
        // The engine confirms with its cancel event (or an error): the run is over then.
        if (m_stream)
            m_stream->stop();
        else
            m_engine->cancel(true);
        break;
    case Phase::WaitForFile:
    case Phase::ConvertDelay:
        m_fileWait->stop();
        m_convertDelay->stop();
        setPhase(Phase::Idle);
        break;
    case Phase::Convert:
        m_conversion->stop();
        break;
    case Phase::Idle:
        break;
    }
}

void DownloadRun::onProgress(qint64 bytes) {
    if (m_stopped || m_phase != Phase::Transfer)
        return;
    int percent = -1;
    if (!m_engine->isRtmp()) {
        const QString text = JobTexts::percentText(bytes, m_engine->fileSize());
        if (text.isEmpty())
            return; // no length known yet
        percent = JobTexts::percentNumber(text);
        // Rewriting the row for every notification costs more than it tells.
        if (percent - m_lastPercent <= 1)
            return;
        m_lastPercent = percent;
    }
    Job& j = edit();
    const Job::Changes what = setState(Job::State::Downloading);
    j.percent = percent;
    j.speed = m_engine->speed();
    j.completedBytes = bytes;
    j.hasRun = true;
    j.pieces = m_engine->pieces();
    emit changed(what | Job::Change::Progress);
}

qint64 DownloadRun::savedFileSize() const {
    return QFileInfo(m_stream ? m_savedFile : m_engine->fileName()).size();
}

bool DownloadRun::formatMatchesFile() const {
    const QString file = m_stream ? m_savedFile : m_engine->fileName();
    return job()->format.toLower().contains(file.right(3).toLower());
}

bool DownloadRun::conversionAsked() const {
    return !job()->format.contains(JobTexts::NoConversionPrefix);
}

void DownloadRun::onComplete(qint64) {
    if (m_stopped || m_phase != Phase::Transfer)
        return;
    m_savedFile = job()->folder + job()->name;
    edit().pieces.clear();
    if (formatMatchesFile() || !conversionAsked()) {
        edit().completedBytes = savedFileSize();
        finish();
        setPhase(Phase::Idle);
        return;
    }
    m_phase = Phase::WaitForFile;
    m_fileWaitClock.start();
    m_fileWait->start();
    checkSavedFile();
}

void DownloadRun::onCancelled(qint64) {
    if (m_phase != Phase::Transfer)
        return;
    // The command that cancelled wrote the state and gave the slot back. The ".part" stays with
    // what it holds, for Resume.
    Job& j = edit();
    if (!m_stream)
        j.pieces = m_engine->pieces();
    keepCompletedBytes();
    j.hasRun = true;
    emit changed(Job::Change::Progress);
    setPhase(Phase::Idle);
}

void DownloadRun::keepCompletedBytes() {
    Job& j = edit();
    // An HTTP download's target is only its empty reservation until it completes: the bytes
    // are in the ".part", as its piece map tells. A stream's map counts segments: its progress
    // stays as reported. RTMP writes the target itself.
    if (m_stream)
        return;
    if (!j.isRtmp())
        j.completedBytes = j.pieces.doneBytes();
    else if (formatMatchesFile() || !conversionAsked())
        j.completedBytes = savedFileSize();
}

void DownloadRun::onError(const QString& reason) {
    if (m_phase != Phase::Transfer)
        return;
    // The engine kept the ".part" only where it can be continued; a stream keeps its finished
    // segments, its map was taken already.
    bool mayPass = false;
    if (!m_stream) {
        edit().pieces = m_engine->isRtmp() ? PieceMap{} : m_engine->pieces();
        mayPass = !m_engine->isRtmp() && m_engine->failureMayPass();
    } else {
        mayPass = m_stream->failureMayPass();
    }
    keepCompletedBytes();
    if (m_stopped) {
        setPhase(Phase::Idle);
        return;
    }
    m_fileWait->stop();
    m_convertDelay->stop();
    fail(reason, mayPass);
    setPhase(Phase::Idle);
}

void DownloadRun::failRun(const QString& reason) {
    m_fileWait->stop();
    m_convertDelay->stop();
    edit().completedBytes = savedFileSize();
    fail(reason);
    setPhase(Phase::Idle);
}

void DownloadRun::checkSavedFile() {
    if (m_phase != Phase::WaitForFile)
        return;
    if (QFileInfo::exists(m_savedFile)) {
        m_fileWait->stop();
        m_phase = Phase::ConvertDelay;
        m_convertDelay->start();
        return;
    }
    if (m_fileWaitClock.elapsed() >= FileWaitMs) {
        failRun(QStringLiteral("The downloaded file \"%1\" did not appear within %2 seconds.")
                    .arg(m_savedFile)
                    .arg(FileWaitMs / 1000));
    }
}

void DownloadRun::startConversion() {
    if (m_phase != Phase::ConvertDelay)
        return;
    m_phase = Phase::Convert;
    m_conversionError.clear();
    m_converterReported = false;
    if (!m_conversion) {
        m_conversion = new ConversionEngine(options().folder(), this);
        connect(m_conversion, &ConversionEngine::progress, this,
                &DownloadRun::onConversionProgress);
        connect(m_conversion, &ConversionEngine::status, this, &DownloadRun::onConversionStatus);
        connect(m_conversion, &ConversionEngine::finished, this,
                &DownloadRun::onConversionFinished);
        connect(m_conversion, &ConversionEngine::startFailed, this, &JobRun::message);
    }
    // The converted file lands beside the download.
    m_conversion->start(job()->format, m_savedFile, job()->folder);
}

void DownloadRun::onConversionProgress(qint32 grossTime, qint32 currentTime) {
    if (m_stopped || m_phase != Phase::Convert)
        return;
    Job& j = edit();
    Job::Changes what = setState(Job::State::Converting) | Job::Change::Progress;
    j.convertTotal = grossTime;
    j.convertDone = currentTime;
    // The first report is the start's own; the output is there only once the converter reports,
    // until then the job names the download.
    if (m_converterReported && !m_conversion->targetFileName().isEmpty() &&
        j.name != m_conversion->targetFileName()) {
        j.name = m_conversion->targetFileName();
        what |= Job::Change::File;
    }
    m_converterReported = true;
    emit changed(what);
}

void DownloadRun::onConversionStatus(const QString& text) {
    // "Cancelled" follows a stop, whose command wrote the state; "Done" is judged at the end,
    // as a converter that failed reports it too.
    if (text != QLatin1String("Cancelled") && text != QLatin1String("Done"))
        m_conversionError = text;
}

void DownloadRun::onConversionFinished() {
    if (m_phase != Phase::Convert)
        return;
    if (m_stopped) {
        setPhase(Phase::Idle);
        return;
    }
    if (!m_conversion->succeeded()) {
        // The original stays: it is all the user has.
        QString reason = m_conversionError;
        if (reason.isEmpty())
            reason = QStringLiteral("The conversion to \"%1\" failed; the downloaded file \"%2\" "
                                    "is kept.")
                         .arg(job()->format, m_savedFile);
        failRun(reason);
        return;
    }
    const qint64 size = QFileInfo(m_conversion->targetFile()).size();
    if (options().current().deleteOriginal())
        QFile::remove(m_savedFile);
    Job& j = edit();
    j.completedBytes = size;
    j.size = size;
    finish();
    setPhase(Phase::Idle);
}

void DownloadRun::startStream() {
    if (!m_stream) {
        m_stream = new StreamRun(this);
        connect(m_stream, &StreamRun::progress, this, &DownloadRun::onStreamProgress);
        connect(m_stream, &StreamRun::completed, this, &DownloadRun::onStreamCompleted);
        connect(m_stream, &StreamRun::stopped, this, [this] {
            edit().pieces = m_stream->pieces();
            onCancelled(0);
        });
        connect(m_stream, &StreamRun::failed, this, [this](const QString& reason) {
            edit().pieces = m_stream->pieces();
            onError(reason);
        });
    }
    const Job& j = *job();
    m_savedFile = j.folder + j.name;
    m_stream->setSpeedLimit(qint64(j.speedLimit) * 1024);
    m_stream->start(j.address, m_savedFile, j.streamBandwidth, j.requestHeaders, j.pieces,
                    options().current().connections());
}

void DownloadRun::onStreamProgress(qint64 bytes, int percent) {
    if (m_stopped || m_phase != Phase::Transfer)
        return;
    Job& j = edit();
    const Job::Changes what = setState(Job::State::Downloading);
    j.percent = percent;
    j.speed = m_stream->speed();
    j.completedBytes = bytes;
    j.pieces = m_stream->pieces();
    j.hasRun = true;
    emit changed(what | Job::Change::Progress);
}

void DownloadRun::onStreamCompleted(const QString& outputPath) {
    if (m_phase != Phase::Transfer)
        return;
    m_savedFile = outputPath;
    Job& j = edit();
    j.name = QFileInfo(outputPath).fileName();
    j.pieces.clear();
    j.size = QFileInfo(outputPath).size();
    if (m_stopped) {
        // A live recording stopped by the user ends as a file.
        j.completedBytes = j.size;
        finish();
        setPhase(Phase::Idle);
        return;
    }
    m_stopped = false;
    onComplete(j.size);
}
