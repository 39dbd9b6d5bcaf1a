#include "convert/ProcessRunner.h"
#include "platform/Application.h"

#include "app/Startup.h"
#include "ui/MessageBox.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qint64 ChunkBytes = 256;
// Time a stopped program gets to end its own children before it is killed.
constexpr int StopGraceMs = 3000;

} // namespace

ProcessRunner::ProcessRunner(QObject* parent)
    : QObject(parent), mProcess(new QProcess(this)), mKillTimer(new QTimer(this)),
      mDecoder(QStringDecoder::System) {
    mProcess->setProcessChannelMode(QProcess::MergedChannels);
    mProcess->setStandardInputFile(QProcess::nullDevice());
    // A child never outlives the application: it gets SIGTERM when the application ends, which
    // lets an adapter end its own children in turn.
    mProcess->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(mProcess, &QProcess::readyReadStandardOutput, this, &ProcessRunner::readAvailable);
    connect(mProcess, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        mKillTimer->stop();
        mExitCode = status == QProcess::NormalExit ? exitCode : -1;
        endRun();
    });

    mKillTimer->setSingleShot(true);
    connect(mKillTimer, &QTimer::timeout, this, [this] {
        if (mProcess->state() != QProcess::NotRunning)
            mProcess->kill();
    });
}

ProcessRunner::~ProcessRunner() {
    if (mLoop)
        mLoop->quit();
    if (mProcess->state() != QProcess::NotRunning) {
        mProcess->disconnect(this);
        mProcess->terminate();
        if (!mProcess->waitForFinished(StopGraceMs)) {
            mProcess->kill();
            mProcess->waitForFinished(StopGraceMs);
        }
    }
}

void ProcessRunner::setCommand(const QString& program, const QStringList& arguments) {
    mProgram = program;
    mArguments = arguments;
}

QString ProcessRunner::DisplayText(const QString& program, const QStringList& arguments) {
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

qint64 ProcessRunner::ProcessId() const {
    return mProcess->state() == QProcess::NotRunning ? 0 : mProcess->processId();
}

bool ProcessRunner::ExecuteCommand(const QString& program, const QStringList& arguments) {
    if (mRunning)
        return false;
    if (!program.isEmpty()) {
        setCommand(program, arguments);
        mCommandLine = DisplayText(program, arguments);
    }
    mRunning = true;
    mStarted = false;
    mStopRequested = false;
    mExitCode = -1;

    if (mProgram.isEmpty()) {
        failToStart(QStringLiteral("Command Line empty"));
        return true;
    }
    // The child's output pipe is made by QProcess; a failure to make one is told apart from a
    // missing program by trying first.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failToStart(QStringLiteral("CreatePipe failed. Error: ") + QString::number(errno));
        return true;
    }
    ::close(fds[0]);
    ::close(fds[1]);

    mProcess->start(mProgram, mArguments, QIODevice::ReadOnly);
    if (!mProcess->waitForStarted(-1)) {
        failToStart(QStringLiteral("File or command not found"));
        return true;
    }
    mStarted = true;
    mOutputs.clear();
    mActive = true;
    mDecoder = QStringDecoder(QStringDecoder::System);

    QPointer<ProcessRunner> self(this);
    QEventLoop loop;
    mLoop = &loop;
    // The run may already have ended while a handler ran; the loop is entered only if not.
    if (mRunning)
        loop.exec();
    if (self && mLoop == &loop)
        mLoop = nullptr;
    return true;
}

void ProcessRunner::StopProcess() {
    if (!mRunning || mProcess->state() == QProcess::NotRunning)
        return;
    mActive = false;
    mStopRequested = true;
    mProcess->terminate();
    mKillTimer->start(StopGraceMs);
}

void ProcessRunner::readAvailable() {
    QPointer<ProcessRunner> self(this);
    while (self && mProcess->bytesAvailable() > 0)
        deliver(mProcess->read(ChunkBytes));
}

void ProcessRunner::deliver(const QByteArray& bytes) {
    const QString text = mDecoder.decode(bytes);
    mOutputs += text;
    emit ReceiveOutputs(text);
}

void ProcessRunner::endRun() {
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
    if (QEventLoop* loop = std::exchange(mLoop, nullptr))
        loop->quit();
    emit CommandOver();
}

void ProcessRunner::failToStart(const QString& message) {
    MessageBox::show(message, QMessageBox::Critical, QMessageBox::Ok, Application::title());
    mRunning = false;
    emit CommandOver();
}
