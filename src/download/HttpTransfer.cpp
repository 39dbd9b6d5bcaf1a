/*
 * Wraps an HttpEngine that runs in the transfer thread and is driven from the owner's thread. The
 * engine is parented to a TransferRelay handed to TransferThread, so the two move together. Each
 * public call is queued to the engine and returns at once. Each engine signal becomes a
 * TransferStatus that the relay posts back. onStatus receives it queued, stores it as the state
 * the getters read and re-emits it as this object's signal.
 */
#include "download/HttpTransfer.h"

#include "download/HttpEngine.h"
#include "download/TransferRelay.h"
#include "download/TransferThread.h"

HttpTransfer::HttpTransfer(QObject* parent)
    : QObject(parent), m_relay(new TransferRelay), m_engine(new HttpEngine(m_relay)) {
    using Event = TransferStatus::Event;
    HttpEngine* engine = m_engine;
    TransferRelay* relay = m_relay;
    // The engine state in each event (size, speed, pieces, failureMayPass) comes through this
    // callback. The lambdas below fill in only the event kind, bytes and message.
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
    connect(engine, &HttpEngine::progress, relay, pass(Event::Progress));
    connect(engine, &HttpEngine::completed, relay, pass(Event::Completed));
    connect(engine, &HttpEngine::cancelled, relay, pass(Event::Cancelled));
    connect(engine, &HttpEngine::failed, relay, passText(Event::Failed));
    connect(engine, &HttpEngine::startFailed, relay, passText(Event::StartFailed));
    // Queued, so onStatus always runs in this object's thread, never in the transfer thread.
    connect(relay, &TransferRelay::status, this, &HttpTransfer::onStatus, Qt::QueuedConnection);
    TransferThread::adopt(relay);
}

// Hands the relay, and the engine under it, back to the transfer thread to end there.
HttpTransfer::~HttpTransfer() {
    TransferThread::release(m_relay);
}

void HttpTransfer::setConnections(int count) {
    QMetaObject::invokeMethod(
        m_engine, [engine = m_engine, count] { engine->setConnections(count); },
        Qt::QueuedConnection);
}

void HttpTransfer::setSpeedLimit(qint64 bytesPerSecond) {
    QMetaObject::invokeMethod(
        m_engine, [engine = m_engine, bytesPerSecond] { engine->setSpeedLimit(bytesPerSecond); },
        Qt::QueuedConnection);
}

void HttpTransfer::setPieces(const PieceMap& pieces) {
    // Stored at once as well, so pieces() shows them before the engine has taken them or sent any
    // event.
    m_last.pieces = pieces;
    QMetaObject::invokeMethod(
        m_engine, [engine = m_engine, pieces] { engine->setPieces(pieces); }, Qt::QueuedConnection);
}

void HttpTransfer::start(const QString& url, const QString& fileName, const QString& rtmpPlayPath,
                         const RequestHeaders& requestHeaders, qint64 expectedSize) {
    m_fileName = fileName;
    m_rtmp = !rtmpPlayPath.isEmpty();
    // Cleared here so fileSize() and speed() stop showing the previous read before its first event
    // arrives; pieces are kept for the resume.
    m_last.fileSize = 0;
    m_last.speed = 0;
    QMetaObject::invokeMethod(
        m_engine,
        [engine = m_engine, url, fileName, rtmpPlayPath, requestHeaders, expectedSize] {
            engine->start(url, fileName, rtmpPlayPath, requestHeaders, expectedSize);
        },
        Qt::QueuedConnection);
}

void HttpTransfer::cancel(bool abort) {
    QMetaObject::invokeMethod(
        m_engine, [engine = m_engine, abort] { engine->cancel(abort); }, Qt::QueuedConnection);
}

void HttpTransfer::onStatus(const TransferStatus& status) {
    // The whole snapshot is replaced, so every getter shows the latest event's state.
    m_last = status;
    switch (status.event) {
    case TransferStatus::Event::Progress:
        emit progress(status.bytes);
        break;
    case TransferStatus::Event::Completed:
        emit completed(status.bytes);
        break;
    case TransferStatus::Event::Cancelled:
    // A Stopped event is also reported as cancelled().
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
