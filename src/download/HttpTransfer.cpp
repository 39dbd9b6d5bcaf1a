#include "download/HttpTransfer.h"

#include "download/HttpDownloader.h"
#include "download/TransferRelay.h"
#include "download/TransferThread.h"

HttpTransfer::HttpTransfer(QObject* parent)
    : QObject(parent), mRelay(new TransferRelay), mEngine(new HttpDownloader(mRelay)) {
    using Event = TransferStatus::Event;
    HttpDownloader* engine = mEngine;
    TransferRelay* relay = mRelay;
    relay->setSource([engine](TransferStatus& s) {
        s.fileSize = engine->fileSize();
        s.speed = engine->speed();
        s.pieces = engine->pieces();
        s.failureMayPass = engine->failureMayPass();
    });
    // These run in the transfer thread, beside the engine.
    const auto pass = [relay](Event event) {
        return [relay, event](qint64 bytes) {
            TransferStatus s;
            s.event = event;
            s.bytes = bytes;
            relay->post(s);
        };
    };
    const auto passText = [relay](Event event) {
        return [relay, event](const QString& message) {
            TransferStatus s;
            s.event = event;
            s.message = message;
            relay->post(s);
        };
    };
    connect(engine, &HttpDownloader::progress, relay, pass(Event::Progress));
    connect(engine, &HttpDownloader::completed, relay, pass(Event::Completed));
    connect(engine, &HttpDownloader::cancelled, relay, pass(Event::Cancelled));
    connect(engine, &HttpDownloader::failed, relay, passText(Event::Failed));
    connect(engine, &HttpDownloader::startFailed, relay, passText(Event::StartFailed));
    connect(relay, &TransferRelay::status, this, &HttpTransfer::onStatus, Qt::QueuedConnection);
    TransferThread::adopt(relay);
}

HttpTransfer::~HttpTransfer() {
    TransferThread::release(mRelay);
}

void HttpTransfer::setConnections(int count) {
    QMetaObject::invokeMethod(
        mEngine, [engine = mEngine, count] { engine->setConnections(count); },
        Qt::QueuedConnection);
}

void HttpTransfer::setSpeedLimit(qint64 bytesPerSecond) {
    QMetaObject::invokeMethod(
        mEngine, [engine = mEngine, bytesPerSecond] { engine->setSpeedLimit(bytesPerSecond); },
        Qt::QueuedConnection);
}

void HttpTransfer::setPieces(const PieceMap& pieces) {
    mLast.pieces = pieces;
    QMetaObject::invokeMethod(
        mEngine, [engine = mEngine, pieces] { engine->setPieces(pieces); }, Qt::QueuedConnection);
}

void HttpTransfer::start(const QString& url, const QString& fileName, const QString& rtmpPlayPath,
                         const RequestHeaders& requestHeaders, qint64 expectedSize) {
    mFileName = fileName;
    mRtmp = !rtmpPlayPath.isEmpty();
    mLast.fileSize = 0;
    mLast.speed = 0;
    QMetaObject::invokeMethod(
        mEngine,
        [engine = mEngine, url, fileName, rtmpPlayPath, requestHeaders, expectedSize] {
            engine->start(url, fileName, rtmpPlayPath, requestHeaders, expectedSize);
        },
        Qt::QueuedConnection);
}

void HttpTransfer::cancel(bool abort) {
    QMetaObject::invokeMethod(
        mEngine, [engine = mEngine, abort] { engine->cancel(abort); }, Qt::QueuedConnection);
}

void HttpTransfer::onStatus(const TransferStatus& status) {
    mLast = status;
    switch (status.event) {
    case TransferStatus::Event::Progress:
        emit progress(status.bytes);
        break;
    case TransferStatus::Event::Completed:
        emit completed(status.bytes);
        break;
    case TransferStatus::Event::Cancelled:
    case TransferStatus::Event::Stopped:
        emit cancelled(status.bytes);
        break;
    case TransferStatus::Event::Failed:
        emit failed(status.message);
        break;
    case TransferStatus::Event::StartFailed:
        emit startFailed(status.message);
        break;
    }
}
