#include "download/HttpTransfer.h"
#include "download/TransferThread.h"
#include "support/TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

// The download engines run in the transfer thread; their owners hear from them in their own
// thread, coalesced, and never wait for them.
class TransferThreadTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    TestHttpServer m_server;

    QString target() const { return m_dir.filePath(QStringLiteral("file.bin")); }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A body in many small pieces, so the engine reports far more often than ten times a second.
    void serveSlowly(const QString& path, qint64 size, qint64 stallAfter = -1) {
        TestHttpServer::Response response;
        response.generatedSize = size;
        response.chunkSize = 2048;
        response.chunkDelayMs = 2;
        response.ranges = true;
        response.stallAfter = stallAfter;
        m_server.setRoute(path, response);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.listen());
    }
    void init() { QFile::remove(target()); }

    void progressArrivesCoalescedOnTheOwnersThread() {
        const qint64 size = 1024 * 1024;
        serveSlowly(QStringLiteral("/slow"), size);
        HttpTransfer transfer;
        QElapsedTimer clock;
        QList<qint64> seen;
        QList<QThread*> threads;
        connect(&transfer, &HttpTransfer::progress, this, [&](qint64 bytes) {
            seen.append(clock.elapsed());
            threads.append(QThread::currentThread());
            QVERIFY(bytes >= 0);
        });
        QSignalSpy completed(&transfer, &HttpTransfer::completed);
        QSignalSpy failed(&transfer, &HttpTransfer::failed);
        clock.start();
        transfer.start(m_server.url(QStringLiteral("/slow")), target());
        QVERIFY(completed.wait(60000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(completed.at(0).at(0).toLongLong(), size);
        QCOMPARE(readFile(target()), TestHttpServer::generatedBytes(0, size));
        QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
        QVERIFY(!seen.isEmpty());
        for (QThread* thread : std::as_const(threads))
            QCOMPARE(thread, QThread::currentThread());
        QVERIFY(TransferThread::thread() != QThread::currentThread());
        // At most one report per interval (and one at the start).
        QVERIFY2(seen.size() <= clock.elapsed() / 100 + 2,
                 qPrintable(
                     QStringLiteral("%1 reports in %2 ms").arg(seen.size()).arg(clock.elapsed())));
        QCOMPARE(transfer.fileSize(), size);
    }

    void cancelReportsLaterAndKeepsThePart() {
        const qint64 size = 2 * 1024 * 1024;
        serveSlowly(QStringLiteral("/stall"), size, 256 * 1024);
        HttpTransfer transfer;
        QSignalSpy progress(&transfer, &HttpTransfer::progress);
        QSignalSpy cancelled(&transfer, &HttpTransfer::cancelled);
        transfer.start(m_server.url(QStringLiteral("/stall")), target());
        QTRY_VERIFY_WITH_TIMEOUT(transfer.pieces().doneBytes() >= 256 * 1024, 60000);
        transfer.cancel(true);
        // The engine is in another thread: the end is told by its signal, not by the call.
        QCOMPARE(cancelled.count(), 0);
        QVERIFY(cancelled.wait(30000));
        QCOMPARE(cancelled.count(), 1);
        const PieceMap held = transfer.pieces();
        QCOMPARE(held.doneBytes(), 256 * 1024);
        const QByteArray part = readFile(target() + QStringLiteral(".part"));
        QVERIFY(part.size() >= 256 * 1024);
        QCOMPARE(part.left(256 * 1024), TestHttpServer::generatedBytes(0, 256 * 1024));

        // A new transfer given those pieces continues from them.
        serveSlowly(QStringLiteral("/stall"), size);
        HttpTransfer resumed;
        QSignalSpy completed(&resumed, &HttpTransfer::completed);
        resumed.setPieces(held);
        resumed.start(m_server.url(QStringLiteral("/stall")), target());
        QVERIFY(completed.wait(60000));
        QCOMPARE(readFile(target()), TestHttpServer::generatedBytes(0, size));
    }

    // Runs last: it ends the thread, as the application's end does.
    void shutdownEndsEnginesAndKeepsTheirParts() {
        const qint64 size = 2 * 1024 * 1024;
        serveSlowly(QStringLiteral("/exit"), size, 128 * 1024);
        auto* transfer = new HttpTransfer;
        transfer->start(m_server.url(QStringLiteral("/exit")), target());
        QTRY_VERIFY_WITH_TIMEOUT(transfer->pieces().doneBytes() >= 128 * 1024, 60000);
        // A transfer released just before the end goes with the others.
        auto* released = new HttpTransfer;
        released->start(m_server.url(QStringLiteral("/exit")),
                        m_dir.filePath(QStringLiteral("other.bin")));
        delete released;
        TransferThread::shutdown();
        const QByteArray part = readFile(target() + QStringLiteral(".part"));
        QVERIFY(part.size() >= 128 * 1024);
        QCOMPARE(part.left(128 * 1024), TestHttpServer::generatedBytes(0, 128 * 1024));
        // Its owner may outlive the thread.
        delete transfer;
    }
};

QTEST_GUILESS_MAIN(TransferThreadTest)
#include "tst_transferthread.moc"
