#include "download/StreamDownloader.h"

#include "download/DashManifest.h"
#include "download/FreshRequest.h"
#include "download/HlsPlaylist.h"
#include "platform/OwnedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int TransferTimeoutMs = 30000;
// Playlists, manifests and keys are small; a larger answer is not one.
constexpr qint64 MaxPlaylistBytes = 64 * 1024 * 1024;

bool isDone(const PieceMap& map, qint64 index) {
    for (const PieceMap::Range& range : map.done) {
        if (index >= range.start && index < range.end)
            return true;
    }
    return false;
}

QString httpError(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        return QStringLiteral("HTTP %1").arg(status);
    return reply->errorString();
}

QByteArray decrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv, bool& ok) {
    ok = false;
    if (key.size() != 16 || iv.size() != 16 || data.size() % 16 != 0)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()),
                                       reinterpret_cast<const unsigned char*>(iv.constData())) != 1)
        return {};
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(data.constData()),
                          int(data.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                            &last) != 1)
        return {};
    out.truncate(written + last);
    ok = true;
    return out;
}

bool looksLikeDash(const QByteArray& text) {
    return StreamInfo::isDash(text);
}

} // namespace

StreamDownloader::StreamDownloader(QObject* parent)
    : QObject(parent), mNetwork(new QNetworkAccessManager(this)), mReloadTimer(new QTimer(this)) {
    mReloadTimer->setSingleShot(true);
    connect(mReloadTimer, &QTimer::timeout, this, &StreamDownloader::reload);
}

StreamDownloader::~StreamDownloader() {
    abortAll();
}

void StreamDownloader::setConnections(int connections) {
    mConnections = std::clamp(connections, 1, 16);
}

int StreamDownloader::segmentsDone() const {
    return int(mDone.doneBytes());
}

QNetworkReply* StreamDownloader::get(const QUrl& url, qint64 offset, qint64 length) {
    QNetworkRequest request = FreshRequest(url, TransferTimeoutMs);
    for (const auto& [name, value] : mHeaders)
        request.setRawHeader(name, value);
    if (length >= 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-' +
                                          QByteArray::number(offset + length - 1));
    QNetworkReply* reply = mNetwork->get(request);
    mReplies.append(reply);
    return reply;
}

void StreamDownloader::probe(const QString& url, const RequestHeaders& headers) {
    abortAll();
    mHeaders = headers;
    mUrl = QUrl(url);
    mStage = Stage::Probe;
    const quint64 serial = ++mSerial;
    QNetworkReply* reply = get(mUrl);
    connect(reply, &QNetworkReply::finished, this, [this, reply, serial] {
        mReplies.removeAll(reply);
        reply->deleteLater();
        if (serial != mSerial)
            return;
        mStage = Stage::Idle;
        if (reply->error() != QNetworkReply::NoError) {
            StreamInfo info;
            info.error = httpError(reply);
            emit probed(info);
            return;
        }
        const QByteArray text = reply->read(MaxPlaylistBytes);
        const QUrl address = reply->url();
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
        QNetworkReply* media = get(best.uri);
        connect(media, &QNetworkReply::finished, this, [this, media, serial, info]() mutable {
            mReplies.removeAll(media);
            media->deleteLater();
            if (serial != mSerial)
                return;
            const HlsPlaylist playlist =
                HlsPlaylist::parse(media->read(MaxPlaylistBytes), media->url());
            if (media->error() != QNetworkReply::NoError)
                info.error = httpError(media);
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
    mHeaders = headers;
    mUrl = QUrl(url);
    mWorkFolder = workFolder;
    mBandwidth = bandwidth;
    mResumeFrom = done;
    mDone.clear();
    mTasks.clear();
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
    QNetworkReply* reply = get(mUrl);
    connect(reply, &QNetworkReply::finished, this, [this, reply, serial] {
        mReplies.removeAll(reply);
        reply->deleteLater();
        if (serial == mSerial)
            onManifest(reply);
    });
}

void StreamDownloader::onManifest(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::NoError) {
        fail(httpError(reply));
        return;
    }
    const QByteArray text = reply->read(MaxPlaylistBytes);
    const QUrl address = reply->url();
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
                mTasks.append(init);
            }
            for (const DashManifest::Segment& segment : reps[rep].segments) {
                Task task;
                task.track = track;
                task.uri = segment.uri;
                task.offset = segment.offset;
                task.length = segment.length;
                mTasks.append(task);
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
        mSources.append({address, false, -1});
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
    mSources.append({variants[chosen].uri, false, -1});
    const QList<HlsPlaylist::Rendition> audio = playlist.audioFor(variants[chosen]);
    if (!audio.isEmpty())
        mSources.append({audio.front().uri, false, -1});
    mStage = Stage::Media;
    mPendingPlaylists = int(mSources.size());
    const quint64 serial = mSerial;
    for (int track = 0; track < mSources.size(); ++track) {
        QNetworkReply* media = get(mSources[track].playlist);
        connect(media, &QNetworkReply::finished, this, [this, media, serial, track] {
            mReplies.removeAll(media);
            media->deleteLater();
            if (serial == mSerial)
                onMediaPlaylist(media, track);
        });
    }
}

void StreamDownloader::onMediaPlaylist(QNetworkReply* reply, int track) {
    if (reply->error() != QNetworkReply::NoError) {
        if (mStage == Stage::Media)
            fail(httpError(reply));
        else
            mReloadTimer->start(1000); // a live reload that failed is tried again
        return;
    }
    const HlsPlaylist playlist = HlsPlaylist::parse(reply->read(MaxPlaylistBytes), reply->url());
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
    TrackSource& source = mSources[track];
    QList<HlsPlaylist::Map> added;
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
            mTasks.append(init);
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
        mTasks.append(task);
        source.lastSequence = segment.sequence;
    }
    mDone.total = mTasks.size();
}

void StreamDownloader::fetchKeys() {
    if (!mKeyPending.isEmpty())
        return;
    for (const Task& task : std::as_const(mTasks)) {
        if (task.keyUri.isEmpty() || mKeys.contains(task.keyUri))
            continue;
        mKeyPending = task.keyUri;
        const quint64 serial = mSerial;
        QNetworkReply* reply = get(task.keyUri);
        connect(reply, &QNetworkReply::finished, this, [this, reply, serial] {
            mReplies.removeAll(reply);
            reply->deleteLater();
            if (serial != mSerial)
                return;
            const QByteArray key = reply->read(17);
            if (reply->error() != QNetworkReply::NoError) {
                fail(QStringLiteral("key: ") + httpError(reply));
                return;
            }
            if (key.size() != 16) {
                fail(QStringLiteral("key: not 16 bytes"));
                return;
            }
            mKeys.insert(mKeyPending, key);
            mKeyPending.clear();
            fetchKeys();
        });
        return;
    }
    if (mDone.total != mTasks.size())
        mDone.total = mTasks.size();
    // What an earlier start of the same stream left.
    if (mResumeFrom.total == mTasks.size() && !mResumeFrom.isEmpty()) {
        for (qsizetype i = 0; i < mTasks.size(); ++i) {
            const QFileInfo file(taskFile(mTasks[i].track, int(i)));
            if (isDone(mResumeFrom, i) && file.exists()) {
                mDone.add(i, i + 1);
                mBytes += file.size();
            }
        }
        mResumeFrom.clear();
        emit progress(mBytes, segmentsDone(), segmentsTotal());
    }
    dispatch();
}

QString StreamDownloader::taskFile(int track, int index) const {
    return mWorkFolder +
           QStringLiteral("/t%1-%2.seg").arg(track).arg(index, 6, 10, QLatin1Char('0'));
}

void StreamDownloader::dispatch() {
    if (mStage != Stage::Segments || !mRunning)
        return;
    int busy = 0;
    for (const Task& task : std::as_const(mTasks))
        busy += task.busy ? 1 : 0;
    const quint64 serial = mSerial;
    for (qsizetype i = 0; i < mTasks.size() && busy < mConnections && !mStopping; ++i) {
        Task& task = mTasks[i];
        if (task.busy || isDone(mDone, i) ||
            (!task.keyUri.isEmpty() && !mKeys.contains(task.keyUri)))
            continue;
        task.busy = true;
        ++busy;
        QNetworkReply* reply = get(task.uri, task.offset, task.length);
        const int index = int(i);
        connect(reply, &QNetworkReply::finished, this, [this, reply, serial, index] {
            mReplies.removeAll(reply);
            reply->deleteLater();
            if (serial == mSerial)
                onSegment(reply, index);
        });
    }
    checkComplete();
}

void StreamDownloader::onSegment(QNetworkReply* reply, int index) {
    Task& task = mTasks[index];
    task.busy = false;
    if (reply->error() != QNetworkReply::NoError) {
        retry(index, httpError(reply));
        return;
    }
    QByteArray data = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (task.length >= 0 && status == 200) {
        // The server sent the whole file rather than the range.
        if (data.size() < task.offset + task.length) {
            retry(index, QStringLiteral("short answer"));
            return;
        }
        data = data.mid(task.offset, task.length);
    }
    if (task.length >= 0 && data.size() != task.length) {
        retry(index, QStringLiteral("short answer"));
        return;
    }
    if (!task.keyUri.isEmpty()) {
        bool ok = false;
        data = decrypt(data, mKeys.value(task.keyUri), task.iv, ok);
        if (!ok) {
            fail(QStringLiteral("segment %1: cannot decrypt").arg(index + 1));
            return;
        }
    }
    QSaveFile file(taskFile(task.track, index));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        fail(QStringLiteral("cannot write segment: ") + file.errorString());
        return;
    }
    mDone.add(index, index + 1);
    mBytes += data.size();
    emit progress(mBytes, segmentsDone(), segmentsTotal());
    dispatch();
}

void StreamDownloader::retry(int index, const QString& reason) {
    Task& task = mTasks[index];
    if (mStopping) {
        checkComplete();
        return;
    }
    if (++task.attempts >= MaxAttempts) {
        fail(QStringLiteral("segment %1: %2").arg(index + 1).arg(reason));
        return;
    }
    task.busy = true; // held back until its pause is over
    const quint64 serial = mSerial;
    QTimer::singleShot(mRetryDelayMs << (task.attempts - 1), this, [this, serial, index] {
        if (serial != mSerial || mStopping)
            return;
        mTasks[index].busy = false;
        dispatch();
    });
}

void StreamDownloader::reload() {
    if (!mRunning || mStopping || mSources.isEmpty())
        return;
    const quint64 serial = mSerial;
    for (int track = 0; track < mSources.size(); ++track) {
        QNetworkReply* reply = get(mSources[track].playlist);
        connect(reply, &QNetworkReply::finished, this, [this, reply, serial, track] {
            mReplies.removeAll(reply);
            reply->deleteLater();
            if (serial == mSerial && !mStopping)
                onMediaPlaylist(reply, track);
        });
    }
}

void StreamDownloader::checkComplete() {
    if (mStage != Stage::Segments || !mRunning)
        return;
    for (const Task& task : std::as_const(mTasks)) {
        if (task.busy)
            return;
    }
    if (mStopping || (!mLive && segmentsDone() == segmentsTotal()))
        complete();
}

void StreamDownloader::complete() {
    QList<StreamJoiner::Track> tracks(mSources.size());
    for (qsizetype i = 0; i < mTasks.size(); ++i) {
        if (!isDone(mDone, i))
            continue;
        StreamJoiner::Track& track = tracks[mTasks[i].track];
        track.files.append(taskFile(mTasks[i].track, int(i)));
        if (mTasks[i].init)
            track.fragmented = true;
    }
    tracks.removeIf(
        [](const StreamJoiner::Track& t) { return t.files.size() <= int(t.fragmented); });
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
        // A recording ends with what has arrived.
        mStopping = true;
        mReloadTimer->stop();
        const QList<QNetworkReply*> replies = mReplies;
        for (QNetworkReply* reply : replies)
            reply->abort();
        // Segments waiting for a retry are given up.
        for (Task& task : mTasks)
            task.busy = false;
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

void StreamDownloader::fail(const QString& reason) {
    abortAll();
    mRunning = false;
    mStage = Stage::Idle;
    emit failed(reason);
}

void StreamDownloader::abortAll() {
    ++mSerial;
    mReloadTimer->stop();
    mKeyPending.clear();
    const QList<QNetworkReply*> replies = mReplies;
    mReplies.clear();
    for (QNetworkReply* reply : replies) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    for (Task& task : mTasks)
        task.busy = false;
}
