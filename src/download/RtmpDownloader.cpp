#include "download/RtmpDownloader.h"

#include "convert/ProcessRunner.h"
#include "platform/Application.h"
#include "platform/OwnedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const QString ProgressUnit = QStringLiteral(" kb");
const QString CompleteText = QStringLiteral("download complete");

// A line of the downloader's output that only tells progress ("264.708 kB / 5.01 sec (99.8%)").
bool isProgressLine(const QString& line) {
    static const QRegularExpression progress(QStringLiteral("^[0-9.]+ kb\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    return progress.match(line).hasMatch();
}

} // namespace

RtmpDownloader::RtmpDownloader(QObject* parent)
    : QObject(parent), mRunner(new ProcessRunner(this)) {
    connect(mRunner, &ProcessRunner::output, this, &RtmpDownloader::readOutput);
    connect(mRunner, &ProcessRunner::startFailed, this, [this](const QString& message) {
        if (!mCancelled)
            emit startFailed(message);
    });
    connect(mRunner, &ProcessRunner::finished, this, &RtmpDownloader::runEnded);
}

RtmpDownloader::~RtmpDownloader() {
    if (!mRunner->isRunning())
        return;
    // Going away mid-transfer: the runner stops the downloader without any signal, and the
    // unfinished file goes too. The downloader opened it at its start, so whatever it still
    // writes goes nowhere.
    mCancelled = true;
    delete mRunner;
    mRunner = nullptr;
    OwnedFile::removeRegular(partPath());
}

QStringList RtmpDownloader::arguments(const QString& url, const QString& fileName,
                                      const QString& playPath, const QString& pageUrl) {
    QStringList arguments{QStringLiteral("-r"), url,     QStringLiteral("-y"), playPath,
                          QStringLiteral("-o"), fileName};
    const QUrl page(pageUrl, QUrl::StrictMode);
    if (page.isValid() && !page.host().isEmpty() &&
        (page.scheme() == u"http" || page.scheme() == u"https"))
        arguments << QStringLiteral("-p")
                  << page.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                         .toString(QUrl::FullyEncoded);
    return arguments;
}

RtmpDownloader::Output RtmpDownloader::parseRtmpOutput(const QString& lowerCaseChunk) {
    Output output;
    const qsizetype p = lowerCaseChunk.lastIndexOf(ProgressUnit);
    if (p >= 0) {
        const qsizetype q = lowerCaseChunk.lastIndexOf(u'\r', p);
        if (q >= 0) {
            bool ok = false;
            const double figure = lowerCaseChunk.mid(q + 1, p - q - 1).trimmed().toDouble(&ok);
            if (ok && std::isfinite(figure)) {
                // A figure too large to scale has no decimals left to round.
                const double scaled = figure * 10000.0;
                output.kBytes = std::isfinite(scaled) ? std::round(scaled) / 10000.0 : figure;
            }
        }
    }
    output.complete = lowerCaseChunk.contains(CompleteText);
    return output;
}

void RtmpDownloader::start(const QString& url, const QString& fileName, const QString& playPath,
                           const QString& pageUrl) {
    const Transfer transfer{url, fileName, playPath, pageUrl};
    if (!mRunner->isRunning()) {
        begin(transfer);
        return;
    }
    // The running transfer is cancelled, and this one waits for the downloader to end: both
    // would write the same ".part" when this one resumes it.
    if (mNext)
        QMetaObject::invokeMethod(
            this, [this] { emit cancelled(0); }, Qt::QueuedConnection);
    mNext = transfer;
    if (!mCancelled) {
        mCancelled = true;
        mRunner->stop();
    }
}

void RtmpDownloader::begin(const Transfer& transfer) {
    mTransfer = transfer;
    ++mSerial;
    mOpen = true;
    mCurrentKBytes = 0;
    mComplete = false;
    mCompleteSeen = false;
    mCancelled = false;
    mTail.clear();

    // A new name is reserved by an empty file now; a file the user chose to overwrite is only
    // checked for writing and stays untouched. Either receives the stream when it is complete.
    QString error;
    const int target = mTransfer.fileName.isEmpty()
                           ? -1
                           : OwnedFile::openForWriting(mTransfer.fileName, false, &error);
    if (target < 0) {
        const QString reason = QStringLiteral("the file cannot be created (%1)").arg(error);
        QMetaObject::invokeMethod(
            this,
            [this, serial = mSerial, reason] {
                if (serial == mSerial && mOpen)
                    fail(reason);
            },
            Qt::QueuedConnection);
        return;
    }
    ::close(target);
    mTargetIdentity = OwnedFile::identity(mTransfer.fileName).value_or(OwnedFile::Identity{});
    // The downloader writes the ".part" by its name: a link put there is not followed.
    if (OwnedFile::entry(partPath()) == OwnedFile::Entry::Regular)
        OwnedFile::removeRegular(partPath());
    else if (OwnedFile::entry(partPath()) != OwnedFile::Entry::Missing) {
        const QString reason =
            QStringLiteral("\"%1\" is a link or no regular file").arg(partPath());
        QMetaObject::invokeMethod(
            this,
            [this, serial = mSerial, reason] {
                if (serial == mSerial && mOpen)
                    fail(reason);
            },
            Qt::QueuedConnection);
        return;
    }

    mRunner->start(Application::folder() + programName(),
                   arguments(mTransfer.url, partPath(), mTransfer.playPath, mTransfer.pageUrl));
}

void RtmpDownloader::cancel() {
    if (mNext) {
        // The transfer that waited never began; the one before it was cancelled already.
        mNext.reset();
        emit cancelled(0);
        return;
    }
    if (mRunner->isRunning()) {
        if (!mCancelled) {
            mCancelled = true;
            mRunner->stop();
        }
        return;
    }
    mCancelled = true;
    mOpen = false;
    emit cancelled(mCurrentKBytes);
}

void RtmpDownloader::readOutput(const QString& chunk) {
    if (mCancelled)
        return;
    const QString lower = chunk.toLower();
    const Output output = parseRtmpOutput(lower);
    mCurrentKBytes = output.kBytes;
    // The words may be split between two chunks: the end of the previous one is looked at too.
    const QString joined = mTail + lower;
    mComplete = output.complete || joined.contains(CompleteText);
    mTail = joined.right(CompleteText.size() - 1);
    if (mComplete)
        mCompleteSeen = true;
    // Completion is reported when the downloader has ended: only then is the file closed.
    emit progress(mCurrentKBytes);
}

void RtmpDownloader::runEnded() {
    const QPointer<RtmpDownloader> self(this);
    const QString part = partPath();
    if (mCancelled) {
        OwnedFile::removeRegular(part);
        if (mOpen) {
            mOpen = false;
            emit cancelled(mCurrentKBytes);
        }
    } else if (!mRunner->started()) {
        fail(QStringLiteral("\"%1\" could not be started").arg(mRunner->program()));
    } else if (!mCompleteSeen) {
        OwnedFile::removeRegular(part);
        fail(endReason());
    } else if (QString reason = QStringLiteral("the file was replaced since the download started");
               (OwnedFile::entry(mTransfer.fileName) != OwnedFile::Entry::Missing &&
                !OwnedFile::isSame(mTransfer.fileName, mTargetIdentity)) ||
               !OwnedFile::moveInto(part, mTransfer.fileName, true, &reason)) {
        // The move replaces the target in one step: it is either as before or complete.
        OwnedFile::removeRegular(part);
        fail(QStringLiteral("\"%1\" could not replace the file (%2)").arg(part, reason));
    } else {
        mOpen = false;
        const double kBytes = double(QFileInfo(mTransfer.fileName).size()) / 1024.0;
        emit completed(std::round(kBytes * 10000.0) / 10000.0);
    }
    if (!self || !mNext)
        return;
    const Transfer next = *mNext;
    mNext.reset();
    begin(next);
}

QString RtmpDownloader::endReason() const {
    // The downloader's last error line says most; otherwise its last line that is not progress.
    const QStringList lines =
        mRunner->outputs().split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    QString said;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty() || isProgressLine(line))
            continue;
        if (line.startsWith(QStringLiteral("ERROR:"), Qt::CaseInsensitive)) {
            said = line;
            break;
        }
        if (said.isEmpty())
            said = line;
    }
    const QString status = mRunner->exitCode() >= 0
                               ? QStringLiteral("exit status %1").arg(mRunner->exitCode())
                               : QStringLiteral("ended by a signal");
    if (said.isEmpty())
        return QStringLiteral("the downloader ended without saving the whole stream (%1)")
            .arg(status);
    return QStringLiteral("the downloader ended without saving the whole stream (%1; %2)")
        .arg(said, status);
}

void RtmpDownloader::fail(const QString& reason) {
    mOpen = false;
    emit failed(QStringLiteral("Cannot download \"%1\" (play path \"%2\") into \"%3\": %4.")
                    .arg(mTransfer.url, mTransfer.playPath, mTransfer.fileName, reason));
}
