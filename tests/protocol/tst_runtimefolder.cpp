// Where the application, the capture hook and the programs that stand alone look for the
// runtime folder: one spelling of one place, whatever the environment's spelling.
#include "protocol/RuntimeFolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Each row sets XDG_RUNTIME_DIR and TMPDIR, then checks the single folder RuntimeFolder::location
// picks: the runtime folder when it is usable, otherwise a per-user folder under the temporary
// folder, and /tmp when neither is usable.
class tst_RuntimeFolder : public QObject {
    Q_OBJECT
private slots:
    void location_data() {
        // "<dir>" stands for a folder that exists; "" leaves the variable unset.
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("temp");
        QTest::addColumn<QString>("expected");
        QTest::newRow("runtime folder") << "<dir>"
                                        << ""
                                        << "<dir>/tessaly";
        // The runtime value passes through "sub", which the test creates, and must still come out
        // as "<dir>/tessaly" with no doubled or trailing slash.
        QTest::newRow("runtime folder, odd spelling") << "<dir>//./sub/../"
                                                      << ""
                                                      << "<dir>/tessaly";
        // The temporary folder's trailing slash must not give "<dir>//tessaly-<uid>".
        QTest::newRow("missing runtime folder") << "<dir>/missing"
                                                << "<dir>/"
                                                << "<dir>/tessaly-<uid>";
        // A relative folder would mean another place for every working folder.
        QTest::newRow("relative runtime folder") << "run"
                                                 << "<dir>"
                                                 << "<dir>/tessaly-<uid>";
        // A relative TMPDIR is passed over just like a relative runtime folder, so the result
        // falls back to /tmp.
        QTest::newRow("relative temporary folder") << ""
                                                   << "tmp"
                                                   << "/tmp/tessaly-<uid>";
        QTest::newRow("no variables") << ""
                                      << ""
                                      << "/tmp/tessaly-<uid>";
    }

    void location() {
        QFETCH(QString, runtime);
        QFETCH(QString, temp);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // "sub" has to exist for the odd-spelling row, whose value goes through "sub/..".
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const auto fill = [&dir](QString text) {
            return text.replace(QStringLiteral("<dir>"), dir.path())
                .replace(QStringLiteral("<uid>"), QString::number(::getuid()));
        };
        const QByteArray keptRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray keptTemp = qgetenv("TMPDIR");
        // The guard puts both variables back even when QCOMPARE returns early, so one row's
        // setting does not leak into the next.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", keptRuntime);
            qputenv("TMPDIR", keptTemp);
        });
        for (const auto& [name, value] :
             {std::pair{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", temp}}) {
            // An empty cell removes the variable entirely, so location sees it absent rather than
            // set to nothing.
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, QFile::encodeName(fill(value)));
        }
        QCOMPARE(QString::fromStdString(RuntimeFolder::location()), fill(expected));
    }
};

QTEST_GUILESS_MAIN(tst_RuntimeFolder)
#include "tst_runtimefolder.moc"
