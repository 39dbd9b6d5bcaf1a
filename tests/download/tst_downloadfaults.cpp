// Download engine faults that cost the user data or hid a broken transfer: a file the user chose
// to overwrite must survive a download that does not complete, and a body without a length of
// its own that ends short of the size the offer was probed with is not a finished download.
#include "download/HttpEngine.h"
#include "platform/Application.h"
#include "support/DownloadRecorder.h"
#include "support/TestHttpServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Framing = TestHttpServer::Framing;
using Event = DownloadRecorder::Event;

// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// m_app is made the application folder once, and RTMP rows write their script into it. m_dir is
// replaced for each row.
class TestDownloadFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void existingFileSurvivesAnUnfinishedDownload_data();
    void existingFileSurvivesAnUnfinishedDownload();
    void bodyWithoutLengthAgainstExpectedSize_data();
    void bodyWithoutLengthAgainstExpectedSize();

private:
    QStringList folderEntries() const {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_app;
    TestHttpServer m_server;
};

void TestDownloadFaults::initTestCase() {
    { HttpEngine first; }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_server.listen());
    QVERIFY(m_app.isValid());
    Application::setFolder(m_app.path() + '/');
}

void TestDownloadFaults::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDownloadFaults::existingFileSurvivesAnUnfinishedDownload_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("end");

    // A source starting with "/" is a path on the test server; anything else is the script of a
    // stand-in for rtmp.dll (arguments: -r URL -y PLAYPATH -o PART).
    QTest::newRow("http, not found") << "/missing.bin" << false << int(Event::Error);
    // /cut.bin announces 300000 bytes and stops after 120000.
    QTest::newRow("http, cut short of its length") << "/cut.bin" << false << int(Event::Error);
    // 2 MiB in 16 KiB chunks 20 ms apart runs about 2.6 s, so the cancel comes well before the
    // end.
    QTest::newRow("http, cancelled") << "/slow.bin" << true << int(Event::Cancelled);
    // The script writes 7 bytes and reports 0.007 kB, then exits 1 without "Download Complete".
    QTest::newRow("rtmp, ended without completion")
        << "printf 'partial' > \"$6\"; printf '\\r0.007 kB / 1 sec\\n'; exit 1" << false
        << int(Event::Error);
    QTest::newRow("rtmp, cancelled")
        << "printf 'partial' > \"$6\"; printf '\\r0.007 kB / 1 sec'; exec sleep 30" << true
        << int(Event::Cancelled);
}

void TestDownloadFaults::existingFileSurvivesAnUnfinishedDownload() {
    QFETCH(QString, source);
    QFETCH(bool, cancel);
    QFETCH(int, end);

    TestHttpServer::Response cut;
    cut.generatedSize = 300000;
    cut.cutAfter = 120000;
    cut.chunkSize = 10000;
    m_server.setRoute("/cut.bin", cut);
    TestHttpServer::Response slow;
    slow.generatedSize = 2 * 1024 * 1024;
    slow.chunkSize = 16 * 1024;
    slow.chunkDelayMs = 20;
    m_server.setRoute("/slow.bin", slow);

    // A source not starting with "/" is a script, so the row runs over RTMP.
    const bool rtmp = !source.startsWith('/');
    if (rtmp) {
        QFile script(m_app.filePath("rtmp.dll"));
        // Truncate keeps a longer script from an earlier row from leaving a tail after this one.
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n" + source.toUtf8() + '\n');
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }

    // The user's own file, which the download was told to overwrite.
    const QString target = m_dir->filePath("video.flv");
    // 18 bytes, which differ from anything a download would write.
    const QByteArray original = "the user's 18 byte";
    // A date 30 days back makes any rewrite show as a new modification time, even one with the
    // same bytes.
    const QDateTime modified = QDateTime::currentDateTime().addDays(-30);
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(original);
        file.close();
        // The file is reopened because setFileTime acts on an open file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // The comparison uses the time read back, so the file system's time resolution does not
    // matter.
    const QDateTime before = QFileInfo(target).lastModified();

    HttpEngine downloader;
    DownloadRecorder recorder(downloader);
    if (cancel) {
        recorder.onProgress = [&](qint64 bytes) {
            // Checking ended() stops a second cancel from a report that arrives after the first.
            if (bytes > 0 && !recorder.ended())
                QVERIFY(downloader.cancel());
        };
    }
    if (rtmp)
        downloader.start("rtmp://127.0.0.1/vod/clip", target, "clip");
    else
        downloader.start(m_server.url(source), target);
    // Nothing is done to the file while the transfer runs.
    QCOMPARE(readFile(target), original);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QTest::qWait(200);

    QCOMPARE(recorder.count(Event::Complete), 0);
    QCOMPARE(recorder.events.back().kind, Event::Kind(end));
    QCOMPARE(readFile(target), original);
    QCOMPARE(QFileInfo(target).lastModified(), before);
    // A stopped HTTP download keeps its ".part" for Resume; RTMP starts over anyway.
    QStringList left{"video.flv"};
    if (cancel && !rtmp)
        left << "video.flv.part";
    // QTRY_COMPARE polls, so a ".part" removed shortly after the end still passes.
    QTRY_COMPARE(folderEntries(), left);
}

void TestDownloadFaults::bodyWithoutLengthAgainstExpectedSize_data() {
    QTest::addColumn<int>("framing");
    QTest::addColumn<qint64>("cutAfter");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("error");

    // The server's body is 300000 bytes.
    QTest::newRow("cut short of the expected size")
        << int(Framing::Close) << qint64(120000) << qint64(300000)
        << "the transfer ended after 120000 of 300000 bytes";
    QTest::newRow("one byte short") << int(Framing::Close) << qint64(299999) << qint64(300000)
                                    << "the transfer ended after 299999 of 300000 bytes";
    QTest::newRow("exactly the expected size")
        << int(Framing::Close) << qint64(-1) << qint64(300000) << QString();
    // 300000 bytes against an expected 200000 is still a completion.
    QTest::newRow("longer than expected: the file grew")
        << int(Framing::Close) << qint64(-1) << qint64(200000) << QString();
    QTest::newRow("expected size unknown")
        << int(Framing::Close) << qint64(120000) << qint64(-1) << QString();
    // A Content-Length of 300000 outranks an expected 400000.
    QTest::newRow("own length rules: the file shrank")
        << int(Framing::ContentLength) << qint64(-1) << qint64(400000) << QString();
}

void TestDownloadFaults::bodyWithoutLengthAgainstExpectedSize() {
    QFETCH(int, framing);
    QFETCH(qint64, cutAfter);
    QFETCH(qint64, expected);
    QFETCH(QString, error);

    const qint64 size = 300000;
    TestHttpServer::Response response;
    response.generatedSize = size;
    response.framing = Framing(framing);
    response.cutAfter = cutAfter;
    response.chunkSize = 10000;
    m_server.setRoute("/media.bin", response);
    const QString target = m_dir->filePath("media.bin");

    HttpEngine downloader;
    DownloadRecorder recorder(downloader);
    // The fifth argument is the expected size compared with a body that has no length of its own.
    downloader.start(m_server.url("/media.bin"), target, {}, {}, expected);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QTest::qWait(100);

    const Event last = recorder.events.back();
    if (error.isEmpty()) {
        // The count is the cut point if there is one, otherwise the full 300000.
        const qint64 received = cutAfter >= 0 ? cutAfter : size;
        QCOMPARE(last.kind, Event::Complete);
        QCOMPARE(last.bytes, received);
        QCOMPARE(readFile(target), TestHttpServer::generatedBytes(0, received));
    } else {
        QCOMPARE(last.kind, Event::Error);
        QVERIFY2(last.text.contains(error) && last.text.contains(target), qPrintable(last.text));
        QCOMPARE(recorder.count(Event::Complete), 0);
        // The reservation stays, empty; the shortened body is gone.
        QCOMPARE(QFileInfo(target).size(), 0);
    }
    // In both outcomes no ".part" is left; only the target remains.
    QCOMPARE(folderEntries(), QStringList{"media.bin"});
}

QTEST_GUILESS_MAIN(TestDownloadFaults)
#include "tst_downloadfaults.moc"
