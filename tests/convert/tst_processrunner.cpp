// The console runner: output in ordered chunks, stopping, start errors and a runner that goes away
// while its program runs, with real child processes.
#include "convert/ProcessRunner.h"
#include "support/ProcessProbe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// What a runner signalled, in order: "out:<text>" per chunk, "failed:<message>" and "over".
struct RunnerLog {
    // Each connection uses the runner as its context object, so Qt drops it when the runner is
    // destroyed; in runnerGoneLeavesNoChild the log outlives the runner and is not called
    // afterwards.
    explicit RunnerLog(ProcessRunner& runner) {
        // chunks keeps each chunk's text alone, for the size and rejoin checks; events keeps the
        // interleaving of output with failure and end.
        QObject::connect(&runner, &ProcessRunner::output, &runner, [this](const QString& text) {
            chunks.append(text);
            events.append(QStringLiteral("out:") + text);
        });
        QObject::connect(
            &runner, &ProcessRunner::startFailed, &runner,
            [this](const QString& text) { events.append(QStringLiteral("failed:") + text); });
        QObject::connect(&runner, &ProcessRunner::finished, &runner,
                         [this] { events.append(QStringLiteral("over")); });
    }
    // True once finished has arrived at least once; tests count "over" separately to catch a
    // second finished.
    bool over() const { return events.contains(QStringLiteral("over")); }
    QStringList chunks;
    QStringList events;
};

// Gone from the process table: ended and reaped.
bool reaped(qint64 pid) {
    // A child that has exited but not been waited on stays in /proc as a zombie, so this is true
    // only after the parent has reaped it.
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class tst_ProcessRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_app;

private slots:
    // QtTest calls init before every test function, so each one gets its own empty temporary
    // folder; replacing the pointer removes the previous one.
    void init() {
        m_app = std::make_unique<QTemporaryDir>();
        QVERIFY(m_app->isValid());
    }

    void runnerDeliversLongOutputInOrderedChunks() {
        QByteArray text;
        for (int i = 0; i < 3000; ++i)
            text += "line " + QByteArray::number(i) + " of the known text\n";
        const QString path = m_app->filePath(QStringLiteral("text.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();

        ProcessRunner runner;
        RunnerLog log(runner);
        // cat copies the file unchanged, so the output must equal the bytes written above.
        QVERIFY(runner.start(QStringLiteral("cat"), {path}));
        // Nothing is signalled before start() has returned.
        QVERIFY(log.events.isEmpty());
        QVERIFY(runner.isRunning());
        // QTRY_VERIFY runs the event loop until the condition holds or it times out, and the
        // runner's signals are delivered in that loop.
        QTRY_VERIFY(log.over());
        QCOMPARE(log.events.last(), QStringLiteral("over"));
        QCOMPARE(log.events.count(QStringLiteral("over")), 1);
        // The limit is on UTF-8 bytes; the failure message prints the chunk's QChar count.
        for (const QString& chunk : log.chunks)
            QVERIFY2(chunk.toUtf8().size() <= 256, qPrintable(QString::number(chunk.size())));
        // Rejoining in arrival order must give back the file exactly: no chunk lost, repeated or
        // reordered. outputs() holds the same accumulated text.
        QCOMPARE(log.chunks.join(QString()).toUtf8(), text);
        QCOMPARE(runner.outputs().toUtf8(), text);
        // A run that ends by itself ends with an empty chunk.
        QCOMPARE(log.chunks.last(), QString());
        QCOMPARE(runner.exitCode(), 0);
        // After a run that ends by itself, started() and isActive() stay true while isRunning()
        // turns false.
        QVERIFY(runner.started());
        QVERIFY(runner.isActive());
        QVERIFY(!runner.isRunning());
        // Program and argument are joined by one space; the temporary path has no spaces, so it is
        // not quoted as it is at the end of runnerRefusesASecondRunOfItsOwn.
        QCOMPARE(runner.commandLine(), QStringLiteral("cat ") + path);
    }

    void runnerKeepsCharactersSplitBetweenChunks() {
        // Two-byte characters at odd offsets: every 256-byte chunk ends inside one.
        const QString text = QStringLiteral("x") + QString(2000, QChar(0xE9));
        ProcessRunner runner;
        RunnerLog log(runner);
        // printf with "%s" writes the argument with no newline and no escape handling, so the
        // output should equal text.
        QVERIFY(runner.start(QStringLiteral("printf"), {QStringLiteral("%s"), text}));
        QTRY_VERIFY(log.over());
        QCOMPARE(runner.outputs(), text);
    }

    void runnerMergesErrorOutputInOrder() {
        ProcessRunner runner;
        RunnerLog log(runner);
        runner.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("echo out1; echo err1 >&2; echo out2; "
                                                           "echo err2 >&2; exit 3")});
        QTRY_VERIFY(log.over());
        // Stdout and stderr lines must arrive in the order the script wrote them, and the exit
        // status 3 is reported by exitCode().
        QCOMPARE(runner.outputs(), QStringLiteral("out1\nerr1\nout2\nerr2\n"));
        QCOMPARE(runner.exitCode(), 3);
    }

    void runnerStop_data() {
        QTest::addColumn<QString>("script");
        // exec replaces the shell with sleep, so the process id belongs to the sleeping program;
        // in the second row an ignored signal stays ignored across exec.
        QTest::newRow("ends on SIGTERM") << QStringLiteral("echo ready; exec sleep 30");
        QTest::newRow("ignores SIGTERM: killed after the grace")
            << QStringLiteral("trap '' TERM; echo ready; exec sleep 30");
    }
    void runnerStop() {
        QFETCH(QString, script);
        ProcessRunner runner;
        RunnerLog log(runner);
        QVERIFY(runner.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}));
        // Waiting for "ready" ensures the trap is in place before stop(), so the second row really
        // tests the escalation.
        QTRY_VERIFY(runner.outputs().contains(QStringLiteral("ready")));
        const qint64 pid = runner.processId();
        QVERIFY(pid > 0);
        QElapsedTimer clock;
        clock.start();
        runner.stop();
        // isActive() turns false at once, before finished is delivered.
        QVERIFY(!runner.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(log.over(), 10000);
        // sleep 30 would take 30 s; ending within 8 s shows the runner ends both rows itself, the
        // second one by killing.
        QVERIFY(clock.elapsed() < 8000);
        QVERIFY(!ProcessProbe::Running(pid));
        QCOMPARE(log.events.count(QStringLiteral("over")), 1);
        // A stopped run does not end with the empty chunk of a run that ended by itself.
        QCOMPARE(log.chunks.last(), QStringLiteral("ready\n"));
        // A stopped run reports exit code -1 and clears the process id.
        QCOMPARE(runner.exitCode(), -1);
        QCOMPARE(runner.processId(), 0);
        // Nothing runs any more: stopping again changes nothing.
        runner.stop();
        // The 100 ms wait lets any stray second finished arrive before counting.
        QTest::qWait(100);
        QCOMPARE(log.events.count(QStringLiteral("over")), 1);
    }

    void runnerStoppedWhileLaunching() {
        ProcessRunner runner;
        RunnerLog log(runner);
        QVERIFY(runner.start(QStringLiteral("sleep"), {QStringLiteral("30")}));
        const qint64 pid = runner.processId();
        QVERIFY(pid > 0);
        // stop() comes right after start() returns; the log must hold only "over", with no output
        // or failure.
        runner.stop();
        QTRY_VERIFY_WITH_TIMEOUT(log.over(), 10000);
        // The launch that completed after the stop does not make the runner active again.
        QVERIFY(!runner.isActive());
        QCOMPARE(log.events, QStringList{QStringLiteral("over")});
        // Polled, since reaping may come after finished.
        QTRY_VERIFY(reaped(pid));
    }

    // Runs the same two rows as runnerStop.
    void runnerGoneLeavesNoChild_data() { runnerStop_data(); }
    void runnerGoneLeavesNoChild() {
        QFETCH(QString, script);
        auto runner = std::make_unique<ProcessRunner>();
        RunnerLog log(*runner);
        QVERIFY(runner->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}));
        QTRY_VERIFY(runner->outputs().contains(QStringLiteral("ready")));
        const qint64 pid = runner->processId();
        QElapsedTimer clock;
        clock.start();
        // Destroys the runner while its child still runs, including the row whose child ignores
        // SIGTERM.
        runner.reset();
        // The runner did not wait for its child.
        QVERIFY(clock.elapsed() < 1000);
        // The child ends and is reaped: no orphan, no zombie.
        QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), 10000);
    }

    void runnerCannotStart_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("message");
        // A missing file and an existing file that cannot be run give the same message; an empty
        // program gives another.
        QTest::newRow("missing program") << QStringLiteral("/nonexistent/avformat.dll")
                                         << QStringLiteral("File or command not found");
        QTest::newRow("not runnable")
            << QStringLiteral("/etc/hostname") << QStringLiteral("File or command not found");
        QTest::newRow("empty command") << QString() << QStringLiteral("Command Line empty");
    }
    void runnerCannotStart() {
        QFETCH(QString, program);
        QFETCH(QString, message);
        ProcessRunner runner;
        RunnerLog log(runner);
        // start() still returns true: the failure is reported only through signals, after it
        // returns.
        QVERIFY(runner.start(program));
        QVERIFY(log.events.isEmpty());
        // The run ends, so that the owner can release what it holds.
        QTRY_VERIFY(log.over());
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("failed:") + message, QStringLiteral("over")}));
        QVERIFY(!runner.started());
        QVERIFY(!runner.isRunning());
        QCOMPARE(runner.exitCode(), -1);
        // The runner can be used again.
        QVERIFY(runner.start(QStringLiteral("echo"), {QStringLiteral("again")}));
        // The count is 2 because the log still holds the failed run's events.
        QTRY_COMPARE(log.events.count(QStringLiteral("over")), 2);
        QCOMPARE(runner.outputs(), QStringLiteral("again\n"));
    }

    void runnerReportsPipeFailure() {
        // With no descriptor left, no pipe can be made.
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        // open returns the lowest free descriptor; with the soft limit set to that number no new
        // descriptor can be made. For example, with 0 to 9 in use open gives 10, and a limit of 10
        // makes the next pipe fail with EMFILE.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        // The runner, log and command are set up while descriptors are still available.
        ProcessRunner runner;
        RunnerLog log(runner);
        runner.setCommand(QStringLiteral("true"), {});
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFree);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);
        runner.start();
        // The limit is restored right after start() returns, so the test relies on start() making
        // its pipe before returning; the event loop then needs descriptors again.
        setrlimit(RLIMIT_NOFILE, &saved);
        QTRY_VERIFY(log.over());
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("failed:CreatePipe failed. Error: %1").arg(EMFILE),
                              QStringLiteral("over")}));
        QVERIFY(!runner.started());
    }

    void runnerRefusesASecondRunOfItsOwn() {
        ProcessRunner runner;
        ProcessRunner other;
        RunnerLog log(runner);
        RunnerLog otherLog(other);
        QVERIFY(runner.start(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"), QStringLiteral("echo a; sleep 0.3; echo b")}));
        // A second start on a running runner returns false and adds no second "over".
        QVERIFY(!runner.start(QStringLiteral("true")));
        // Another runner may run meanwhile.
        QVERIFY(other.start(QStringLiteral("echo"), {QStringLiteral("in")}));
        QTRY_VERIFY(log.over() && otherLog.over());
        QCOMPARE(other.outputs(), QStringLiteral("in\n"));
        QCOMPARE(runner.outputs(), QStringLiteral("a\nb\n"));
        QCOMPARE(log.events.count(QStringLiteral("over")), 1);
        // An argument containing spaces is wrapped in double quotes in commandLine().
        QCOMPARE(runner.commandLine(), QStringLiteral("/bin/sh -c \"echo a; sleep 0.3; echo b\""));
    }
};

QTEST_GUILESS_MAIN(tst_ProcessRunner)
#include "tst_processrunner.moc"
