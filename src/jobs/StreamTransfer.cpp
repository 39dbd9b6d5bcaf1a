/*
 * Carries out a stream job's transfer in two stages: a StreamDownloader in the transfer thread
 * fetches the segments into the work folder, and a StreamJoiner in this object's thread joins them
 * into the target. The downloader's signals become TransferStatus records posted through a
 * TransferRelay. The relay's source callback adds the downloader's state, and the records arrive
 * in onStatus over a queued connection. onStatus turns them into progress, stopped and failed
 * signals, or starts the join. mJoining routes stop() either to the joiner or to the downloader.
 */
#include "jobs/StreamTransfer.h"

#include "download/StreamDownloader.h"
#include "download/TransferRelay.h"
#include "download/TransferThread.h"

#include <algorithm>

StreamTransfer::StreamTransfer(QObject* parent)
    : QObject(parent), mRelay(new TransferRelay), mDownloader(new StreamDownloader(mRelay)),
      mJoiner(new StreamJoiner(this)) {
    using Event = TransferStatus::Event;
    StreamDownloader* downloader = mDownloader;
    TransferRelay* relay = mRelay;
    // Runs for each posted status and copies the downloader's current pieces, counts and live flag
    // into it; bytes are filled in only for Progress events.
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
    connect(downloader, &StreamDownloader::progress, relay, pass(Event::Progress));
    connect(downloader, &StreamDownloader::stopped, relay, pass(Event::Stopped));
    connect(downloader, &StreamDownloader::completed, relay,
            [relay](const QList<StreamJoiner::Track>& tracks) {
                TransferStatus s;
                s.event = Event::Completed;
                s.tracks = tracks;
                relay->post(s);
            });
    connect(downloader, &StreamDownloader::failed, relay, [relay](const QString& reason) {
        TransferStatus s;
        s.event = Event::Failed;
        s.message = reason;
        relay->post(s);
    });
    // Queued, so status handling always happens in this object's thread, not in the thread that
    // posts it.
    connect(relay, &TransferRelay::status, this, &StreamTransfer::onStatus, Qt::QueuedConnection);
    TransferThread::adopt(relay);
    connect(mJoiner, &StreamJoiner::finished, this,
            [this](const QString& output, const QString& error) {
                // Any join outcome clears both flags; an empty output path is the joiner's way of
                // reporting failure, and error carries the reason.
                mJoining = false;
                mFailureMayPass = false;
                if (output.isEmpty())
                    emit failed(error);
                else
                    emit completed(output);
            });
}

StreamTransfer::~StreamTransfer() {
    // The relay is handed to TransferThread::release rather than deleted directly.
    TransferThread::release(mRelay);
}

void StreamTransfer::start(const QString& url, const QString& target, qint64 bandwidth,
                           const RequestHeaders& headers, const PieceMap& done, int connections) {
    // Everything is reset before the queued start, so pieces() reports the resumed map and speed
    // counts from this call.
    mTarget = target;
    mSpeed = 0;
    mJoining = false;
    mFailureMayPass = false;
    mPieces = done;
    mClock.start();
    // Queued into the downloader's thread; the lambda captures its own copies, with the work
    // folder derived from target here.
    QMetaObject::invokeMethod(
        mDownloader,
        [downloader = mDownloader, url, folder = workFolder(target), bandwidth, headers, done,
         connections] {
            downloader->setConnections(connections);
            downloader->start(url, folder, bandwidth, headers, done);
        },
        Qt::QueuedConnection);
}

void StreamTransfer::setSpeedLimit(qint64 bytesPerSecond) {
    QMetaObject::invokeMethod(
        mDownloader,
        [downloader = mDownloader, bytesPerSecond] { downloader->setSpeedLimit(bytesPerSecond); },
        Qt::QueuedConnection);
}

void StreamTransfer::stop() {
    // A join in progress means the segments are all fetched, so the joiner is stopped and
    // stopped() is emitted without waiting.
    if (mJoining) {
        mJoining = false;
        mJoiner->stop();
        emit stopped();
        return;
    }
    // Outside a join the downloader stops in its own thread and reports back through a Stopped
    // status.
    QMetaObject::invokeMethod(
        mDownloader, [downloader = mDownloader] { downloader->stop(); }, Qt::QueuedConnection);
}

void StreamTransfer::onStatus(const TransferStatus& status) {
    // The piece map is taken from every status, whatever its event, so the job's saved state keeps
    // up.
    mPieces = status.pieces;
    switch (status.event) {
    case TransferStatus::Event::Progress: {
        // Speed is bytes per millisecond averaged since start(). A floor of 1 ms keeps the
        // division defined, and the result is capped at INT32_MAX: 3000000 bytes after 1500 ms
        // gives 2000.
        const qint64 elapsed = std::max<qint64>(1, mClock.elapsed());
        mSpeed = qint32(std::min<qint64>(status.bytes / elapsed, INT32_MAX));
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
        // Recorded before failed() is emitted, so a handler reading failureMayPass() sees the
        // value for this failure.
        mFailureMayPass = status.failureMayPass;
        emit failed(status.message);
        break;
    }
}

void StreamTransfer::onDownloaded(const QList<StreamJoiner::Track>& tracks) {
    // Set first, so a stop() that arrives while joining stops the joiner.
    mJoining = true;
    mJoiner->start(tracks, mTarget, workFolder(mTarget));
}
