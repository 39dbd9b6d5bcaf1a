#include "download/HttpEngine.h"
#include "platform/Application.h"
#include "support/DownloadRecorder.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

using Framing = TestHttpServer::Framing;

using Event = DownloadRecorder::Event;
using Recorder = DownloadRecorder;

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// expected zero-byte body.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A slow body: the download is still running while the test looks at it.
TestHttpServer::Response slowBody(qint64 size, Framing framing = Framing::ContentLength) {
    TestHttpServer::Response response;
    response.generatedSize = size;
    response.framing = framing;
    // Chunks of 16 KiB with 20 ms between them make a 1 MiB body take 64 chunks, about 1.3 s,
    // which is long enough for several progress reports.
    response.chunkSize = 16 * 1024;
    response.chunkDelayMs = 20;
    return response;
}

// Lets the event loop run for a while, to see that nothing more arrives.
void settle(int ms = 400) {
    QTest::qWait(ms);
}

} // namespace

// m_server is started once for the whole run in initTestCase(), while m_dir is replaced before
// every test function and data row, so each row starts with an empty folder.
class TestDownloader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void download_data();
    void download();
    void downloadFollowsRedirects();
    void targetStaysEmptyWhileRunning();
    void cancel_data();
    void cancel();
    void cancelAfterCompletionKeepsFile();
    void engineGoneMidDownloadKeepsPart();
    void failure_data();
    void failure();
    void failureOnFullDisk_data();
    void failureOnFullDisk();

    void sendsRequestHeaders();
    void cancelBeforeAFailureIsTold();

    void rtmpThroughOutsideDownloader_data();
    void rtmpThroughOutsideDownloader();

private:
    QString filePath(const QString& name) const { return m_dir->filePath(name); }
    // Hidden and system entries are listed too, so a leftover ".part" cannot escape the
    // comparisons; "." and ".." are dropped.
    QStringList folderEntries() const {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // The QTcpServer listens only until this function returns and then closes the port, so a
    // connection to the returned URL is refused. The result is an empty string if listening fails.
    QString refusedUrl() {
        QTcpServer closed;
        if (!closed.listen(QHostAddress::LocalHost))
            return {};
        return QStringLiteral("http://127.0.0.1:%1/file.bin").arg(closed.serverPort());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    TestHttpServer m_server;
};

void TestDownloader::initTestCase() {
    // The engine turns the system proxy settings on once; the server on 127.0.0.1 is reached
    // directly whatever the environment says about proxies.
    { HttpEngine first; }
    // This is set after the first engine has been built, so the engine's one-time proxy setup
    // cannot overwrite it.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_server.listen());
}

void TestDownloader::init() {
    // Resetting the pointer deletes the previous temporary folder with its contents.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Request lists and counts then refer only to the current test.
    m_server.clearRequests();
}

void TestDownloader::download_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("framing");

    const QList<QPair<const char*, Framing>> framings = {
        {"length", Framing::ContentLength},
        {"no length", Framing::Close},
        {"chunked", Framing::Chunked},
    };
    // Three framings times four sizes give 12 rows: an empty body, one byte, 64 KiB and 5 MiB.
    for (const auto& [name, framing] : framings) {
        for (qint64 size : {qint64(0), qint64(1), qint64(64 * 1024), qint64(5 * 1024 * 1024)})
            QTest::addRow("%s, %lld bytes", name, size) << size << int(framing);
    }
}

void TestDownloader::download() {
    QFETCH(qint64, size);
    QFETCH(int, framing);

    TestHttpServer::Response response;
    response.generatedSize = size;
    response.framing = Framing(framing);
    m_server.setRoute("/media/file.bin", response);
    const QString target = filePath("file.bin");
    // An older file of that name is replaced.
    QFile old(target);
    // The old file is 42 bytes, so with the 1-byte row, writing into it without truncation would
    // leave 41 stale bytes and the comparison below would fail.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("older content that is longer than one byte");
    old.close();

    HttpEngine downloader;
    Recorder recorder(downloader);
    downloader.start(m_server.url("/media/file.bin"), target);
    QCOMPARE(downloader.url(), m_server.url("/media/file.bin"));
    QCOMPARE(downloader.fileName(), target);
    QVERIFY(!downloader.isRtmp());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    // The short wait lets any report that arrives after the end show up in the counts.
    settle(100);

    QCOMPARE(readFile(target), TestHttpServer::generatedBytes(0, size));
    // Only the target remains, which means the ".part" did not outlive the completion.
    QCOMPARE(folderEntries(), QStringList{"file.bin"});

    // Progress reports, then one completion with the total.
    const QList<Event> events = recorder.events;
    QCOMPARE(recorder.count(Event::Complete), 1);
    QCOMPARE(events.back().kind, Event::Complete);
    QCOMPARE(events.back().bytes, size);
    qint64 previous = 0;
    // Progress may repeat a value but never decreases and never passes the body size.
    for (const Event& event : recorder.progress()) {
        QVERIFY(event.bytes >= previous);
        QVERIFY(event.bytes <= size);
        previous = event.bytes;
        // The size is known only when the server tells it (0 tells nothing).
        QCOMPARE(event.fileSize, Framing(framing) == Framing::ContentLength ? size : 0);
    }
    // The same rule holds after the end: 0 unless the response carried a Content-Length.
    QCOMPARE(downloader.fileSize(), Framing(framing) == Framing::ContentLength ? size : 0);
    QVERIFY(downloader.speed() >= 0);

    // Always fetched from the server, never from a cache.
    const QList<TestHttpServer::Request> requests = m_server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.front().method, QByteArray("GET"));
    // no-cache must appear in the request's Cache-Control header.
    QVERIFY(requests.front().header("Cache-Control").contains("no-cache"));
}

void TestDownloader::downloadFollowsRedirects() {
    TestHttpServer::Response response;
    response.generatedSize = 200000;
    m_server.setRoute("/final.bin", response);
    // /first answers 302 with a relative Location, and /second answers 301 with an absolute URL,
    // so both forms are followed.
    m_server.setRedirect("/second", m_server.url("/final.bin"), 301);
    m_server.setRedirect("/first", "/second", 302);

    HttpEngine downloader;
    Recorder recorder(downloader);
    downloader.start(m_server.url("/first"), filePath("file.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    QCOMPARE(recorder.count(Event::Complete), 1);
    QCOMPARE(recorder.events.back().bytes, 200000);
    QCOMPARE(downloader.fileSize(), 200000);
    QCOMPARE(readFile(filePath("file.bin")), TestHttpServer::generatedBytes(0, 200000));
    QStringList paths;
    for (const auto& request : m_server.requests())
        paths << request.path();
    // Each hop is a separate request, in order, and the final resource is fetched only once.
    QCOMPARE(paths, (QStringList{"/first", "/second", "/final.bin"}));
}

void TestDownloader::targetStaysEmptyWhileRunning() {
    const qint64 size = 1024 * 1024;
    m_server.setRoute("/slow.bin", slowBody(size));
    const QString target = filePath("slow.bin");

    HttpEngine downloader;
    Recorder recorder(downloader);
    int looks = 0;
    bool targetEmpty = true;
    bool partPresent = true;
    bool partial = false;
    // This runs at every progress report and samples the state of both files at that moment.
    recorder.onProgress = [&](qint64) {
        ++looks;
        const QFileInfo targetInfo(target);
        // targetEmpty stays true only if every look finds the target as an existing file of zero
        // size.
        targetEmpty = targetEmpty && targetInfo.isFile() && targetInfo.size() == 0;
        const QFileInfo part(target + ".part");
        partPresent = partPresent && part.isFile();
        // partial becomes true once any look sees a ".part" strictly between 0 and the full size.
        partial = partial || (part.size() > 0 && part.size() < size);
    };
    downloader.start(m_server.url("/slow.bin"), target);
    // Created empty at once, with the ".part" that receives the body.
    QVERIFY(QFileInfo(target).isFile());
    QCOMPARE(QFileInfo(target).size(), 0);
    QVERIFY(QFileInfo::exists(target + ".part"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    QCOMPARE(recorder.count(Event::Complete), 1);
    // At least two looks are required, so the flags rest on more than a single sample.
    QVERIFY2(looks >= 2, qPrintable(QString::number(looks)));
    QVERIFY(targetEmpty);
    QVERIFY(partPresent);
    // The body reaches the disk as it arrives, not in one piece at the end.
    QVERIFY(partial);
    QCOMPARE(readFile(target), TestHttpServer::generatedBytes(0, size));
    QCOMPARE(folderEntries(), QStringList{"slow.bin"});
    // About 1 MiB in a second or so: some bytes per millisecond.
    QVERIFY(downloader.speed() > 0);
    // About 1048576 bytes in roughly 1.3 s is near 800 bytes per millisecond. The same transfer in
    // bytes per second would exceed 1000000, which this bound rejects.
    QVERIFY(downloader.speed() < 100000);
}

void TestDownloader::cancel_data() {
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("framing");

    // The "abort" column selects cancel(true) over cancel(false), and aborted() must report which
    // one was used.
    QTest::newRow("cancel") << false << int(Framing::ContentLength);
    QTest::newRow("abort") << true << int(Framing::ContentLength);
    QTest::newRow("abort, chunked") << true << int(Framing::Chunked);
}

void TestDownloader::cancel() {
    QFETCH(bool, abort);
    QFETCH(int, framing);

    m_server.setRoute("/slow.bin", slowBody(4 * 1024 * 1024, Framing(framing)));
    const QString target = filePath("slow.bin");

    HttpEngine downloader;
    Recorder recorder(downloader);
    downloader.start(m_server.url("/slow.bin"), target);
    // Two progress reports mean some of the body is already on disk when the cancel comes.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.progress().size() >= 2, 20000);

    QVERIFY(downloader.cancel(abort));
    // The cancellation was reported before the call returned.
    QCOMPARE(recorder.events.back().kind, Event::Cancelled);
    // The Cancelled event carries the same byte count as the last progress report.
    const qint64 lastProgress = recorder.progress().back().bytes;
    QVERIFY(lastProgress > 0);
    QCOMPARE(recorder.events.back().bytes, lastProgress);
    QCOMPARE(downloader.aborted(), abort);

    // After the wait, no late Complete or Error may follow the cancel.
    settle();
    QCOMPARE(recorder.count(Event::Cancelled), 1);
    QCOMPARE(recorder.count(Event::Complete), 0);
    QCOMPARE(recorder.count(Event::Error), 0);
    QCOMPARE(recorder.events.back().kind, Event::Cancelled);
    QVERIFY(QFileInfo(target).isFile());
    QCOMPARE(QFileInfo(target).size(), 0);
    // The ".part" stays with what was received, and the pieces say so.
    QCOMPARE(folderEntries(), (QStringList{"slow.bin", "slow.bin.part"}));
    QCOMPARE(readFile(target + ".part"), TestHttpServer::generatedBytes(0, lastProgress));
    const PieceMap pieces = downloader.pieces();
    // The pieces show one range starting at 0 that covers exactly the bytes received.
    QCOMPARE(pieces.done, (QList<PieceMap::Range>{{0, lastProgress}}));
    // The total is 4194304 when the length was announced, and -1 for a chunked body, whose length
    // is unknown.
    QCOMPARE(pieces.total, Framing(framing) == Framing::ContentLength ? 4 * 1024 * 1024 : -1);
}

void TestDownloader::cancelAfterCompletionKeepsFile() {
    TestHttpServer::Response response;
    response.generatedSize = 1000;
    m_server.setRoute("/file.bin", response);
    HttpEngine downloader;
    Recorder recorder(downloader);
    downloader.start(m_server.url("/file.bin"), filePath("file.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QCOMPARE(recorder.events.back().kind, Event::Complete);

    // A late cancel is still answered, and the finished file stays.
    QVERIFY(downloader.cancel());
    QCOMPARE(recorder.events.back().kind, Event::Cancelled);
    QCOMPARE(readFile(filePath("file.bin")), TestHttpServer::generatedBytes(0, 1000));
    QCOMPARE(folderEntries(), QStringList{"file.bin"});
}

void TestDownloader::engineGoneMidDownloadKeepsPart() {
    m_server.setRoute("/slow.bin", slowBody(2 * 1024 * 1024));
    auto downloader = std::make_unique<HttpEngine>();
    Recorder recorder(*downloader);
    downloader->start(m_server.url("/slow.bin"), filePath("slow.bin"));
    // Waiting for the first event ensures the transfer is underway before the engine goes.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 20000);
    QVERIFY(QFileInfo::exists(filePath("slow.bin.part")));
    // Destroying the engine mid-transfer must not run the cleanup that a failure performs.
    downloader.reset();
    // This gives any deferred deletion or late callback time to act before the folder is checked.
    settle(200);
    // Left for a later run to continue.
    QCOMPARE(folderEntries(), (QStringList{"slow.bin", "slow.bin.part"}));
    QCOMPARE(QFileInfo(filePath("slow.bin")).size(), 0);
}

void TestDownloader::failure_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");

    // reason is a substring the error text must contain; an empty reason matches any text, since
    // QString::contains("") is true.
    QTest::newRow("not found") << "/missing.bin"
                               << "file.bin"
                               << "404 Not Found";
    QTest::newRow("server error with a large page") << "/error.bin"
                                                    << "file.bin"
                                                    << "500";
    // "refused" is a marker that failure() replaces with refusedUrl().
    QTest::newRow("refused connection") << "refused"
                                        << "file.bin"
                                        << "refused";
    // /cut.bin announces 300000 bytes but stops after 120000.
    QTest::newRow("cut with a length") << "/cut.bin"
                                       << "file.bin"
                                       << "";
    // /short.bin sends 40000 bytes under a Content-Length of 100000 and closes the connection.
    QTest::newRow("closed before the announced length") << "/short.bin"
                                                        << "file.bin"
                                                        << "";
    // /loop.bin redirects to itself.
    QTest::newRow("redirect loop") << "/loop.bin"
                                   << "file.bin"
                                   << "redirect";
    QTest::newRow("not an address") << "::::"
                                    << "file.bin"
                                    << "unsupported address scheme";
    QTest::newRow("empty address") << ""
                                   << "file.bin"
                                   << "unsupported address scheme";
    QTest::newRow("not HTTP") << "file:///etc/hostname"
                              << "file.bin"
                              << "unsupported address scheme";
    QTest::newRow("missing folder") << "/file.bin"
                                    << "missing/file.bin"
                                    << "cannot be created";
    // failure() creates "folder" as a directory, so the target path names a folder.
    QTest::newRow("target is a folder") << "/file.bin"
                                        << "folder"
                                        << "cannot be created";
    // failure() creates a directory named blocked.bin.part, so the ".part" cannot be opened as a
    // file, and the error must name it.
    QTest::newRow(".part cannot be created") << "/file.bin"
                                             << "blocked.bin"
                                             << "blocked.bin.part";
    // failure() deletes the folder sub on the first progress report.
    QTest::newRow("folder removed during the download") << "/slow.bin"
                                                        << "sub/file.bin"
                                                        << "could not replace";
    // 5 MiB are written under a 1 MiB limit on file size.
    QTest::newRow("file size limit") << "/big.bin"
                                     << "file.bin"
                                     << "File too large";
}

void TestDownloader::failure() {
    QFETCH(QString, path);
    QFETCH(QString, target);
    QFETCH(QString, reason);

    // Every route is installed for every row, so each row only chooses a path and a target.
    TestHttpServer::Response error;
    error.status = 500;
    error.generatedSize = 3 * 1024 * 1024;
    m_server.setRoute("/error.bin", error);
    TestHttpServer::Response cut;
    cut.generatedSize = 300000;
    cut.cutAfter = 120000;
    cut.chunkSize = 10000;
    m_server.setRoute("/cut.bin", cut);
    TestHttpServer::Response shortBody;
    shortBody.generatedSize = 40000;
    shortBody.framing = Framing::Close;
    shortBody.headers = {{"Content-Length", "100000"}};
    m_server.setRoute("/short.bin", shortBody);
    m_server.setRedirect("/loop.bin", "/loop.bin");
    TestHttpServer::Response file;
    file.generatedSize = 5000;
    m_server.setRoute("/file.bin", file);
    m_server.setRoute("/slow.bin", slowBody(512 * 1024));
    TestHttpServer::Response big;
    big.generatedSize = 5 * 1024 * 1024;
    m_server.setRoute("/big.bin", big);

    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    QVERIFY(QDir(m_dir->path()).mkdir("sub"));
    QVERIFY(QDir(m_dir->path()).mkpath("blocked.bin.part"));

    // Only paths starting with "/" become server URLs; the others are passed to start() exactly as
    // written.
    QString url = path.startsWith('/') ? m_server.url(path) : path;
    if (path == "refused")
        url = refusedUrl();
    const QString targetPath = filePath(target);

    HttpEngine downloader;
    Recorder recorder(downloader);
    if (target.startsWith("sub/")) {
        // From the first progress report on, the target's folder, with its ".part", is deleted
        // while the body is still arriving.
        recorder.onProgress = [&](qint64) { QDir(filePath("sub")).removeRecursively(); };
    }
    rlimit saved{};
    auto previousHandler = SIG_DFL;
    const bool limited = path == "/big.bin";
    if (limited) {
        // Writing past 1 MiB fails as on a full disk.
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limit = saved;
        limit.rlim_cur = 1024 * 1024;
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // The guard puts back the old limit and signal handler even when a later check returns early
    // from the test.
    const auto restore = qScopeGuard([&] {
        if (limited) {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previousHandler);
        }
    });

    downloader.start(url, targetPath);
    // Even a failure found at once is told after start() has returned.
    QVERIFY(recorder.events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 30000);
    settle();

    QCOMPARE(recorder.count(Event::Error), 1);
    QCOMPARE(recorder.count(Event::Complete), 0);
    QCOMPARE(recorder.events.back().kind, Event::Error);
    const QString text = recorder.events.back().text;
    // The error text must name both the URL and the target path.
    QVERIFY2(text.contains(url) && text.contains(targetPath), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));

    // No ".part" is left, and the target, where there is one, holds nothing.
    QVERIFY(!QFileInfo::exists(targetPath + ".part") || target == "blocked.bin");
    QVERIFY(!QFileInfo(targetPath).isFile() || QFileInfo(targetPath).size() == 0);
    for (const QString& entry : folderEntries())
        QVERIFY2(!entry.endsWith(".part") || entry == "blocked.bin.part", qPrintable(entry));
}

void TestDownloader::failureOnFullDisk_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("framing");

    // Each row writes 3 MiB onto the 1 MiB file system mounted below, so the write runs out of
    // space well before the end.
    QTest::newRow("length") << qint64(3 * 1024 * 1024) << int(Framing::ContentLength);
    QTest::newRow("chunked") << qint64(3 * 1024 * 1024) << int(Framing::Chunked);
}

void TestDownloader::failureOnFullDisk() {
    QFETCH(qint64, size);
    QFETCH(int, framing);

    // A file system of 1 MiB; mounting it takes root.
    const QString folder = filePath("small");
    QVERIFY(QDir().mkpath(folder));
    // Mounting needs root rights; without them the test is skipped rather than failed.
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("a small file system cannot be mounted here");
    const auto unmount =
        qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });

    TestHttpServer::Response response;
    response.generatedSize = size;
    response.framing = Framing(framing);
    m_server.setRoute("/big.bin", response);
    const QString target = folder + "/big.bin";

    HttpEngine downloader;
    Recorder recorder(downloader);
    downloader.start(m_server.url("/big.bin"), target);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 30000);
    settle();

    QCOMPARE(recorder.count(Event::Error), 1);
    QCOMPARE(recorder.count(Event::Complete), 0);
    const QString text = recorder.events.back().text;
    QVERIFY2(text.contains("No space left on device") && text.contains(target), qPrintable(text));
    // QDir::Files lists files only, so this checks that the ".part" is gone and the empty target
    // remains.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
    QCOMPARE(QFileInfo(target).size(), 0);
}

void TestDownloader::sendsRequestHeaders() {
    TestHttpServer::Response response;
    response.generatedSize = 100;
    m_server.setRoute("/file.bin", response);
    HttpEngine downloader;
    Recorder recorder(downloader);
    // The third argument carries the RTMP play path, "clip" in the RTMP tests, and the fourth
    // lists extra request headers.
    downloader.start(m_server.url("/file.bin"), filePath("file.bin"), {},
                     {{"Referer", "http://example.org/watch"}, {"Cookie", "a=1; b=2"}});
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QCOMPARE(recorder.events.back().kind, Event::Complete);
    const TestHttpServer::Request request = m_server.requests().front();
    QCOMPARE(request.header("Referer"), QByteArray("http://example.org/watch"));
    QCOMPARE(request.header("Cookie"), QByteArray("a=1; b=2"));
}

void TestDownloader::cancelBeforeAFailureIsTold() {
    // The failure is found in start() and told later; the cancel comes first and is the end.
    HttpEngine downloader;
    Recorder recorder(downloader);
    downloader.start("::::", filePath("file.bin"));
    // The start failed at once but is not yet told; the cancel returns true and becomes the only
    // event.
    QVERIFY(downloader.cancel());
    QCOMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.front().kind, Event::Cancelled);
    settle();
    // The pending failure must not surface later either.
    QCOMPARE(recorder.events.size(), 1);

    // A new read replaces one whose failure is still to be told, without a word for it.
    downloader.start("::::", filePath("file.bin"));
    TestHttpServer::Response response;
    response.generatedSize = 10;
    m_server.setRoute("/file.bin", response);
    downloader.start(m_server.url("/file.bin"), filePath("file.bin"));
    // This waits for the first non-progress event after the initial Cancelled.
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder.events.size() > 1 && recorder.events.back().kind != Event::Progress, 20000);
    settle();
    QCOMPARE(recorder.count(Event::Error), 0);
    QCOMPARE(recorder.count(Event::Complete), 1);
}

// Whole transfers through a stand-in for rtmp.dll: the RTMP engine's kilobytes become bytes,
// the ".part" replaces the target only when complete, and each transfer ends once.
void TestDownloader::rtmpThroughOutsideDownloader_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<qint64>("peakProgress");
    QTest::addColumn<int>("end");
    QTest::addColumn<qint64>("endBytes");
    QTest::addColumn<QString>("says");

    // The arguments are: -r URL -y PLAYPATH -o PART.
    QTest::newRow("complete") << QByteArray(
                                     "printf '\\r1.5 kB / 0.1 sec'\n"
                                     "head -c 1263872 /dev/zero > \"$6\"\n"
                                     "printf '\\r1234.25 kB / 1 sec\\nDownload Complete\\n'\n")
                              << false << qint64(1263872) << int(Event::Complete) << qint64(1263872)
                              << QString();
    // 300.000 kB gives 307200 bytes. Without "Download Complete" the exit status 2 is an error
    // with 0 bytes.
    QTest::newRow("ended without completion")
        << QByteArray(
               "printf '\\r300.000 kB / 1 sec\\n' > \"$6\"; printf '\\r300.000 kB / 1 sec\\n'; "
               "exit 2\n")
        << false << qint64(307200) << int(Event::Error) << qint64(0)
        << QStringLiteral("exit status 2");
    // 2.0001 kB gives 2048 bytes, with the fraction of a byte dropped. The count comes from the
    // printed progress, not from the 4 bytes in the file. exec sleep keeps the process alive until
    // the cancel ends it.
    QTest::newRow("cancelled")
        << QByteArray("printf 'data' > \"$6\"; printf '\\r2.0001 kB / 1 sec'; exec sleep 30\n")
        << true << qint64(2048) << int(Event::Cancelled) << qint64(2048) << QString();
}

void TestDownloader::rtmpThroughOutsideDownloader() {
    QFETCH(QByteArray, script);
    QFETCH(bool, cancel);
    QFETCH(qint64, peakProgress);
    QFETCH(int, end);
    QFETCH(qint64, endBytes);
    QFETCH(QString, says);

    QTemporaryDir app;
    QFile downloaderFile(app.filePath("rtmp.dll"));
    QVERIFY(downloaderFile.open(QIODevice::WriteOnly));
    downloaderFile.write("#!/bin/sh\n" + script);
    downloaderFile.close();
    // The owner execute bit lets the script be run directly through its #! line.
    downloaderFile.setPermissions(downloaderFile.permissions() | QFileDevice::ExeOwner);
    // The engine looks for rtmp.dll in this folder, whose path ends in "/".
    Application::setFolder(app.path() + '/');
    const QString target = filePath("stream.flv");

    HttpEngine downloader;
    Recorder recorder(downloader);
    if (cancel) {
        recorder.onProgress = [&](qint64 bytes) {
            // The cancel is issued once, on the first progress report with a non-zero count.
            if (bytes > 0 && recorder.count(Event::Cancelled) == 0)
                QVERIFY(downloader.cancel(true));
        };
    }
    downloader.start("rtmp://127.0.0.1/vod/clip", target, "clip");
    QVERIFY(downloader.isRtmp());
    QVERIFY(recorder.events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    settle();

    qint64 peak = 0;
    for (const Event& event : recorder.progress())
        peak = qMax(peak, event.bytes);
    QCOMPARE(peak, peakProgress);
    QCOMPARE(recorder.count(Event::Kind(end)), 1);
    QCOMPARE(recorder.events.back().kind, Event::Kind(end));
    QCOMPARE(recorder.events.back().bytes, endBytes);
    QVERIFY2(recorder.events.back().text.contains(says), qPrintable(recorder.events.back().text));
    // Apart from progress reports, exactly one event is recorded: the end.
    QCOMPARE(recorder.events.size() - recorder.progress().size(), 1);
    QCOMPARE(downloader.aborted(), cancel);
    // The size of a stream is not known.
    QCOMPARE(downloader.fileSize(), 0);
    // This is polled, not checked once, so the ".part" may be removed after the end is reported.
    QTRY_VERIFY(!QFileInfo::exists(target + ".part"));
    // The target holds the whole body only after a completion; otherwise it stays empty.
    QCOMPARE(QFileInfo(target).size(), end == Event::Complete ? endBytes : 0);
}

QTEST_GUILESS_MAIN(TestDownloader)
#include "tst_downloader.moc"
