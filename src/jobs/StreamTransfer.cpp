#include "jobs/StreamTransfer.h"

#include "download/StreamDownloader.h"

StreamTransfer::StreamTransfer(QObject* parent)
    : QObject(parent), mDownloader(new StreamDownloader(this)), mJoiner(new StreamJoiner(this)) {
    connect(mDownloader, &StreamDownloader::progress, this,
            [this](qint64 bytes, int done, int total) {
                const qint64 elapsed = std::max<qint64>(1, mClock.elapsed());
                mSpeed = qint32(std::min<qint64>(bytes / elapsed, INT32_MAX));
                // Live recordings have no end to measure against.
                const int percent = mDownloader->isLive() || total <= 0 ? -1 : done * 100 / total;
                emit progress(bytes, percent);
            });
    connect(mDownloader, &StreamDownloader::completed, this, &StreamTransfer::onDownloaded);
    connect(mDownloader, &StreamDownloader::stopped, this, &StreamTransfer::stopped);
    connect(mDownloader, &StreamDownloader::failed, this, &StreamTransfer::failed);
    connect(mJoiner, &StreamJoiner::finished, this,
            [this](const QString& output, const QString& error) {
                mJoining = false;
                if (output.isEmpty())
                    emit failed(error);
                else
                    emit completed(output);
            });
}

void StreamTransfer::start(const QString& url, const QString& target, qint64 bandwidth,
                           const RequestHeaders& headers, const PieceMap& done, int connections) {
    mTarget = target;
    mSpeed = 0;
    mJoining = false;
    mClock.start();
    mDownloader->setConnections(connections);
    mDownloader->start(url, workFolder(target), bandwidth, headers, done);
}

void StreamTransfer::setSpeedLimit(qint64 bytesPerSecond) {
    mDownloader->setSpeedLimit(bytesPerSecond);
}

void StreamTransfer::stop() {
    if (mJoining) {
        mJoining = false;
        mJoiner->stop();
        emit stopped();
        return;
    }
    mDownloader->stop();
}

PieceMap StreamTransfer::pieces() const {
    return mDownloader->pieces();
}

void StreamTransfer::onDownloaded(const QList<StreamJoiner::Track>& tracks) {
    mJoining = true;
    mJoiner->start(tracks, mTarget, workFolder(mTarget));
}
