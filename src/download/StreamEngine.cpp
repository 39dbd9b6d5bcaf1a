/*
 * Drives a stream download. The loader reads the playlists into m_segments and signals new
 * segments; keys are then fetched one at a time, and segments are read by up to m_connections
 * concurrent reads, each limited by m_limit. Control runs start → loader → onSegmentsAdded →
 * fetchKeys → dispatch → fetch → onSegment or retry → dispatch → checkComplete → complete. m_busy
 * counts reads under way plus retries still in their pause, and completion waits for it to reach
 * zero. Each abort, completion or new start bumps m_serial, so timers queued for an earlier run
 * find a different serial and stay silent.
 */
#include "download/StreamEngine.h"

#include "download/MemberRead.h"
#include "download/SpeedLimit.h"
#include "platform/OwnedFile.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Exact size a key must have; any other length makes the key callback fail the download.
constexpr qint64 KeyBytes = 16;

} // namespace

// m_segments is declared before m_loader, so the loader is handed a segment list that is already
// built.
StreamEngine::StreamEngine(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)),
      m_loader(new StreamPlaylistLoader(m_network, m_segments, this)),
      m_limit(new SpeedLimit(this)) {
    connect(m_loader, &StreamPlaylistLoader::probed, this, &StreamEngine::probed);
    connect(m_loader, &StreamPlaylistLoader::segmentsAdded, this, &StreamEngine::onSegmentsAdded);
    connect(m_loader, &StreamPlaylistLoader::failed, this, &StreamEngine::fail);
}

StreamEngine::~StreamEngine() {
    abortAll();
}

void StreamEngine::setConnections(int connections) {
    // Anything below one becomes one, so dispatch() can always start a read.
    m_connections = std::max(connections, 1);
}

void StreamEngine::setSpeedLimit(qint64 bytesPerSecond) {
    m_limit->setRate(bytesPerSecond);
}

qint64 StreamEngine::speedLimit() const {
    return m_limit->rate();
}

int StreamEngine::segmentsDone() const {
    return m_segments.doneCount();
}

// Called from the read's own handler, so deletion is deferred; the callers still ask the read for
// written() or failureMayPass() afterwards.
void StreamEngine::forget(MemberRead* read) {
    m_reads.removeOne(read);
    read->deleteLater();
}

void StreamEngine::probe(const QString& url, const RequestHeaders& headers) {
    abortAll();
    m_policy = RequestPolicy(QUrl(url), headers);
    m_loader->setPolicy(m_policy);
    m_loader->probe(QUrl(url));
}

void StreamEngine::start(const QString& url, const QString& workFolder, qint64 bandwidth,
                         const RequestHeaders& headers, const PieceMap& done) {
    abortAll();
    m_policy = RequestPolicy(QUrl(url), headers);
    m_loader->setPolicy(m_policy);
    m_segments.reset(workFolder);
    m_resumeFrom = done;
    m_ready.clear();
    m_busy = 0;
    m_keys.clear();
    m_stopping = false;
    m_fetching = false;
    m_running = true;
    m_loader->reset();
    // Captured for the deferred folder failure: a stop or new start before the event loop runs
    // changes the serial and drops it.
    const quint64 serial = ++m_serial;
    // A link at the folder's name would take the segments elsewhere.
    const OwnedFile::Entry folder = OwnedFile::entry(workFolder);
    // Only an existing folder, or a missing path that mkdir creates, lets the download go on.
    if (folder != OwnedFile::Entry::Folder &&
        (folder != OwnedFile::Entry::Missing || !QDir().mkdir(workFolder))) {
        QTimer::singleShot(0, this, [this, serial] {
            if (serial == m_serial)
                fail(QStringLiteral("cannot create the segment folder"));
        });
        return;
    }
    m_loader->load(QUrl(url), bandwidth);
}

void StreamEngine::onSegmentsAdded() {
    // Set again on every segmentsAdded; before the first one, dispatch() and checkComplete()
    // return at once.
    m_fetching = true;
    fetchKeys();
}

void StreamEngine::fetchKeys() {
    // One key read at a time; its callback clears the guard and calls fetchKeys() again for the
    // next key.
    if (!m_keyPending.isEmpty())
        return;
    // Scans from the first held segment, so keys of segments already dropped are never fetched.
    for (qint64 i = m_segments.first(); i < m_segments.total(); ++i) {
        const QUrl keyUri = m_segments.task(i).keyUri;
        if (keyUri.isEmpty() || m_keys.contains(keyUri))
            continue;
        m_keyPending = keyUri;
        // One byte more than a key tells a body that is not one.
        m_loader->readText(keyUri, KeyBytes, [this](MemberRead* read, const QString& error) {
            if (!error.isEmpty()) {
                fail(QStringLiteral("key: ") + error, read->failureMayPass());
                return;
            }
            if (read->text().size() != KeyBytes) {
                fail(QStringLiteral("key: not 16 bytes"));
                return;
            }
            m_keys.insert(m_keyPending, read->text());
            m_keyPending.clear();
            fetchKeys();
        });
        return;
    }
    // What an earlier start of the same stream left.
    if (m_segments.resume(m_resumeFrom)) {
        // Cleared only when resume() returns true, so a later batch tries it again otherwise.
        m_resumeFrom.clear();
        emit progress(m_segments.bytes(), segmentsDone(), segmentsTotal());
    }
    dispatch();
}

void StreamEngine::dispatch() {
    if (!m_fetching || !m_running)
        return;
    // Retries whose pause is over take free connections before untouched segments.
    while (m_busy < m_connections && !m_stopping) {
        qint64 index = -1;
        if (!m_ready.isEmpty()) {
            index = m_ready.takeFirst();
        } else if (m_segments.nextIndex() < m_segments.total()) {
            const StreamSegmentList::Task& next = m_segments.task(m_segments.nextIndex());
            // Waits at the first segment whose key is missing; the key callback leads back here
            // through fetchKeys().
            if (!next.keyUri.isEmpty() && !m_keys.contains(next.keyUri))
                break;
            index = m_segments.next();
            // A segment already done, for example one restored by resume(), is passed over without
            // using a connection.
            if (next.done)
                continue;
        } else {
            break;
        }
        fetch(index);
    }
    // Also covers a pass that started nothing because every remaining segment was done.
    checkComplete();
}

void StreamEngine::fetch(qint64 index) {
    const StreamSegmentList::Task& t = m_segments.task(index);
    // Balanced by exactly one decrement, in the finished or failed handler below.
    ++m_busy;
    MemberRead::Target target;
    target.path = m_segments.taskFile(t.track, index);
    target.offset = t.offset;
    target.length = t.length;
    if (!t.keyUri.isEmpty()) {
        // Encrypted segments get the key fetched earlier and their own IV; plain ones get neither.
        target.key = m_keys.value(t.keyUri);
        target.iv = t.iv;
    }
    auto* read = new MemberRead(m_network, m_policy, StreamPlaylistLoader::TransferTimeoutMs, this);
    m_reads.append(read);
    connect(read, &MemberRead::finished, this, [this, read, index] {
        // Leaving m_reads before the handler runs means stop() and abortAll() never touch a
        // finished read.
        forget(read);
        onSegment(read, index);
    });
    connect(read, &MemberRead::failed, this,
            [this, read, index](const QString& reason, bool permanent) {
                forget(read);
                --m_busy;
                // Permanent failures end the whole download; the number shown counts from 1, so
                // index 4 reads "segment 5".
                if (permanent)
                    fail(QStringLiteral("segment %1: %2").arg(index + 1).arg(reason));
                else
                    retry(index, reason, read->failureMayPass());
            });
    read->readFile(t.uri, target, m_limit);
}

void StreamEngine::onSegment(MemberRead* read, qint64 index) {
    --m_busy;
    m_segments.finish(index, read->written());
    emit progress(m_segments.bytes(), segmentsDone(), segmentsTotal());
    dispatch();
}

void StreamEngine::retry(qint64 index, const QString& reason, bool mayPass) {
    if (m_stopping) {
        checkComplete();
        return;
    }
    StreamSegmentList::Task& t = m_segments.task(index);
    // With MaxAttempts 4, the first three failures schedule retries and the fourth ends the
    // download.
    if (++t.attempts >= MaxAttempts) {
        fail(QStringLiteral("segment %1: %2").arg(index + 1).arg(reason), mayPass);
        return;
    }
    ++m_busy; // held back until its pause is over
    const quint64 serial = m_serial;
    // Pauses of 500, 1000 and 2000 ms with the default delay; a changed serial or a stop drops the
    // retry.
    QTimer::singleShot(m_retryDelayMs << (t.attempts - 1), this, [this, serial, index] {
        if (serial != m_serial || m_stopping)
            return;
        --m_busy;
        m_ready.append(index);
        dispatch();
    });
}

void StreamEngine::checkComplete() {
    if (!m_fetching || !m_running || m_busy > 0)
        return;
    // Live streams end only by stop(); finite ones end when the done count reaches the total.
    if (m_stopping || (!isLive() && segmentsDone() == segmentsTotal()))
        complete();
}

void StreamEngine::complete() {
    // The tracks are read before the state is cleared; the serial bump then silences any queued
    // timer of this run.
    const QList<StreamJoiner::Track> tracks = m_segments.joinTracks();
    const bool live = isLive();
    m_running = false;
    m_fetching = false;
    m_loader->abort();
    ++m_serial;
    if (tracks.isEmpty()) {
        emit failed(live ? QStringLiteral("nothing recorded") : QStringLiteral("no segments"));
        return;
    }
    emit completed(tracks);
}

void StreamEngine::stop() {
    if (!m_running)
        return;
    // Only a live recording that is already fetching ends by completing; everything else is
    // aborted with stopped().
    if (isLive() && m_fetching) {
        // A recording ends with what has arrived; segments under way or waiting for a retry are
        // given up.
        m_stopping = true;
        m_loader->stopReloading();
        const QList<MemberRead*> reads = std::exchange(m_reads, {});
        for (MemberRead* read : reads) {
            read->abort();
            read->deleteLater();
        }
        m_busy = 0;
        m_ready.clear();
        m_keyPending.clear();
        const quint64 serial = m_serial;
        // Deferred so completed() follows the return of stop(); an abort or start in between drops
        // it.
        QTimer::singleShot(0, this, [this, serial] {
            if (serial == m_serial)
                checkComplete();
        });
        return;
    }
    abortAll();
    m_running = false;
    m_fetching = false;
    emit stopped();
}

void StreamEngine::fail(const QString& reason, bool mayPass) {
    // Set before failed() is emitted, so its handlers see the right failureMayPass().
    m_failureMayPass = mayPass;
    abortAll();
    m_running = false;
    m_fetching = false;
    emit failed(reason);
}

void StreamEngine::abortAll() {
    ++m_serial;
    m_loader->abort();
    m_keyPending.clear();
    const QList<MemberRead*> reads = std::exchange(m_reads, {});
    for (MemberRead* read : reads) {
        // Disconnecting before the abort keeps a read from re-entering this object's handlers.
        read->disconnect(this);
        read->abort();
        read->deleteLater();
    }
    m_busy = 0;
    m_ready.clear();
}
