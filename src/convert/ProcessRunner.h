#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

class QTimer;

// Runs one outside program as a hidden child, hands everything it writes (standard output and
// standard error merged, in the order written) to its owner in chunks of at most 256 bytes, and
// reports when the run has ended. The program runs from an argument vector, never through a
// shell; commandLine() is only the text shown for it.
//
// start() returns at once; every signal of a run arrives after it has returned. A runner holds
// one run at a time: start() refuses (false, no signal) while its own run is active. Every
// accepted run ends with exactly one finished(), also when the program could not be started
// (after startFailed()), so that an owner can always release what it holds for the run;
// started() tells the two apart.
//
// A runner that goes away while its program runs stops it as stop() does, without waiting and
// without further signals; the application reaps the child once it has ended.
class ProcessRunner : public QObject {
    Q_OBJECT
public:
    explicit ProcessRunner(QObject* parent = nullptr);
    ~ProcessRunner() override;

    // The displayed command line, program path first.
    QString commandLine() const { return m_commandLine; }
    void setCommandLine(const QString& text) { m_commandLine = text; }
    // All text read during the current or last launched run, in order.
    QString outputs() const { return m_outputs; }
    // Set by a successful launch, cleared only by stop().
    bool isActive() const { return m_active; }

    // The program and arguments that the next start() without a program runs; commandLine()
    // is left alone.
    void setCommand(const QString& program, const QStringList& arguments);
    QString program() const { return m_program; }
    QStringList arguments() const { return m_arguments; }

    // A non-empty program first replaces the stored command, and commandLine() becomes its
    // displayed form; an empty one runs the stored command. False (and nothing signalled) while
    // this runner's own run is active.
    bool start(const QString& program = QString(), const QStringList& arguments = QStringList());
    // Ends the running program: SIGTERM, then SIGKILL when it has not ended after a grace. The
    // run's finished() follows once it has ended. Does nothing when no program of this runner
    // runs.
    void stop();

    // About the last run: whether its program was launched, its exit code (-1 when it did not
    // start or was ended by a signal) and its process id while it runs (0 otherwise).
    bool started() const { return m_started; }
    int exitCode() const { return m_exitCode; }
    qint64 processId() const;
    // From an accepted start() until its finished().
    bool isRunning() const { return m_running; }

    // The displayed form of an argument vector: arguments holding blanks are quoted.
    static QString displayText(const QString& program, const QStringList& arguments);

signals:
    // One chunk of output; a run that ends by itself ends with an empty chunk.
    void output(const QString& chunk);
    // The program could not be started: "Command Line empty", "CreatePipe failed. Error: N" or
    // "File or command not found". finished() follows.
    void startFailed(const QString& message);
    // The run has ended.
    void finished();

private:
    void onStarted();
    void onError(QProcess::ProcessError error);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void readAvailable();
    void deliver(const QByteArray& bytes);
    void failToStart(const QString& message);

    QString m_commandLine;
    QString m_outputs;
    bool m_active = false;
    QString m_program;
    QStringList m_arguments;

    QProcess* m_process = nullptr;
    QTimer* m_killTimer = nullptr;
    QStringDecoder m_decoder;
    bool m_running = false;
    bool m_started = false;
    bool m_stopRequested = false;
    int m_exitCode = -1;
};
