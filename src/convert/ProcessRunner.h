#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

class QEventLoop;
class QTimer;

// Runs one outside program as a hidden child, hands everything it writes (standard output and
// standard error merged, in the order written) to its owner in chunks of at most 256 bytes, and
// reports when the run has ended. The program runs from an argument vector, never through a
// shell; CommandLine is only the text shown for it.
//
// ExecuteCommand returns only after the run has ended, running a nested event loop meanwhile so
// that the windows keep working. Nesting is bounded: a runner refuses a second ExecuteCommand
// while its own run is active (it returns false at once, with no message and no event), so
// each runner adds at most one loop level and the depth never exceeds the number of runners,
// one per job.
//
// Every accepted run ends with CommandOver, also when the program could not be started (after
// its message), so that an owner can always release what it holds for the run; Started() tells
// the two apart.
class ProcessRunner : public QObject {
    Q_OBJECT
public:
    explicit ProcessRunner(QObject* parent = nullptr);
    ~ProcessRunner() override;

    // The displayed command line, program path first.
    QString CommandLine() const { return mCommandLine; }
    void setCommandLine(const QString& DOSCommand) { mCommandLine = DOSCommand; }
    // All text read during the current or last run, in order.
    QString Outputs() const { return mOutputs; }
    // Set by a successful launch, cleared only by StopProcess.
    bool Active() const { return mActive; }

    // The program and arguments that the next ExecuteCommand runs; CommandLine is left alone.
    void setCommand(const QString& program, const QStringList& arguments);
    QString Program() const { return mProgram; }
    QStringList Arguments() const { return mArguments; }

    // A non-empty program first replaces the stored command, and CommandLine becomes its
    // displayed form; an empty one runs the stored command. Returns after CommandOver, or at
    // once (false, nothing raised) while this runner's own run is still active.
    bool ExecuteCommand(const QString& program = QString(),
                        const QStringList& arguments = QStringList());
    // Ends the running program: SIGTERM, then SIGKILL when it has not ended after a grace.
    // Does nothing when no program of this runner runs.
    void StopProcess();

    // About the last run: whether its program was launched, its exit code (-1 when it did not
    // start or was ended by a signal) and its process id while it runs (0 otherwise).
    bool Started() const { return mStarted; }
    int ExitCode() const { return mExitCode; }
    qint64 ProcessId() const;
    bool IsRunning() const { return mRunning; }

    // The displayed form of an argument vector: arguments holding blanks are quoted.
    static QString DisplayText(const QString& program, const QStringList& arguments);

signals:
    // One chunk of output; a run that ends by itself ends with an empty chunk.
    void ReceiveOutputs(const QString& CommandOutputs);
    // The run has ended.
    void CommandOver();

private:
    void readAvailable();
    void deliver(const QByteArray& bytes);
    void endRun();
    void failToStart(const QString& message);

    QString mCommandLine;
    QString mOutputs;
    bool mActive = false;
    QString mProgram;
    QStringList mArguments;

    QProcess* mProcess = nullptr;
    QTimer* mKillTimer = nullptr;
    QEventLoop* mLoop = nullptr;
    QStringDecoder mDecoder;
    bool mRunning = false;
    bool mStarted = false;
    bool mStopRequested = false;
    int mExitCode = -1;
};
