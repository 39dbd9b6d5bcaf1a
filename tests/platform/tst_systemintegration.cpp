// ctest: serial
#include "platform/Application.h"
#include "platform/SystemIntegration.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared by hand for posix_spawn below, which hands the test's own environment to the spawned
// child.
extern char** environ;

using SystemIntegration::DllCallResult;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class EnvOverride {
public:
    // Records the old value only when the variable is set, so the destructor can tell unset apart
    // from empty; nullopt unsets the variable for the scope.
    EnvOverride(const char* name, const std::optional<QString>& value) : m_name(name) {
        if (qEnvironmentVariableIsSet(name))
            m_old = qEnvironmentVariable(name);
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    // Restores the earlier value, or unsets the variable if it was unset before.
    ~EnvOverride() {
        if (m_old)
            qputenv(m_name, QFile::encodeName(*m_old));
        else
            qunsetenv(m_name);
    }
    // Copying is disabled so that exactly one object restores a given variable; a copy would
    // restore it a second time.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the object; every use here
    // passes a string literal.
    const char* m_name;
    // An empty optional means the variable was unset when the object was made.
    std::optional<QString> m_old;
};

// Undoes a desktop entry's Exec= escaping for a single argument: string escapes first,
// then field-code percents, then the quoting.
QString DecodeExecArgument(const QString& value) {
    // The first pass undoes backslash escapes; an unknown escape keeps its character, so a doubled
    // backslash gives one, and a final lone backslash stays.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            text += next == u'n'   ? QChar(u'\n')
                    : next == u't' ? QChar(u'\t')
                    : next == u'r' ? QChar(u'\r')
                    : next == u's' ? QChar(u' ')
                                   : next;
        } else {
            text += value[i];
        }
    }
    // Doubled percents are undone only after the escapes.
    text.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // Unquoted text needs no further decoding.
    if (text.size() < 2 || !text.startsWith(u'"') || !text.endsWith(u'"'))
        return text;
    QString argument;
    // Inside the quotes a backslash drops out and keeps the next character, unless it stands just
    // before the closing quote. In the dollar row the backslash pair before $ shrinks to one in
    // the first pass and vanishes here, leaving a bare $.
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == u'\\' && i + 2 < text.size())
            ++i;
        argument += text[i];
    }
    return argument;
}

// An unreadable file and an empty file both yield an empty string.
QString ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The state letter in /proc/<pid>/stat follows the last ')' and a space; searching from the last
// ')' copes with a command name that itself contains ')'. For "12 (sleep) S ..." it returns 'S',
// and 0 when the file is gone or too short.
char StateOf(qint64 pid) {
    const QString stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(u')');
    return close < 0 || close + 2 >= stat.size() ? 0 : stat[close + 2].toLatin1();
}

// lstat reports a link itself rather than its target; 0 stands for a failed call.
mode_t ModeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

} // namespace

// Fixture sleepers live for the whole test case and are read by several tests, while m_children
// holds the processes one test function starts, stopped by cleanup after each.
class TestSystemIntegration : public QObject {
    Q_OBJECT

private:
    // Holds the renamed copies of sleep and is removed together with the test object.
    QTemporaryDir m_bin;
    std::vector<std::unique_ptr<QProcess>> m_fixture;
    std::vector<std::unique_ptr<QProcess>> m_children;

    // A copy of sleep under the given image name.
    QString sleeper(const QString& name) {
        const QString path = m_bin.filePath(name);
        // The copy is made once per name, so several processes can share one image, as the twin
        // test needs.
        if (!QFileInfo::exists(path))
            QFile::copy(QStringLiteral("/bin/sleep"), path);
        return path;
    }

    // Starts the copy with a 60-second argument and hands ownership to the given vector; on a
    // failed start the process is destroyed and null returned. The pointer stays valid until that
    // vector is cleared.
    QProcess* startSleeper(std::vector<std::unique_ptr<QProcess>>& into, const QString& name) {
        auto process = std::make_unique<QProcess>();
        process->start(sleeper(name), {QStringLiteral("60")});
        if (!process->waitForStarted())
            return nullptr;
        into.push_back(std::move(process));
        return into.back().get();
    }

    // Kills each process still running and waits for it so none outlives its test, then destroys
    // the QProcess objects.
    static void stopAll(std::vector<std::unique_ptr<QProcess>>& processes) {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        processes.clear();
    }

private slots:
    // The six images differ mostly in extension and are started once, because the isProcessRunning
    // rows only read the process list.
    void initTestCase() {
        QVERIFY(m_bin.isValid());
        for (const char* name : {"tsi-codec.dll", "tsi-notepad.exe", "tsi-wordpad", "tsi-tool.com",
                                 "tsi-hook.wxe", "tsi-doc.txt"})
            QVERIFY(startSleeper(m_fixture, QString::fromLatin1(name)));
    }

    void cleanup() { stopAll(m_children); }

    void cleanupTestCase() { stopAll(m_fixture); }

    // The rows show the match ignores case and takes the whole name, and that addExtension appends
    // .exe to names not already ending in .dll, .exe, .com or .wxe, so tsi-wordpad extended
    // becomes tsi-wordpad.exe and matches nothing.
    void isProcessRunning_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("addExtension");
        QTest::addColumn<bool>("expected");

        QTest::newRow("upper case finds a lower-case image") << "TSI-CODEC.DLL" << false << true;
        QTest::newRow(".dll is not extended") << "tsi-codec.dll" << true << true;
        QTest::newRow("bare name gets .exe") << "tsi-notepad" << true << true;
        QTest::newRow("bare name taken as is") << "tsi-notepad" << false << false;
        QTest::newRow("mixed-case .exe name") << "Tsi-Notepad.EXE" << true << true;
        QTest::newRow("image without extension, extended") << "tsi-wordpad" << true << false;
        QTest::newRow("image without extension, as is") << "tsi-wordpad" << false << true;
        QTest::newRow(".com is not extended") << "tsi-tool.com" << true << true;
        QTest::newRow(".wxe is not extended") << "TSI-HOOK.WXE" << true << true;
        QTest::newRow("other extension is extended") << "tsi-doc.txt" << true << false;
        QTest::newRow("other extension as is") << "tsi-doc.txt" << false << true;
        // A prefix of a running image does not count.
        QTest::newRow("prefix of an image") << "tsi-note" << false << false;
        QTest::newRow("empty name") << "" << false << false;
    }

    void isProcessRunning() {
        QFETCH(QString, name);
        QFETCH(bool, addExtension);
        QFETCH(bool, expected);
        QCOMPARE(SystemIntegration::isProcessRunning(name, addExtension), expected);
    }

    void processImageName() {
        // The fixture's first entry is the tsi-codec.dll copy, started first in initTestCase.
        QCOMPARE(SystemIntegration::processImageName(m_fixture.front()->processId()),
                 QStringLiteral("tsi-codec.dll"));
        // Deleting the executable of a running process leaves its name as it was.
        QProcess* child = startSleeper(m_children, QStringLiteral("tsi-deleted"));
        QVERIFY(child);
        QVERIFY(QFile::remove(m_bin.filePath(QStringLiteral("tsi-deleted"))));
        QCOMPARE(SystemIntegration::processImageName(child->processId()),
                 QStringLiteral("tsi-deleted"));
        QVERIFY(SystemIntegration::isProcessRunning(QStringLiteral("tsi-deleted"), false));
    }

    // The unload's case: found whatever the case, ended only under its exact name, and no longer
    // running once ended even while its parent has not yet collected it.
    void killAvformat() {
        const QString name = QStringLiteral("avformat.dll");
        // A name-based kill would hit any process of this name, so the test steps aside when one
        // already runs.
        if (SystemIntegration::isProcessRunning(name, false))
            QSKIP("another avformat.dll runs on this machine");
        // posix_spawn instead of QProcess leaves the child unreaped until the test's own waitpid,
        // which lets the zombie state be observed.
        const QByteArray path = QFile::encodeName(sleeper(name));
        char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("60"), nullptr};
        pid_t pid = 0;
        QCOMPARE(::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ), 0);
        // If a check fails early the guard kills and reaps the child; it is dismissed once the
        // test has reaped the child itself.
        auto reap = qScopeGuard([pid] {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        });
        // Polls until the process list shows the spawned image under the expected name.
        QTRY_COMPARE(SystemIntegration::processImageName(pid), name);

        QVERIFY(SystemIntegration::isProcessRunning(QStringLiteral("AVFORMAT.DLL"), false));
        // With addExtension the .dll suffix keeps the name unchanged, so it is still found.
        QVERIFY(SystemIntegration::isProcessRunning(QStringLiteral("AVFORMAT.DLL"), true));
        // Finding ignores case but ending does not: the upper-case name ends nothing and returns
        // false, as does an unknown name.
        QVERIFY(!SystemIntegration::killProcessByName(QStringLiteral("AVFORMAT.DLL")));
        QVERIFY(!SystemIntegration::killProcessByName(QStringLiteral("tsi-nobody")));
        // Signal 0 only probes existence, showing the child survived both failed calls.
        QCOMPARE(::kill(pid, 0), 0);
        QVERIFY(StateOf(pid) != 'Z');

        QVERIFY(SystemIntegration::killProcessByName(name));
        // Checked at once without polling, so the kill returned only after the process had ended;
        // the zombie stays until waitpid.
        QCOMPARE(StateOf(pid), 'Z'); // not yet collected
        // A zombie counts as not running, and a second kill finds nothing to end.
        QVERIFY(!SystemIntegration::isProcessRunning(name, false));
        QVERIFY(!SystemIntegration::killProcessByName(name));

        int status = 0;
        // The wait status shows the process died from SIGTERM, since it did not ignore the first
        // signal.
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGTERM);
        reap.dismiss();
    }

    void killLoopEndsEveryProcessOfTheName() {
        const QString name = QStringLiteral("tsi-twin");
        QProcess* first = startSleeper(m_children, name);
        QProcess* second = startSleeper(m_children, name);
        QVERIFY(first && second);
        // Each call ends one process and returns true; the cap of ten stops the loop should a call
        // never return false.
        int ended = 0;
        while (ended < 10 && SystemIntegration::killProcessByName(name))
            ++ended;
        // Two processes share the name, so the third call returns false.
        QCOMPARE(ended, 2);
        QVERIFY(first->waitForFinished());
        QVERIFY(second->waitForFinished());
        // Death by signal shows up as a crash exit.
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);
        QCOMPARE(second->exitStatus(), QProcess::CrashExit);
    }

    // A process that ignores SIGTERM is killed after the grace.
    void killEscalatesWhenTermIsIgnored() {
        const QString image = sleeper(QStringLiteral("tsi-stubborn"));
        auto* process = new QProcess;
        m_children.emplace_back(process);
        // The shell ignores TERM and then execs the sleeper, whose path arrives as $0; an ignored
        // signal stays ignored across exec, so the sleeper keeps ignoring SIGTERM.
        process->start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec \"$0\" 60"), image});
        QVERIFY(process->waitForStarted());
        // Waits until the exec has replaced the shell, before which the process carries the
        // shell's name.
        QTRY_VERIFY(SystemIntegration::isProcessRunning(QStringLiteral("tsi-stubborn"), false));

        QElapsedTimer timer;
        timer.start();
        QVERIFY(SystemIntegration::killProcessByName(QStringLiteral("tsi-stubborn")));
        // At least 900 ms pass before the call returns, showing it waited after SIGTERM before
        // escalating.
        QVERIFY(timer.elapsed() >= 900);
        QVERIFY(process->waitForFinished());
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        // The row expects SIGKILL as the reported signal, the escalation step.
        QCOMPARE(process->exitCode(), SIGKILL);
    }

    // Expected values are C++ literals, so each backslash in the real output is written twice. A
    // plain path stays as is with only % doubled, while a blank, quote, $, backtick, backslash,
    // newline or shell character quotes the whole path. Inside the quotes $, quote, backtick and
    // backslash get a backslash that is itself escaped once more, and a newline is written as \n.
    void desktopExecArgument_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain path") << "/opt/tessaly/tessaly"
                                    << "/opt/tessaly/tessaly";
        QTest::newRow("blank") << "/opt/My Apps/tessaly"
                               << "\"/opt/My Apps/tessaly\"";
        QTest::newRow("percent") << "/opt/100%/tessaly"
                                 << "/opt/100%%/tessaly";
        QTest::newRow("dollar") << "/opt/a$b/tessaly"
                                << "\"/opt/a\\\\$b/tessaly\"";
        QTest::newRow("backslash") << "/opt/a\\b/tessaly"
                                   << "\"/opt/a\\\\\\\\b/tessaly\"";
        QTest::newRow("quotes") << "/opt/it's \"x\"/t"
                                << "\"/opt/it's \\\\\"x\\\\\"/t\"";
        QTest::newRow("backtick and percent") << "/opt/`a` 5%/t"
                                              << "\"/opt/\\\\`a\\\\` 5%%/t\"";
        QTest::newRow("newline") << "/opt/a\nb/t"
                                 << "\"/opt/a\\nb/t\"";
        QTest::newRow("shell characters") << "/opt/a;b|c&d(e)/t"
                                          << "\"/opt/a;b|c&d(e)/t\"";
    }

    void desktopExecArgument() {
        QFETCH(QString, program);
        QFETCH(QString, expected);
        const QString argument = SystemIntegration::desktopExecArgument(program);
        QCOMPARE(argument, expected);
        // Decoding the result must give back the exact program path, so each row checks the round
        // trip and not only the text.
        QCOMPARE(DecodeExecArgument(argument), program);
    }

    void autoStart() {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        // Points the configuration base at a folder that does not exist yet, so the user's own
        // autostart folder stays untouched and setAutoStart has to create cfg/autostart itself.
        EnvOverride xdg("XDG_CONFIG_HOME", config.filePath(QStringLiteral("cfg")));
        const QString program = QCoreApplication::applicationFilePath();
        // The entry is named after the running executable's complete base name.
        const QString entry =
            config.filePath(QStringLiteral("cfg/autostart/") +
                            QFileInfo(program).completeBaseName() + QStringLiteral(".desktop"));
        QCOMPARE(SystemIntegration::autoStartEntryPath(), entry);

        SystemIntegration::setAutoStart(true);
        // The second enable rewrites the entry rather than adding to it, which the single Exec=
        // line confirms.
        SystemIntegration::setAutoStart(true);
        const QStringList lines = ReadAll(entry).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY(lines.contains(QStringLiteral("Name=Tessaly")));
        QVERIFY(lines.contains(QStringLiteral("X-GNOME-Autostart-enabled=true")));
        const QStringList exec = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
        QCOMPARE(exec.size(), 1);
        // mid(5) drops the "Exec=" key.
        QCOMPARE(DecodeExecArgument(exec.first().mid(5)), program);
        // Only the entry is left in the folder: no temporary file remains.
        QCOMPARE(QDir(QFileInfo(entry).path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

        SystemIntegration::setAutoStart(false);
        QVERIFY(!QFileInfo::exists(entry));
        // Disabling again with no entry present changes nothing, and the autostart folder is kept.
        SystemIntegration::setAutoStart(false);
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(QFileInfo(QFileInfo(entry).path()).isDir());
    }

    void autoStartEntryPathDefaults() {
        QTemporaryDir home;
        // HOME is redirected so the fallback path can be predicted: unset or relative
        // XDG_CONFIG_HOME both lead to $HOME/.config.
        EnvOverride homeVar("HOME", home.path());
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        const QString expected =
            home.path() + QStringLiteral("/.config/autostart/") + name + QStringLiteral(".desktop");
        {
            EnvOverride xdg("XDG_CONFIG_HOME", std::nullopt);
            QCOMPARE(SystemIntegration::autoStartEntryPath(), expected);
        }
        {
            // A relative value is not a valid base folder.
            EnvOverride xdg("XDG_CONFIG_HOME", QStringLiteral("relative/config"));
            QCOMPARE(SystemIntegration::autoStartEntryPath(), expected);
        }
    }

    void callDllFunctionFailures_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("critical");

        // On each failure the value is 0; critical is set for a library or function that cannot be
        // found and clear for a bad argument.
        const QString libc = QStringLiteral("libc.so.6");
        const bool critical = true;
        const bool none = false;
        QTest::newRow("missing library")
            << "libtessaly-missing.so.9"
            << "abs" << QVariantList{1} << "DLL not Found." << critical;
        QTest::newRow("missing function") << libc << "tessaly_no_such_function" << QVariantList{}
                                          << "Function not found in libc.so.6" << critical;
        // Non-numeric text, empty text, a null QVariant and a QPoint are type mismatches, and one
        // bad argument fails the call even after a good one.
        QTest::newRow("text") << libc << "abs" << QVariantList{QStringLiteral("abc")}
                              << "Type mismatchPass only Longs!" << none;
        QTest::newRow("empty text")
            << libc << "abs" << QVariantList{QString()} << "Type mismatchPass only Longs!" << none;
        QTest::newRow("no value") << libc << "abs" << QVariantList{QVariant()}
                                  << "Type mismatchPass only Longs!" << none;
        QTest::newRow("point") << libc << "abs" << QVariantList{1, QPoint(1, 2)}
                               << "Type mismatchPass only Longs!" << none;
        // Values outside the signed 32-bit range overflow: 2^40, 3000000000, one below the lowest
        // int32, 1e10, and NaN, which has no integer value.
        QTest::newRow("64-bit value")
            << libc << "abs" << QVariantList{qint64(1) << 40} << "OverflowPass only Longs!" << none;
        QTest::newRow("unsigned above int32")
            << libc << "abs" << QVariantList{3000000000u} << "OverflowPass only Longs!" << none;
        QTest::newRow("just below int32") << libc << "abs" << QVariantList{qint64(-2147483649LL)}
                                          << "OverflowPass only Longs!" << none;
        QTest::newRow("large double")
            << libc << "abs" << QVariantList{1e10} << "OverflowPass only Longs!" << none;
        QTest::newRow("not a number")
            << libc << "abs" << QVariantList{std::nan("")} << "OverflowPass only Longs!" << none;
    }

    void callDllFunctionFailures() {
        QFETCH(QString, library);
        QFETCH(QString, function);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, message);
        QFETCH(bool, critical);

        const DllCallResult result =
            SystemIntegration::callDllFunction(library, function, arguments);
        QCOMPARE(result.value, 0);
        QCOMPARE(result.error, message);
        QCOMPARE(result.critical, critical);
    }

    // A bad argument anywhere in the list stops the call before it happens.
    void callDllFunctionChecksEveryArgumentFirst() {
        // umask serves as a visible side effect: set to 022 first, a call that went through would
        // have made it 0777, so getting 022 back on restore proves the call never ran; the restore
        // also puts the test's mask back.
        const mode_t before = ::umask(022);
        const DllCallResult result = SystemIntegration::callDllFunction(
            QStringLiteral("libc.so.6"), QStringLiteral("umask"), {0777, QStringLiteral("x")});
        QCOMPARE(result.value, 0);
        QCOMPARE(result.error, QStringLiteral("Type mismatchPass only Longs!"));
        QCOMPARE(::umask(before), mode_t(022));
    }

    void callDllFunction_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<int>("expected");

        const QString libc = QStringLiteral("libc.so.6");
        // The library path comes from a build-time macro naming the application folder.
        const QString core = QStringLiteral(TESSALY_APP_DIR "/Core.dll");
        QTest::newRow("no argument") << libc << "getpid" << QVariantList{} << int(::getpid());
        QTest::newRow("one argument") << libc << "abs" << QVariantList{-42} << 42;
        QTest::newRow("lowest int32") << libc << "abs" << QVariantList{-2147483647} << 2147483647;
        // Numeric text is trimmed and parsed, so " -7 " passes -7.
        QTest::newRow("numeric text") << libc << "abs" << QVariantList{QStringLiteral(" -7 ")} << 7;
        // Doubles round half to even: -2.5 becomes -2 and 3.5 becomes 4 before abs.
        QTest::newRow("half rounds to even") << libc << "abs" << QVariantList{-2.5} << 2;
        QTest::newRow("other half rounds to even") << libc << "abs" << QVariantList{3.5} << 4;
        QTest::newRow("64-bit in range") << libc << "abs" << QVariantList{qint64(-9)} << 9;
        // kill(getpid(), 0) returns 0 in this order; swapped, the pid would be read as the signal
        // number and the call would fail.
        QTest::newRow("arguments in order")
            << libc << "kill" << QVariantList{int(::getpid()), 0} << 0;
        // Calls with two to eight arguments pass -7 first, and abs ignores the rest, so each
        // returns 7.
        for (int count = 2; count <= 8; ++count) {
            QVariantList arguments{-7};
            for (int i = 1; i < count; ++i)
                arguments << 1000 + i;
            QTest::addRow("%d arguments", count) << libc << "abs" << arguments << 7;
        }
        QTest::newRow("hook end") << core << "EndHook" << QVariantList{} << 0;
    }

    void callDllFunction() {
        QFETCH(QString, library);
        QFETCH(QString, function);
        QFETCH(QVariantList, arguments);
        QFETCH(int, expected);
        const DllCallResult result =
            SystemIntegration::callDllFunction(library, function, arguments);
        QCOMPARE(result.value, expected);
        QCOMPARE(result.error, QString());
    }

    void notWindows() {
        // Here the version name is empty and setting a text message is not allowed.
        QCOMPARE(SystemIntegration::getWindowsVersionName(), QString());
        QVERIFY(!SystemIntegration::allowSetTextMessage());
    }

    // A path that does not exist reports about the same free space as the temporary folder above
    // it, within 0.01 GB, and the lookup creates nothing; an empty path gives 0.
    void diskFree() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const double here = SystemIntegration::getDiskFreeGB(dir.path());
        QVERIFY(here > 0);
        const double missing =
            SystemIntegration::getDiskFreeGB(dir.filePath(QStringLiteral("missing/deeper")));
        QVERIFY(qAbs(missing - here) < 0.01);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
        QCOMPARE(SystemIntegration::getDiskFreeGB(QString()), 0.0);
    }

    void fileNameOf_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // fileNameOf keeps what follows the last '/', so a path ending in '/' gives an empty name.
        QTest::newRow("full path") << "/home/u/Videos/b.flv"
                                   << "b.flv";
        QTest::newRow("name only") << "b.flv"
                                   << "b.flv";
        QTest::newRow("root file") << "/b.flv"
                                   << "b.flv";
        QTest::newRow("folder") << "/home/u/Videos/"
                                << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank in name") << "/tmp/my clip.mp4"
                                       << "my clip.mp4";
    }

    void fileNameOf() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(SystemIntegration::fileNameOf(path), expected);
    }

    void runtimeFolderFromEnvironment() {
        QTemporaryDir run;
        QVERIFY(run.isValid());
        // A trailing '/' on XDG_RUNTIME_DIR does not double the separator in the result.
        EnvOverride xdg("XDG_RUNTIME_DIR", run.path() + QStringLiteral("/"));
        QCOMPARE(SystemIntegration::runtimeFolder(), run.path() + QStringLiteral("/tessaly"));
        // Masking with 07777 keeps the setuid, setgid and sticky bits in the comparison, so the
        // folder must be exactly 0700.
        QCOMPARE(ModeOf(run.path() + QStringLiteral("/tessaly")) & 07777, mode_t(0700));
    }

    void runtimeFolderInTemp_data() {
        // What already lies at the usual place when the folder is asked for.
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << ""
                                 << "";
        QTest::newRow("our open folder") << "open folder"
                                         << "";
        QTest::newRow("a link") << "link"
                                << "is not a folder";
        QTest::newRow("a file") << "file"
                                << "is not a folder";
        QTest::newRow("someone else's folder") << "foreign folder"
                                               << "belongs to another user";
    }

    // Each row prepares the per-uid place under TMPDIR, then points XDG_RUNTIME_DIR at a missing
    // folder to force that fallback.
    void runtimeFolderInTemp() {
        QFETCH(QString, existing);
        QFETCH(QString, error);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString place =
            temp.path() + QStringLiteral("/tessaly-") + QString::number(::getuid());
        const QByteArray encoded = QFile::encodeName(place);
        if (existing == u"open folder") {
            // mkdir's mode is cut by umask, so chmod opens the folder to all; the 0700 expected
            // afterwards shows an own open folder gets tightened.
            QCOMPARE(::mkdir(encoded.constData(), 0777), 0);
            QCOMPARE(::chmod(encoded.constData(), 0777), 0);
        } else if (existing == u"link") {
            QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("elsewhere")));
            // A link is refused even though it points at a real folder.
            QVERIFY(QFile::link(temp.filePath(QStringLiteral("elsewhere")), place));
        } else if (existing == u"file") {
            QFile file(place);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (existing == u"foreign folder") {
            QCOMPARE(::mkdir(encoded.constData(), 0700), 0);
            // Without the right to change owner the row cannot be set up and is skipped.
            if (::chown(encoded.constData(), 65534, 65534) != 0)
                QSKIP("handing a folder to another user needs root");
        }

        EnvOverride xdg("XDG_RUNTIME_DIR", temp.filePath(QStringLiteral("missing")));
        EnvOverride tmp("TMPDIR", temp.path());
        const QString folder = SystemIntegration::runtimeFolder();
        if (!error.isEmpty()) {
            // Never a silent move to another folder.
            QVERIFY(folder.isEmpty());
            // The message names both the problem and the place, and QVERIFY2 prints it when the
            // check fails.
            QVERIFY2(SystemIntegration::runtimeFolderError().contains(error),
                     qPrintable(SystemIntegration::runtimeFolderError()));
            QVERIFY(SystemIntegration::runtimeFolderError().contains(place));
            // Nothing was added or removed: only the place stays, plus the link's target folder in
            // the link row.
            QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
                     existing == u"link" ? 2 : 1);
            return;
        }
        // On success the place itself is returned as a real folder of mode 0700, with no error
        // recorded.
        QCOMPARE(folder, place);
        const mode_t mode = ModeOf(folder);
        QVERIFY(S_ISDIR(mode));
        QCOMPARE(mode & 07777, mode_t(0700));
        QVERIFY(SystemIntegration::runtimeFolderError().isEmpty());
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestSystemIntegration)
#include "tst_systemintegration.moc"
