/*
 * Drives a stream download. The loader reads the playlists into mSegments and announces new
 * segments; keys are then fetched one at a time, and segments are read by up to mConnections
 * concurrent reads through mLimit. Control runs start → loader → onSegmentsAdded → fetchKeys →
 * dispatch → fetch → onSegment or retry → dispatch → checkComplete → complete. mBusy counts reads
 * under way plus retries still in their pause, and completion waits for it to reach zero. Every
 * abort, completion or new start bumps mSerial, so timers queued for an earlier run find a
 * different serial and do nothing.
 */
#include "download/StreamDownloader.h"

#include "download/MemberRead.h"
#include "download/SpeedLimit.h"
#include "platform/OwnedFile.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Length every key must have: the key callback fails the download on a body of any other size.
constexpr qint64 KeyBytes = 16;

} // namespace

StreamDownloader::StreamDownloader(QObject* parent)
    : QObject(parent), mNetwork(new QNetworkAccessManager(this)),
      mLoader(new StreamPlaylistLoader(mNetwork, mSegments, this)), mLimit(new SpeedLimit(this)) {
    // Loader failures end the download through fail(), and its probe results are passed straight
    // on.
    connect(mLoader, &StreamPlaylistLoader::probed, this, &StreamDownloader::probed);
    connect(mLoader, &StreamPlaylistLoader::segmentsAdded, this,
            &StreamDownloader::onSegmentsAdded);
    connect(mLoader, &StreamPlaylistLoader::failed, this, &StreamDownloader::fail);
}

StreamDownloader::~StreamDownloader() {
    abortAll();
}

void StreamDownloader::setConnections(int connections) {
    // Values below one are raised to one, so dispatch() can always start at least one read.
    mConnections = std::max(connections, 1);
}

void StreamDownloader::setSpeedLimit(qint64 bytesPerSecond) {
    mLimit->setRate(bytesPerSecond);
}

qint64 StreamDownloader::speedLimit() const {
    return mLimit->rate();
}

int StreamDownloader::segmentsDone() const {
    return mSegments.doneCount();
}

// Runs inside the read's own signal handler, so the read is only deleted later; the callers still
// use it afterwards for written() or failureMayPass().
void StreamDownloader::forget(MemberRead* read) {
    mReads.removeOne(read);
    read->deleteLater();
}

void StreamDownloader::probe(const QString& url, const RequestHeaders& headers) {
    abortAll();
    mPolicy = RequestPolicy(QUrl(url), headers);
    mLoader->setPolicy(mPolicy);
    mLoader->probe(QUrl(url));
}

void StreamDownloader::start(const QString& url, const QString& workFolder, qint64 bandwidth,
                             const RequestHeaders& headers, const PieceMap& done) {
    abortAll();
    mPolicy = RequestPolicy(QUrl(url), headers);
    mLoader->setPolicy(mPolicy);
    mSegments.reset(workFolder);
    mResumeFrom = done;
    mReady.clear();
    mBusy = 0;
    mKeys.clear();
    mStopping = false;
    mFetching = false;
    mRunning = true;
    mLoader->reset();
    // This serial identifies this start; if a stop or another start comes before the event loop
    // runs, the deferred folder failure is dropped.
    const quint64 serial = ++mSerial;
    // A link at the folder's name would take the segments elsewhere.
    const OwnedFile::Entry folder = OwnedFile::entry(workFolder);
    // Passes only when the entry is a folder, or is missing and mkdir creates it; anything else is
    // reported as a failure.
    if (folder != OwnedFile::Entry::Folder &&
        (folder != OwnedFile::Entry::Missing || !QDir().mkdir(workFolder))) {
        // Reported from the event loop, because start() returns before any signal.
        QTimer::singleShot(0, this, [this, serial] {
            if (serial == mSerial)
                fail(QStringLiteral("cannot create the segment folder"));
        });
        return;
    }
    mLoader->load(QUrl(url), bandwidth);
}

void StreamDownloader::onSegmentsAdded() {
    // Set on every segmentsAdded; until then dispatch() and checkComplete() do nothing.
    mFetching = true;
    fetchKeys();
}

void StreamDownloader::fetchKeys() {
    // Only one key read at a time: the callback clears mKeyPending and scans again for the next
    // missing key.
    if (!mKeyPending.isEmpty())
        return;
    for (qint64 i = mSegments.first(); i < mSegments.total(); ++i) {
        const QUrl keyUri = mSegments.task(i).keyUri;
        if (keyUri.isEmpty() || mKeys.contains(keyUri))
            continue;
        mKeyPending = keyUri;
        // One byte more than a key tells a body that is not one.
        mLoader->readText(keyUri, KeyBytes, [this](MemberRead* read, const QString& error) {
            if (!error.isEmpty()) {
                fail(QStringLiteral("key: ") + error, read->failureMayPass());
                return;
            }
            if (read->text().size() != KeyBytes) {
                fail(QStringLiteral("key: not 16 bytes"));
                return;
            }
            mKeys.insert(mKeyPending, read->text());
            mKeyPending.clear();
            fetchKeys();
        });
        return;
    }
    // What an earlier start of the same stream left.
    if (mSegments.resume(mResumeFrom)) {
        // Cleared only when resume() returns true, so a later batch tries it again otherwise.
        mResumeFrom.clear();
        emit progress(mSegments.bytes(), segmentsDone(), segmentsTotal());
    }
    dispatch();
}

void StreamDownloader::dispatch() {
    if (!mFetching || !mRunning)
        return;
    // Fills free connections; segments whose retry pause is over go before new ones.
    while (mBusy < mConnections && !mStopping) {
        qint64 index = -1;
        if (!mReady.isEmpty()) {
            index = mReady.takeFirst();
        } else if (mSegments.nextIndex() < mSegments.total()) {
            const StreamSegmentList::Task& next = mSegments.task(mSegments.nextIndex());
            // Stops at the first segment whose key is not in yet; fetchKeys() calls dispatch()
            // again once it is.
            if (!next.keyUri.isEmpty() && !mKeys.contains(next.keyUri))
                break;
            // next() moves past a segment even if it is already done, and such a segment is
            // skipped without taking a connection.
            index = mSegments.next();
            if (next.done)
                continue;
        } else {
            break;
        }
        fetch(index);
    }
    // Checked after each pass, so a run whose remaining segments were all done completes here.
    checkComplete();
}

void StreamDownloader::fetch(qint64 index) {
    const StreamSegmentList::Task& t = mSegments.task(index);
    // mBusy rises before the read starts and falls in exactly one of the two handlers below.
    ++mBusy;
    MemberRead::Target target;
    target.path = mSegments.taskFile(t.track, index);
    target.offset = t.offset;
    target.length = t.length;
    if (!t.keyUri.isEmpty()) {
        target.key = mKeys.value(t.keyUri);
        target.iv = t.iv;
    }
    auto* read = new MemberRead(mNetwork, mPolicy, StreamPlaylistLoader::TransferTimeoutMs, this);
    mReads.append(read);
    connect(read, &MemberRead::finished, this, [this, read, index] {
        // Removing the read from mReads first keeps abortAll() and stop() from aborting a read
        // that has already ended.
        forget(read);
        onSegment(read, index);
    });
    connect(read, &MemberRead::failed, this,
            [this, read, index](const QString& reason, bool permanent) {
                forget(read);
                --mBusy;
                // A permanent failure ends the download; segment numbers are shown from 1, so
                // index 0 reads "segment 1".
                if (permanent)
                    fail(QStringLiteral("segment %1: %2").arg(index + 1).arg(reason));
                else
                    retry(index, reason, read->failureMayPass());
            });
    read->readFile(t.uri, target, mLimit);
}

void StreamDownloader::onSegment(MemberRead* read, qint64 index) {
    --mBusy;
    mSegments.finish(index, read->written());
    emit progress(mSegments.bytes(), segmentsDone(), segmentsTotal());
    dispatch();
}

void StreamDownloader::retry(qint64 index, const QString& reason, bool mayPass) {
    if (mStopping) {
        checkComplete();
        return;
    }
    StreamSegmentList::Task& t = mSegments.task(index);
    // attempts counts failures: with MaxAttempts 4, the fourth failure ends the download, so a
    // segment is read at most four times.
    if (++t.attempts >= MaxAttempts) {
        fail(QStringLiteral("segment %1: %2").arg(index + 1).arg(reason), mayPass);
        return;
    }
    ++mBusy; // held back until its pause is over
    const quint64 serial = mSerial;
    // The pause doubles: with 500 ms the retries wait 500, 1000 and 2000 ms. The serial check
    // drops it if the run ended or restarted meanwhile.
    QTimer::singleShot(mRetryDelayMs << (t.attempts - 1), this, [this, serial, index] {
        if (serial != mSerial || mStopping)
            return;
        --mBusy;
        mReady.append(index);
        dispatch();
    });
}

void StreamDownloader::checkComplete() {
    if (!mFetching || !mRunning || mBusy > 0)
        return;
    // A live stream completes only through stop(); a finite one completes once every segment is
    // done.
    if (mStopping || (!isLive() && segmentsDone() == segmentsTotal()))
        complete();
}

void StreamDownloader::complete() {
    // The tracks are taken before the state is reset, and the serial bump silences any timer still
    // queued for this run.
    const QList<StreamJoiner::Track> tracks = mSegments.joinTracks();
    const bool live = isLive();
    mRunning = false;
    mFetching = false;
    mLoader->abort();
    ++mSerial;
    if (tracks.isEmpty()) {
        emit failed(live ? QStringLiteral("nothing recorded") : QStringLiteral("no segments"));
        return;
    }
    emit completed(tracks);
}

void StreamDownloader::stop() {
    if (!mRunning)
        return;
    // Only a live recording that already has segments completes on stop; any other run is aborted
    // and reports stopped().
    if (isLive() && mFetching) {
        // A recording ends with what has arrived; segments under way or waiting for a retry are
        // given up.
        mStopping = true;
        mLoader->stopReloading();
        const QList<MemberRead*> reads = std::exchange(mReads, {});
        for (MemberRead* read : reads) {
            read->abort();
            read->deleteLater();
        }
        mBusy = 0;
        mReady.clear();
        mKeyPending.clear();
        const quint64 serial = mSerial;
        // Deferred so that completed() comes after stop() returns; another abort or start in
        // between drops it.
        QTimer::singleShot(0, this, [this, serial] {
            if (serial == mSerial)
                checkComplete();
        });
        return;
    }
    abortAll();
    mRunning = false;
    mFetching = false;
    emit stopped();
}

void StreamDownloader::fail(const QString& reason, bool mayPass) {
    // Stored before the signal, so a handler of failed() can read failureMayPass().
    mFailureMayPass = mayPass;
    abortAll();
    mRunning = false;
    mFetching = false;
    emit failed(reason);
}

void StreamDownloader::abortAll() {
    ++mSerial;
    mLoader->abort();
    mKeyPending.clear();
    const QList<MemberRead*> reads = std::exchange(mReads, {});
    for (MemberRead* read : reads) {
        // Disconnected before the abort, so a read cannot call back into this object's handlers.
        read->disconnect(this);
        read->abort();
        read->deleteLater();
    }
    mBusy = 0;
    mReady.clear();
}
