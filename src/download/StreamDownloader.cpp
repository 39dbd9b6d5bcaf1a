#include "download/StreamDownloader.h"

#include "download/DashManifest.h"
#include "download/HlsPlaylist.h"
#include "download/MemberRead.h"
#include "download/SpeedLimit.h"
#include "platform/OwnedFile.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int TransferTimeoutMs = 30000;
constexpr qint64 KeyBytes = 16;

bool isDone(const PieceMap& map, qint64 index) {
    for (const PieceMap::Range& range : map.done) {
        if (index >= range.start && index < range.end)
            return true;
    }
    return false;
}

bool looksLikeDash(const QByteArray& text) {
    return StreamInfo::isDash(text);
}

} // namespace

StreamDownloader::StreamDownloader(QObject* parent)
    : QObject(parent), mNetwork(new QNetworkAccessManager(this)), mReloadTimer(new QTimer(this)),
      mLimit(new SpeedLimit(this)) {
    mReloadTimer->setSingleShot(true);
    connect(mReloadTimer, &QTimer::timeout, this, &StreamDownloader::reload);
}

StreamDownloader::~StreamDownloader() {
    abortAll();
}

void StreamDownloader::setConnections(int connections) {
    mConnections = std::max(connections, 1);
}

void StreamDownloader::setSpeedLimit(qint64 bytesPerSecond) {
    mLimit->setRate(bytesPerSecond);
}

qint64 StreamDownloader::speedLimit() const {
    return mLimit->rate();
}

int StreamDownloader::segmentsDone() const {
    return mDoneCount;
}

void StreamDownloader::forget(MemberRead* read) {
    mReads.removeOne(read);
    read->deleteLater();
}

void StreamDownloader::readText(const QUrl& url, qint64 limit, TextHandler handler) {
    auto* read = new MemberRead(mNetwork, mPolicy, TransferTimeoutMs, this);
    mReads.append(read);
    connect(read, &MemberRead::finished, this, [this, read, handler] {
        forget(read);
        handler(read, {});
    });
    connect(read, &MemberRead::failed, this, [this, read, handler](const QString& reason) {
        forget(read);
        handler(read, reason);
    });
    read->readText(url, limit);
}

void StreamDownloader::probe(const QString& url, const RequestHeaders& headers) {
    abortAll();
    mUrl = QUrl(url);
    mPolicy = RequestPolicy(mUrl, headers);
    mStage = Stage::Probe;
    readText(mUrl, MaxPlaylistBytes, [this](MemberRead* read, const QString& error) {
        mStage = Stage::Idle;
        if (!error.isEmpty()) {
            StreamInfo info;
            info.error = error;
            emit probed(info);
            return;
        }
        const QByteArray& text = read->text();
        const QUrl address = read->url();
        StreamInfo info = StreamInfo::read(text, address);
        const HlsPlaylist master = info.error.isEmpty() && !looksLikeDash(text)
                                       ? HlsPlaylist::parse(text, address)
                                       : HlsPlaylist();
        if (!master.isMaster() || master.variants().isEmpty()) {
            emit probed(info);
            return;
        }
        // A master tells no duration: its best variant's playlist does.
        const HlsPlaylist::Variant best = *std::max_element(
            master.variants().begin(), master.variants().end(),
            [](const auto& a, const auto& b) { return a.bandwidth < b.bandwidth; });
        readText(best.uri, MaxPlaylistBytes,
                 [this, info](MemberRead* media, const QString& error) mutable {
                     const HlsPlaylist playlist = HlsPlaylist::parse(media->text(), media->url());
                     if (!error.isEmpty())
                         info.error = error;
                     else if (!playlist.isValid())
                         info.error = playlist.error();
                     info.duration = playlist.duration();
                     info.live = !playlist.isEnded();
                     for (const HlsPlaylist::Segment& segment : playlist.segments())
                         info.members.append(segment.uri.toString());
                     info.members.removeDuplicates();
                     emit probed(info);
                 });
    });
}

void StreamDownloader::start(const QString& url, const QString& workFolder, qint64 bandwidth,
                             const RequestHeaders& headers, const PieceMap& done) {
    abortAll();
    mUrl = QUrl(url);
    mPolicy = RequestPolicy(mUrl, headers);
    mWorkFolder = workFolder;
    mBandwidth = bandwidth;
    mResumeFrom = done;
    mDone.clear();
    mTasks.clear();
    mFirst = mNext = 0;
    mReady.clear();
    mBusy = mDoneCount = 0;
    mSources.clear();
    mBytes = 0;
    mKeys.clear();
    mLive = false;
    mStopping = false;
    mDuration = 0;
    mRunning = true;
    mStage = Stage::Manifest;
    const quint64 serial = ++mSerial;
    // A link at the folder's name would take the segments elsewhere.
    const OwnedFile::Entry folder = OwnedFile::entry(workFolder);
    if (folder != OwnedFile::Entry::Folder &&
        (folder != OwnedFile::Entry::Missing || !QDir().mkdir(workFolder))) {
        QTimer::singleShot(0, this, [this, serial] {
            if (serial == mSerial)
                fail(QStringLiteral("cannot create the segment folder"));
        });
        return;
    }
    readText(mUrl, MaxPlaylistBytes, [this](MemberRead* read, const QString& error) {
        if (!error.isEmpty())
            fail(error, read->failureMayPass());
        else
            onManifest(read);
    });
}
void StreamDownloader::onManifest(MemberRead* read) {
    const QByteArray& text = read->text();
    const QUrl address = read->url();
    if (looksLikeDash(text)) {
        const DashManifest manifest = DashManifest::parse(text, address);
        if (!manifest.isValid()) {
            fail(manifest.error());
            return;
        }
        mDuration = manifest.duration();
        // The chosen picture (or the best), and the best separate sound beside it.
        int chosen = -1;
        bool hasVideo = false;
        const auto& reps = manifest.representations();
        for (const auto& rep : reps)
            hasVideo = hasVideo || rep.kind != DashManifest::Kind::Audio;
        for (qsizetype i = 0; i < reps.size(); ++i) {
            if ((reps[i].kind == DashManifest::Kind::Audio) == hasVideo)
                continue;
            if (chosen < 0 || (reps[i].bandwidth == mBandwidth) ||
                (reps[chosen].bandwidth != mBandwidth &&
                 reps[i].bandwidth > reps[chosen].bandwidth))
                chosen = int(i);
        }
        QList<int> picked = {chosen};
        if (hasVideo && manifest.bestAudio() >= 0)
            picked.append(manifest.bestAudio());
        for (int rep : picked) {
            const int track = int(mSources.size());
            TrackSource source;
            source.fragmented = !reps[rep].initialization.uri.isEmpty();
            mSources.append(source);
            if (source.fragmented) {
                Task init;
                init.track = track;
                init.uri = reps[rep].initialization.uri;
                init.offset = reps[rep].initialization.offset;
                init.length = reps[rep].initialization.length;
                init.init = true;
                addTask(init);
            }
            for (const DashManifest::Segment& segment : reps[rep].segments) {
                Task task;
                task.track = track;
                task.uri = segment.uri;
                task.offset = segment.offset;
                task.length = segment.length;
                addTask(task);
            }
        }
        mStage = Stage::Segments;
        fetchKeys();
        return;
    }

    const HlsPlaylist playlist = HlsPlaylist::parse(text, address);
    if (!playlist.isValid()) {
        fail(playlist.error());
        return;
    }
    if (!playlist.isMaster()) {
        mSources.append(TrackSource());
        mSources.last().playlist = address;
        mStage = Stage::Media;
        mPendingPlaylists = 1;
        useMediaPlaylist(playlist, 0);
        return;
    }
    const auto& variants = playlist.variants();
    qsizetype chosen = 0;
    for (qsizetype i = 1; i < variants.size(); ++i) {
        if (variants[i].bandwidth == mBandwidth ||
            (variants[chosen].bandwidth != mBandwidth &&
             variants[i].bandwidth > variants[chosen].bandwidth))
            chosen = i;
    }
    mSources.append(TrackSource());
    mSources.last().playlist = variants[chosen].uri;
    const QList<HlsPlaylist::Rendition> audio = playlist.audioFor(variants[chosen]);
    if (!audio.isEmpty()) {
        mSources.append(TrackSource());
        mSources.last().playlist = audio.front().uri;
    }
    mStage = Stage::Media;
    mPendingPlaylists = int(mSources.size());
    for (int track = 0; track < mSources.size(); ++track) {
        readText(mSources[track].playlist, MaxPlaylistBytes,
                 [this, track](MemberRead* media, const QString& error) {
                     onMediaPlaylist(media, error, track);
                 });
    }
}

void StreamDownloader::onMediaPlaylist(MemberRead* read, const QString& error, int track) {
    if (mStopping)
        return;
    if (!error.isEmpty()) {
        if (mStage == Stage::Media)
            fail(error, read->failureMayPass());
        else
            mReloadTimer->start(1000); // a live reload that failed is tried again
        return;
    }
    const HlsPlaylist playlist = HlsPlaylist::parse(read->text(), read->url());
    if (!playlist.isValid() || playlist.isMaster()) {
        if (mStage == Stage::Media)
            fail(playlist.isValid() ? QStringLiteral("bad media playlist") : playlist.error());
        return;
    }
    useMediaPlaylist(playlist, track);
}

void StreamDownloader::useMediaPlaylist(const HlsPlaylist& playlist, int track) {
    const bool first = mStage == Stage::Media;
    addHlsSegments(track, playlist);
    if (track == 0 && first)
        mDuration = playlist.duration();
    if (!playlist.isEnded()) {
        mLive = true;
        if (track == 0 && !mStopping)
            mReloadTimer->start(int(std::max(1.0, playlist.targetDuration()) * 1000));
    } else if (track == 0) {
        mLive = false;
    }
    if (first && --mPendingPlaylists > 0)
        return;
    mStage = Stage::Segments;
    fetchKeys();
}

void StreamDownloader::addHlsSegments(int track, const HlsPlaylist& playlist) {
    if (mStage == Stage::Segments && !playlist.segments().isEmpty())
        dropPassedSegments(track, playlist.segments().front().sequence);
    TrackSource& source = mSources[track];
    for (const HlsPlaylist::Segment& segment : playlist.segments()) {
        if (segment.sequence <= source.lastSequence)
            continue;
        if (segment.map >= 0 && !source.fragmented) {
            // The initialisation section leads the track; a stream that changes it midway is
            // not one file.
            const HlsPlaylist::Map& map = playlist.maps()[segment.map];
            Task init;
            init.track = track;
            init.uri = map.uri;
            init.offset = map.offset;
            init.length = map.length;
            init.init = true;
            addTask(init);
            source.fragmented = true;
        }
        Task task;
        task.track = track;
        task.uri = segment.uri;
        task.offset = segment.offset;
        task.length = segment.length;
        task.sequence = segment.sequence;
        if (segment.key >= 0) {
            task.keyUri = playlist.keys()[segment.key].uri;
            task.iv = playlist.ivFor(segment);
        }
        addTask(task);
        source.lastSequence = segment.sequence;
    }
}

// A live playlist's segments that left its window before they were asked for are gone from the
// server; a recording that cannot keep up with the stream would otherwise hold more of them at
// every reload without end. They leave the list, the oldest first, as long as nothing asked,
// finished or of another track stands among them: only segments never asked for move down.
void StreamDownloader::dropPassedSegments(int track, qint64 firstSequence) {
    const auto from = mTasks.begin() + (mNext - mFirst);
    auto end = from;
    while (end != mTasks.end() && end->track == track && !end->init && !end->done &&
           end->sequence >= 0 && end->sequence < firstSequence)
        ++end;
    if (end == from)
        return;
    // Segments after them move down: none may be finished (a resumed stream) or an
    // initialisation section whose index is kept.
    for (auto t = end; t != mTasks.end(); ++t) {
        if (t->done || t->init)
            return;
    }
    mTasks.erase(from, end);
    mDone.total = segmentsTotal();
}

void StreamDownloader::addTask(const Task& task) {
    if (task.init)
        mSources[task.track].initIndex = segmentsTotal();
    mTasks.push_back(task);
    mDone.total = segmentsTotal();
}

void StreamDownloader::fetchKeys() {
    if (!mKeyPending.isEmpty())
        return;
    for (const Task& task : mTasks) {
        if (task.keyUri.isEmpty() || mKeys.contains(task.keyUri))
            continue;
        mKeyPending = task.keyUri;
        // One byte more than a key tells a body that is not one.
        readText(task.keyUri, KeyBytes, [this](MemberRead* read, const QString& error) {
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
    if (mResumeFrom.total == segmentsTotal() && !mResumeFrom.isEmpty()) {
        for (qint64 i = mFirst; i < segmentsTotal(); ++i) {
            Task& t = task(i);
            const QFileInfo file(taskFile(t.track, i));
            if (isDone(mResumeFrom, i) && file.exists()) {
                t.done = true;
                ++mDoneCount;
                mDone.add(i, i + 1);
                mSources[t.track].done.add(i, i + 1);
                mBytes += file.size();
            }
        }
        mResumeFrom.clear();
        emit progress(mBytes, segmentsDone(), segmentsTotal());
    }
    dispatch();
}

QString StreamDownloader::taskFile(int track, qint64 index) const {
    return mWorkFolder +
           QStringLiteral("/t%1-%2.seg").arg(track).arg(index, 6, 10, QLatin1Char('0'));
}

void StreamDownloader::dispatch() {
    if (mStage != Stage::Segments || !mRunning)
        return;
    while (mBusy < mConnections && !mStopping) {
        qint64 index = -1;
        if (!mReady.isEmpty()) {
            index = mReady.takeFirst();
        } else if (mNext < segmentsTotal()) {
            const Task& next = task(mNext);
            if (!next.keyUri.isEmpty() && !mKeys.contains(next.keyUri))
                break;
            index = mNext++;
            if (next.done)
                continue;
        } else {
            break;
        }
        fetch(index);
    }
    checkComplete();
}

void StreamDownloader::fetch(qint64 index) {
    const Task& t = task(index);
    ++mBusy;
    MemberRead::Target target;
    target.path = taskFile(t.track, index);
    target.offset = t.offset;
    target.length = t.length;
    if (!t.keyUri.isEmpty()) {
        target.key = mKeys.value(t.keyUri);
        target.iv = t.iv;
    }
    auto* read = new MemberRead(mNetwork, mPolicy, TransferTimeoutMs, this);
    mReads.append(read);
    connect(read, &MemberRead::finished, this, [this, read, index] {
        forget(read);
        onSegment(read, index);
    });
    connect(read, &MemberRead::failed, this,
            [this, read, index](const QString& reason, bool permanent) {
                forget(read);
                --mBusy;
                if (permanent)
                    fail(QStringLiteral("segment %1: %2").arg(index + 1).arg(reason));
                else
                    retry(index, reason, read->failureMayPass());
            });
    read->readFile(t.uri, target, mLimit);
}

void StreamDownloader::onSegment(MemberRead* read, qint64 index) {
    --mBusy;
    Task& t = task(index);
    t.done = true;
    ++mDoneCount;
    mDone.add(index, index + 1);
    mSources[t.track].done.add(index, index + 1);
    mBytes += read->written();
    // Finished segments at the front are not held any longer.
    while (!mTasks.empty() && mTasks.front().done && mFirst < mNext) {
        mTasks.pop_front();
        ++mFirst;
    }
    emit progress(mBytes, segmentsDone(), segmentsTotal());
    dispatch();
}

void StreamDownloader::retry(qint64 index, const QString& reason, bool mayPass) {
    if (mStopping) {
        checkComplete();
        return;
    }
    Task& t = task(index);
    if (++t.attempts >= MaxAttempts) {
        fail(QStringLiteral("segment %1: %2").arg(index + 1).arg(reason), mayPass);
        return;
    }
    ++mBusy; // held back until its pause is over
    const quint64 serial = mSerial;
    QTimer::singleShot(mRetryDelayMs << (t.attempts - 1), this, [this, serial, index] {
        if (serial != mSerial || mStopping)
            return;
        --mBusy;
        mReady.append(index);
        dispatch();
    });
}

void StreamDownloader::reload() {
    if (!mRunning || mStopping || mSources.isEmpty())
        return;
    for (int track = 0; track < mSources.size(); ++track) {
        readText(mSources[track].playlist, MaxPlaylistBytes,
                 [this, track](MemberRead* read, const QString& error) {
                     onMediaPlaylist(read, error, track);
                 });
    }
}

void StreamDownloader::checkComplete() {
    if (mStage != Stage::Segments || !mRunning || mBusy > 0)
        return;
    if (mStopping || (!mLive && segmentsDone() == segmentsTotal()))
        complete();
}

void StreamDownloader::complete() {
    QList<StreamJoiner::Track> tracks;
    for (int i = 0; i < mSources.size(); ++i) {
        const TrackSource& source = mSources[i];
        StreamJoiner::Track track;
        track.fragmented = source.initIndex >= 0 && isDone(source.done, source.initIndex);
        for (const PieceMap::Range& range : source.done.done) {
            for (qint64 index = range.start; index < range.end; ++index)
                track.files.append(taskFile(i, index));
        }
        if (track.files.size() > int(track.fragmented))
            tracks.append(track);
    }
    const bool live = mLive;
    mRunning = false;
    mStage = Stage::Idle;
    mReloadTimer->stop();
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
    if (mLive && mStage == Stage::Segments) {
        // A recording ends with what has arrived; segments under way or waiting for a retry are
        // given up.
        mStopping = true;
        mReloadTimer->stop();
        const QList<MemberRead*> reads = std::exchange(mReads, {});
        for (MemberRead* read : reads) {
            read->abort();
            read->deleteLater();
        }
        mBusy = 0;
        mReady.clear();
        mKeyPending.clear();
        const quint64 serial = mSerial;
        QTimer::singleShot(0, this, [this, serial] {
            if (serial == mSerial)
                checkComplete();
        });
        return;
    }
    abortAll();
    mRunning = false;
    mStage = Stage::Idle;
    emit stopped();
}

void StreamDownloader::fail(const QString& reason, bool mayPass) {
    mFailureMayPass = mayPass;
    abortAll();
    mRunning = false;
    mStage = Stage::Idle;
    emit failed(reason);
}

void StreamDownloader::abortAll() {
    ++mSerial;
    mReloadTimer->stop();
    mKeyPending.clear();
    const QList<MemberRead*> reads = std::exchange(mReads, {});
    for (MemberRead* read : reads) {
        read->disconnect(this);
        read->abort();
        read->deleteLater();
    }
    mBusy = 0;
    mReady.clear();
}
