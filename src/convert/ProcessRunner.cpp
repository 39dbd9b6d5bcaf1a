#include "convert/ProcessRunner.h"

#include "platform/ChildProcessGuard.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr qint64 ChunkBytes = 256;
// Time a stopped program gets to end its own children before it is killed.
constexpr int StopGraceMs = 3000;

// Ends a program whose runner has gone: SIGTERM now, SIGKILL after the grace, and the process
// object goes once the child has been reaped.
void endOrphaned(QProcess* process) {
    process->disconnect();
    process->setParent(nullptr);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process] {
        if (process->state() == QProcess::NotRunning)
            process->deleteLater();
    });
    // Its output is read and dropped, so that a full pipe never holds it up.
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process] { process->readAll(); });
    QTimer::singleShot(StopGraceMs, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
    process->terminate();
}

} // namespace

ProcessRunner::ProcessRunner(QObject* parent)
    : QObject(parent), mProcess(new QProcess(this)), mKillTimer(new QTimer(this)),
      mDecoder(QStringDecoder::System) {
    mProcess->setProcessChannelMode(QProcess::MergedChannels);
    mProcess->setStandardInputFile(QProcess::nullDevice());
    mProcess->setChildProcessModifier([] { ChildProcessGuard::endWithParent(); });
    connect(mProcess, &QProcess::started, this, &ProcessRunner::onStarted);
    connect(mProcess, &QProcess::errorOccurred, this, &ProcessRunner::onError);
    connect(mProcess, &QProcess::readyReadStandardOutput, this, &ProcessRunner::readAvailable);
    connect(mProcess, &QProcess::finished, this, &ProcessRunner::onFinished);

    mKillTimer->setSingleShot(true);
    connect(mKillTimer, &QTimer::timeout, this, [this] {
        if (mProcess->state() != QProcess::NotRunning)
            mProcess->kill();
    });
}

ProcessRunner::~ProcessRunner() {
    if (mProcess->state() != QProcess::NotRunning)
        endOrphaned(mProcess);
}

void ProcessRunner::setCommand(const QString& program, const QStringList& arguments) {
    mProgram = program;
    mArguments = arguments;
}

QString ProcessRunner::displayText(const QString& program, const QStringList& arguments) {
    QStringList parts;
    parts.reserve(arguments.size() + 1);
    for (const QString& part : QStringList(program) + arguments) {
        if (part.isEmpty() || part.contains(u' '))
            parts.append(u'"' + part + u'"');
        else
            parts.append(part);
    }
    return parts.join(u' ');
}

qint64 ProcessRunner::processId() const {
    return mProcess->state() == QProcess::NotRunning ? 0 : mProcess->processId();
}

bool ProcessRunner::start(const QString& program, const QStringList& arguments) {
    if (mRunning)
        return false;
    if (!program.isEmpty()) {
        setCommand(program, arguments);
        mCommandLine = displayText(program, arguments);
    }
    mRunning = true;
    mStarted = false;
    mStopRequested = false;
    mExitCode = -1;

    if (mProgram.isEmpty()) {
        failToStart(QStringLiteral("Command Line empty"));
        return true;
    }
    if (const int error = ChildProcessGuard::pipeError()) {
        failToStart(QStringLiteral("CreatePipe failed. Error: ") + QString::number(error));
        return true;
    }
    mProcess->start(mProgram, mArguments, QIODevice::ReadOnly);
    return true;
}

void ProcessRunner::stop() {
    if (!mRunning || mProcess->state() == QProcess::NotRunning)
        return;
    mActive = false;
    mStopRequested = true;
    mProcess->terminate();
    mKillTimer->start(StopGraceMs);
}

void ProcessRunner::onStarted() {
    mStarted = true;
    mOutputs.clear();
    // A stop may have come while the program was being launched.
    mActive = !mStopRequested;
    mDecoder = QStringDecoder(QStringDecoder::System);
    // Output that came in with the launch was left waiting for it.
    readAvailable();
}

void ProcessRunner::onError(QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart && mRunning && !mStarted)
        failToStart(QStringLiteral("File or command not found"));
}

void ProcessRunner::onFinished(int exitCode, QProcess::ExitStatus status) {
    mKillTimer->stop();
    mExitCode = status == QProcess::NormalExit ? exitCode : -1;
    QPointer<ProcessRunner> self(this);
    readAvailable();
    if (!self)
        return;
    // The end of the output is told like the spent read that ends a run by itself.
    if (!mStopRequested)
        deliver(QByteArray());
    if (!self)
        return;
    mRunning = false;
    emit finished();
}

void ProcessRunner::readAvailable() {
    if (!mStarted)
        return;
    QPointer<ProcessRunner> self(this);
    while (self && mProcess->bytesAvailable() > 0)
        deliver(mProcess->read(ChunkBytes));
}

void ProcessRunner::deliver(const QByteArray& bytes) {
    const QString text = mDecoder.decode(bytes);
    mOutputs += text;
    emit output(text);
}

void ProcessRunner::failToStart(const QString& message) {
    // Told from the event loop, so that the caller of start() has its answer first.
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            QPointer<ProcessRunner> self(this);
            emit startFailed(message);
            if (!self)
                return;
            mRunning = false;
            emit finished();
        },
        Qt::QueuedConnection);
}
