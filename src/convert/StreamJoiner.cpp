#include "convert/StreamJoiner.h"

#include "convert/ProcessRunner.h"
#include "platform/OwnedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

StreamJoiner::StreamJoiner(QObject* parent) : QObject(parent), mRunner(new ProcessRunner(this)) {
    connect(mRunner, &ProcessRunner::finished, this, &StreamJoiner::onFfmpegFinished);
}

StreamJoiner::~StreamJoiner() {
    if (mAppender) {
        mAppender->requestInterruption();
        mAppender->wait();
    }
}

QByteArray StreamJoiner::concatList(const QStringList& files) {
    QByteArray list = "ffconcat version 1.0\n";
    for (const QString& file : files) {
        QString quoted = file;
        quoted.replace(u'\'', QStringLiteral("'\\''"));
        list += "file '" + quoted.toUtf8() + "'\n";
    }
    return list;
}

namespace {

// MPEG transport stream packets: 188 bytes, each opened by the sync byte.
bool isTransportStream(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(189);
    return head.size() >= 188 && head[0] == '\x47' && (head.size() < 189 || head[188] == '\x47');
}

} // namespace

void StreamJoiner::start(const QList<Track>& tracks, const QString& target,
                         const QString& workFolder) {
    mTracks = tracks;
    mTarget = target;
    mWorkFolder = workFolder;
    mInputs.clear();
    mIsList.clear();
    mMkv = false;
    mRunning = true;
    mAppendError.clear();
    mAppended.clear();
    // A track is appended into one file when its pieces are parts of one stream: fragments
    // behind their initialisation section, and transport-stream segments, whose timestamps run
    // on from one segment to the next (a list of files would restart each one's clock at its
    // length as the demuxer guesses it, leaving a gap at every boundary). Looking at the
    // segments and copying them touches the disk, so it runs off the event loop's thread.
    const QList<Track> copy = tracks;
    const QString folder = workFolder;
    mAppender = QThread::create([this, copy, folder] {
        QString error;
        QStringList appended;
        for (qsizetype i = 0; i < copy.size() && error.isEmpty(); ++i) {
            const Track& track = copy[i];
            const bool fragmented = track.fragmented;
            if (!fragmented && (track.files.isEmpty() || !isTransportStream(track.files.front()))) {
                appended.append(QString());
                continue;
            }
            const QString path =
                folder + QStringLiteral("/track%1.%2").arg(i).arg(fragmented ? "mp4" : "ts");
            appended.append(path);
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                error = out.errorString();
                break;
            }
            for (const QString& name : track.files) {
                QFile in(name);
                if (!in.open(QIODevice::ReadOnly)) {
                    error = in.errorString();
                    break;
                }
                while (!in.atEnd() && !QThread::currentThread()->isInterruptionRequested()) {
                    const QByteArray chunk = in.read(1 << 20);
                    if (out.write(chunk) != chunk.size()) {
                        error = out.errorString();
                        break;
                    }
                }
                if (!error.isEmpty())
                    break;
            }
        }
        mAppended = appended;
        mAppendError = error;
    });
    connect(mAppender, &QThread::finished, this, [this] {
        mAppender->deleteLater();
        mAppender = nullptr;
        if (!mRunning)
            return;
        if (!mAppendError.isEmpty()) {
            finish({}, QStringLiteral("cannot join the segments: ") + mAppendError);
            return;
        }
        prepareInputs();
    });
    mAppender->start();
}

void StreamJoiner::prepareInputs() {
    if (!mRunning)
        return;
    for (int i = 0; i < mTracks.size(); ++i) {
        if (!mAppended.value(i).isEmpty()) {
            mInputs.append(mAppended[i]);
            mIsList.append(false);
            continue;
        }
        // The list goes through a file of its own: a command line would grow with the
        // segment count.
        const QString path = mWorkFolder + QStringLiteral("/track%1.ffconcat").arg(i);
        QFile list(path);
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !list.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            finish({}, QStringLiteral("cannot write the segment list"));
            return;
        }
        const QByteArray text = concatList(mTracks[i].files);
        if (list.write(text) != text.size()) {
            finish({}, QStringLiteral("cannot write the segment list"));
            return;
        }
        mInputs.append(path);
        mIsList.append(true);
    }
    runFfmpeg();
}

void StreamJoiner::runFfmpeg() {
    const QFileInfo target(mTarget);
    mOutput =
        mMkv ? target.path() + u'/' + target.completeBaseName() + QStringLiteral(".mkv") : mTarget;
    // Inside the job's own folder: ffmpeg's -y would write through a link put beside the target.
    mTemporary =
        mWorkFolder + (mMkv ? QStringLiteral("/joined.mkv") : QStringLiteral("/joined.mp4"));
    QStringList arguments = {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                             QStringLiteral("-y"), QStringLiteral("-loglevel"),
                             QStringLiteral("error")};
    for (int i = 0; i < mInputs.size(); ++i) {
        if (mIsList[i])
            arguments += {QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                          QStringLiteral("0")};
        arguments += {QStringLiteral("-i"), mInputs[i]};
    }
    if (mInputs.size() > 1) {
        // Picture from the first input, sound from the second: each from its own source.
        arguments += {QStringLiteral("-map"), QStringLiteral("0:v:0?"), QStringLiteral("-map"),
                      QStringLiteral("1:a:0?")};
    } else {
        arguments += {QStringLiteral("-map"), QStringLiteral("0")};
    }
    arguments += {QStringLiteral("-c"), QStringLiteral("copy")};
    if (!mMkv)
        arguments += {QStringLiteral("-movflags"), QStringLiteral("+faststart")};
    arguments += mTemporary;
    mRunner->start(mProgram, arguments);
}

void StreamJoiner::onFfmpegFinished() {
    if (!mRunning)
        return;
    const bool ok =
        mRunner->started() && mRunner->exitCode() == 0 && QFileInfo(mTemporary).size() > 0;
    if (!ok) {
        QFile::remove(mTemporary);
        if (!mRunner->started()) {
            finish({}, QStringLiteral("ffmpeg: ") + mRunner->outputs().trimmed());
            return;
        }
        if (!mMkv) {
            // MP4 holds fewer codecs than Matroska.
            mMkv = true;
            runFfmpeg();
            return;
        }
        finish({}, QStringLiteral("ffmpeg: ") + mRunner->outputs().trimmed().right(300));
        return;
    }
    const QString output = mOutput;
    // The ".mp4" is the name the job claimed and reserved; its ".mkv" twin replaces nothing.
    QString reason;
    if (!OwnedFile::moveInto(mTemporary, output, !mMkv, &reason)) {
        QFile::remove(mTemporary);
        finish({}, QStringLiteral("cannot rename the joined file: ") + reason);
        return;
    }
    // The name reserved for the ".mp4" stays empty when Matroska took its place.
    if (mMkv && OwnedFile::identity(mTarget).value_or(OwnedFile::Identity{}).size == 0)
        OwnedFile::removeRegular(mTarget);
    QDir(mWorkFolder).removeRecursively();
    finish(output, {});
}

void StreamJoiner::stop() {
    if (!mRunning)
        return;
    mRunning = false;
    if (mAppender)
        mAppender->requestInterruption();
    mRunner->stop();
    QFile::remove(mTemporary);
}

void StreamJoiner::finish(const QString& outputPath, const QString& error) {
    mRunning = false;
    emit finished(outputPath, error);
}
