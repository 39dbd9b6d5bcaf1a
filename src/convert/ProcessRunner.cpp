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
    : QObject(parent), m_process(new QProcess(this)), m_killTimer(new QTimer(this)),
      m_decoder(QStringDecoder::System) {
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setChildProcessModifier([] { ChildProcessGuard::endWithParent(); });
    connect(m_process, &QProcess::started, this, &ProcessRunner::onStarted);
    connect(m_process, &QProcess::errorOccurred, this, &ProcessRunner::onError);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ProcessRunner::readAvailable);
    connect(m_process, &QProcess::finished, this, &ProcessRunner::onFinished);

    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (m_process->state() != QProcess::NotRunning)
            m_process->kill();
    });
}

ProcessRunner::~ProcessRunner() {
    if (m_process->state() != QProcess::NotRunning)
        endOrphaned(m_process);
}

void ProcessRunner::setCommand(const QString& program, const QStringList& arguments) {
    m_program = program;
    m_arguments = arguments;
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
    return m_process->state() == QProcess::NotRunning ? 0 : m_process->processId();
}

bool ProcessRunner::start(const QString& program, const QStringList& arguments) {
    if (m_running)
        return false;
    if (!program.isEmpty()) {
        setCommand(program, arguments);
        m_commandLine = displayText(program, arguments);
    }
    m_running = true;
    m_started = false;
    m_stopRequested = false;
    m_exitCode = -1;

    if (m_program.isEmpty()) {
        failToStart(QStringLiteral("Command Line empty"));
        return true;
    }
    if (const int error = ChildProcessGuard::pipeError()) {
        failToStart(QStringLiteral("CreatePipe failed. Error: ") + QString::number(error));
        return true;
    }
    m_process->start(m_program, m_arguments, QIODevice::ReadOnly);
    return true;
}

void ProcessRunner::stop() {
    if (!m_running || m_process->state() == QProcess::NotRunning)
        return;
    m_active = false;
    m_stopRequested = true;
    m_process->terminate();
    m_killTimer->start(StopGraceMs);
}

void ProcessRunner::onStarted() {
    m_started = true;
    m_outputs.clear();
    // A stop may have come while the program was being launched.
    m_active = !m_stopRequested;
    m_decoder = QStringDecoder(QStringDecoder::System);
    // Output that came in with the launch was left waiting for it.
    readAvailable();
}

void ProcessRunner::onError(QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart && m_running && !m_started)
        failToStart(QStringLiteral("File or command not found"));
}

void ProcessRunner::onFinished(int exitCode, QProcess::ExitStatus status) {
    m_killTimer->stop();
    m_exitCode = status == QProcess::NormalExit ? exitCode : -1;
    QPointer<ProcessRunner> self(this);
    readAvailable();
    if (!self)
        return;
    // The end of the output is told like the spent read that ends a run by itself.
    if (!m_stopRequested)
        deliver(QByteArray());
    if (!self)
        return;
    m_running = false;
    emit finished();
}

void ProcessRunner::readAvailable() {
    if (!m_started)
        return;
    QPointer<ProcessRunner> self(this);
    while (self && m_process->bytesAvailable() > 0)
        deliver(m_process->read(ChunkBytes));
}

void ProcessRunner::deliver(const QByteArray& bytes) {
    const QString text = m_decoder.decode(bytes);
    m_outputs += text;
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
            m_running = false;
            emit finished();
        },
        Qt::QueuedConnection);
}
