/*
 * Runs one stream job across two threads: a StreamEngine in the transfer thread downloads the
 * segments, and a StreamJoiner in this object's thread joins them into the target file. Each of
 * the engine's signals becomes a TransferStatus posted through a TransferRelay. The relay's source
 * callback adds the engine's pieces and counts, and the status reaches onStatus over a queued
 * connection. A completed download starts the join, and the joiner's finished signal ends the run.
 * m_joining decides whether stop() stops the joiner here or asks the engine to stop.
 */
#include "jobs/StreamRun.h"

#include "download/StreamEngine.h"
#include "download/TransferRelay.h"
#include "download/TransferThread.h"

#include <algorithm>

StreamRun::StreamRun(QObject* parent)
    : QObject(parent), m_relay(new TransferRelay), m_downloader(new StreamEngine(m_relay)),
      m_joiner(new StreamJoiner(this)) {
    using Event = TransferStatus::Event;
    StreamEngine* downloader = m_downloader;
    TransferRelay* relay = m_relay;
    // Called for each posted status, so every event carries the engine's current piece map and
    // counts; the byte count is read only for Progress.
    relay->setSource([downloader](TransferStatus& s) {
        s.pieces = downloader->pieces();
        s.segmentsDone = downloader->segmentsDone();
        s.segmentsTotal = downloader->segmentsTotal();
        s.live = downloader->isLive();
        s.failureMayPass = downloader->failureMayPass();
        if (s.event == Event::Progress)
            s.bytes = downloader->bytesDone();
    });
    // These run in the transfer thread, beside the downloader.
    const auto pass = [relay](Event event) {
        return [relay, event] {
            TransferStatus s;
            s.event = event;
            relay->post(s);
        };
    };
    connect(downloader, &StreamEngine::progress, relay, pass(Event::Progress));
    connect(downloader, &StreamEngine::stopped, relay, pass(Event::Stopped));
    connect(downloader, &StreamEngine::completed, relay,
            [relay](const QList<StreamJoiner::Track>& tracks) {
                TransferStatus s;
                s.event = Event::Completed;
                s.tracks = tracks;
                relay->post(s);
            });
    connect(downloader, &StreamEngine::failed, relay, [relay](const QString& reason) {
        TransferStatus s;
        s.event = Event::Failed;
        s.message = reason;
        relay->post(s);
    });
    // Queued, so onStatus runs in this object's thread whichever thread the relay posts from.
    connect(relay, &TransferRelay::status, this, &StreamRun::onStatus, Qt::QueuedConnection);
    TransferThread::adopt(relay);
    connect(m_joiner, &StreamJoiner::finished, this,
            [this](const QString& output, const QString& error) {
                // The join's outcome clears both flags, so a failed join never reads as a failure
                // that may pass; an empty output path means failure, with error as its reason.
                m_joining = false;
                m_failureMayPass = false;
                if (output.isEmpty())
                    emit failed(error);
                else
                    emit completed(output);
            });
}

StreamRun::~StreamRun() {
    // The relay goes back through TransferThread::release instead of being deleted from this
    // thread.
    TransferThread::release(m_relay);
}

void StreamRun::start(const QString& url, const QString& target, qint64 bandwidth,
                      const RequestHeaders& headers, const PieceMap& done, int connections) {
    // Resetting state before queuing the start means pieces() returns the given map until the
    // first status, and speed is measured from this moment.
    m_target = target;
    m_speed = 0;
    m_joining = false;
    m_failureMayPass = false;
    m_pieces = done;
    m_clock.start();
    // The start runs in the engine's own thread; the lambda holds copies of the URL, headers and
    // map, and the work folder is computed here.
    QMetaObject::invokeMethod(
        m_downloader,
        [downloader = m_downloader, url, folder = workFolder(target), bandwidth, headers, done,
         connections] {
            downloader->setConnections(connections);
            downloader->start(url, folder, bandwidth, headers, done);
        },
        Qt::QueuedConnection);
}

void StreamRun::setSpeedLimit(qint64 bytesPerSecond) {
    QMetaObject::invokeMethod(
        m_downloader,
        [downloader = m_downloader, bytesPerSecond] { downloader->setSpeedLimit(bytesPerSecond); },
        Qt::QueuedConnection);
}

void StreamRun::stop() {
    // While joining, the download is already over, so the joiner is stopped directly and stopped()
    // is emitted at once.
    if (m_joining) {
        m_joining = false;
        m_joiner->stop();
        emit stopped();
        return;
    }
    // Otherwise the engine stops in its thread, and its stopped signal comes back as a Stopped
    // status.
    QMetaObject::invokeMethod(
        m_downloader, [downloader = m_downloader] { downloader->stop(); }, Qt::QueuedConnection);
}

void StreamRun::onStatus(const TransferStatus& status) {
    // Every status carries the piece map, so it is stored before the event kind is looked at.
    m_pieces = status.pieces;
    switch (status.event) {
    case TransferStatus::Event::Progress: {
        // Average bytes per millisecond since start(): elapsed is at least 1 so the division is
        // defined, and the result is capped to fit qint32. For example, 5000000 bytes after 2000
        // ms gives 2500.
        const qint64 elapsed = std::max<qint64>(1, m_clock.elapsed());
        m_speed = qint32(std::min<qint64>(status.bytes / elapsed, INT32_MAX));
        // Live recordings have no end to measure against.
        const int percent = status.live || status.segmentsTotal <= 0
                                ? -1
                                : status.segmentsDone * 100 / status.segmentsTotal;
        emit progress(status.bytes, percent);
        break;
    }
    case TransferStatus::Event::Completed:
        onDownloaded(status.tracks);
        break;
    case TransferStatus::Event::Stopped:
    case TransferStatus::Event::Cancelled:
        emit stopped();
        break;
    case TransferStatus::Event::Failed:
    case TransferStatus::Event::StartFailed:
        // Stored before failed() is emitted, so a slot that calls failureMayPass() sees this
        // failure's answer.
        m_failureMayPass = status.failureMayPass;
        emit failed(status.message);
        break;
    }
}

void StreamRun::onDownloaded(const QList<StreamJoiner::Track>& tracks) {
    // Set before the joiner starts, so a stop() during the join reaches the joiner and not the
    // finished engine.
    m_joining = true;
    m_joiner->start(tracks, m_target, workFolder(m_target));
}
