#include "download/MemberRead.h"

#include "download/AnnouncedLength.h"
#include "download/ContentRange.h"
#include "download/SpeedLimit.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

#include <openssl/evp.h>

#include <algorithm>

namespace {

// What the read service holds before it stops taking data from the connection.
constexpr qint64 ReadBufferSize = 256 * 1024;
constexpr qint64 ChunkSize = 64 * 1024;

} // namespace

MemberRead::MemberRead(QNetworkAccessManager* network, const RequestPolicy& policy, int timeoutMs,
                       QObject* parent)
    : QObject(parent), mNetwork(network), mPolicy(policy), mTimeoutMs(timeoutMs) {}

MemberRead::~MemberRead() {
    mOver = true;
    dropReply();
    if (mCipher)
        EVP_CIPHER_CTX_free(mCipher);
    release();
}

void MemberRead::readText(const QUrl& address, qint64 limit) {
    mToFile = false;
    mLimit = limit;
    mUrl = address;
    if (const QString refused = RequestPolicy::refusal(address); !refused.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, refused] { end(refused, true); }, Qt::QueuedConnection);
        return;
    }
    send(mPolicy.request(address, mTimeoutMs));
}

void MemberRead::readFile(const QUrl& address, const Target& target, SpeedLimit* limit) {
    mToFile = true;
    mSpeed = limit;
    mAttached = true;
    SpeedLimit::global().attach();
    if (mSpeed)
        mSpeed->attach();
    mTarget = target;
    mUrl = address;
    QString refused = RequestPolicy::refusal(address);
    if (refused.isEmpty()) {
        mFile = std::make_unique<QSaveFile>(target.path);
        if (!mFile->open(QIODevice::WriteOnly))
            refused = QStringLiteral("cannot write segment: ") + mFile->errorString();
    }
    if (refused.isEmpty() && !target.key.isEmpty()) {
        mCipher = EVP_CIPHER_CTX_new();
        if (!mCipher || target.key.size() != 16 || target.iv.size() != 16 ||
            EVP_DecryptInit_ex(mCipher, EVP_aes_128_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(target.key.constData()),
                               reinterpret_cast<const unsigned char*>(target.iv.constData())) != 1)
            refused = QStringLiteral("cannot decrypt");
    }
    if (!refused.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, refused] { end(refused, true); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request = mPolicy.request(address, mTimeoutMs);
    if (target.length >= 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(target.offset) + '-' +
                                          QByteArray::number(target.offset + target.length - 1));
    send(request);
}

void MemberRead::release() {
    if (!std::exchange(mAttached, false))
        return;
    SpeedLimit::global().detach();
    if (mSpeed)
        mSpeed->detach();
}

void MemberRead::abort() {
    mOver = true;
    release();
    dropReply();
    mFile.reset();
}

void MemberRead::send(const QNetworkRequest& request) {
    mDecided = false;
    mReply = mNetwork->get(request);
    mReply->setReadBufferSize(ReadBufferSize);
    mPolicy.guard(mReply, this, [this](const QNetworkRequest& next) {
        dropReply();
        send(next);
    });
    connect(mReply, &QNetworkReply::readyRead, this, &MemberRead::onReadyRead);
    connect(mReply, &QNetworkReply::finished, this, &MemberRead::onFinished);
}

void MemberRead::dropReply() {
    if (QNetworkReply* const reply = std::exchange(mReply, nullptr)) {
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

void MemberRead::onReadyRead() {
    QNetworkReply* const reply = mReply;
    if (!reply || mOver)
        return;
    if (!mDecided) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        const int code = status.toInt();
        // A redirect's own body is never the member.
        if (code < 200 || code >= 300) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        mDecided = true;
        mUrl = reply->url();
        if (mToFile && mTarget.length >= 0) {
            if (code == 206) {
                const ContentRange range = ContentRange::parse(reply->rawHeader("Content-Range"));
                if (!range.valid || range.start != mTarget.offset) {
                    end(QStringLiteral("the server answered another range than the one asked for"),
                        false);
                    return;
                }
                mSkip = 0;
            } else {
                // The whole file instead of the range: the member is cut out of it.
                mSkip = mTarget.offset;
            }
            mWant = mTarget.length;
        }
    }
    // Held back by the speed limit: the next turn reads on.
    if (mWaiting)
        return;
    const bool limited = mToFile && SpeedLimit::holds(mSpeed);
    char buffer[ChunkSize];
    while (!mOver && reply->bytesAvailable() > 0) {
        const qint64 allowed =
            limited && mTurnTaken
                ? 0
                : (mToFile ? SpeedLimit::grant(mSpeed, std::min(reply->bytesAvailable(), ChunkSize))
                           : ChunkSize);
        if (allowed <= 0) {
            // The rest waits for the limit; a finished reply ends once it is read.
            mTurnTaken = false;
            mWaiting = true;
            QTimer::singleShot(SpeedLimit::TickMs, this, [this] {
                mWaiting = false;
                onReadyRead();
                if (!mOver && mReply && mReply->isFinished() && mReply->bytesAvailable() == 0)
                    onFinished();
            });
            return;
        }
        const qint64 count = reply->read(buffer, allowed);
        mTurnTaken = limited;
        if (count <= 0)
            break;
        if (!mToFile) {
            if (mText.size() + count > mLimit) {
                end(QStringLiteral("the answer is larger than %1 bytes").arg(mLimit), true);
                return;
            }
            mText.append(buffer, count);
        } else if (!take(buffer, count)) {
            return;
        }
    }
}

bool MemberRead::take(const char* data, qint64 size) {
    const qint64 skipped = std::min(mSkip, size);
    mSkip -= skipped;
    data += skipped;
    size -= skipped;
    if (mWant >= 0)
        size = std::min(size, mWant);
    if (size > 0 && !store(data, size))
        return false;
    if (mWant >= 0) {
        mWant -= size;
        // The rest of a whole file sent instead of its range is not wanted.
        if (mWant == 0 && mReply && !mReply->isFinished()) {
            dropReply();
            onFinished();
            return false;
        }
    }
    return true;
}

bool MemberRead::store(const char* data, qint64 size) {
    if (!mCipher) {
        if (mFile->write(data, size) != size) {
            end(QStringLiteral("cannot write segment: ") + mFile->errorString(), true);
            return false;
        }
        mWritten += size;
        return true;
    }
    unsigned char out[ChunkSize + 16];
    int length = 0;
    if (EVP_DecryptUpdate(mCipher, out, &length, reinterpret_cast<const unsigned char*>(data),
                          int(size)) != 1) {
        end(QStringLiteral("cannot decrypt"), true);
        return false;
    }
    if (mFile->write(reinterpret_cast<const char*>(out), length) != length) {
        end(QStringLiteral("cannot write segment: ") + mFile->errorString(), true);
        return false;
    }
    mWritten += length;
    return true;
}

void MemberRead::onFinished() {
    if (mOver)
        return;
    QNetworkReply* const reply = mReply;
    if (reply) {
        onReadyRead();
        if (mOver || reply->bytesAvailable() > 0)
            return;
        const QString failure = RequestPolicy::failure(*reply);
        const QString refused = RequestPolicy::refusedBecause(*reply);
        if (!failure.isEmpty()) {
            end(failure, !refused.isEmpty());
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300) {
            end(QStringLiteral("HTTP %1").arg(status), false);
            return;
        }
        // A body cut short of its announced length may be reported as complete.
        const qint64 announced = AnnouncedLength(*reply);
        const qint64 got = mToFile ? mWritten : mText.size();
        if (announced >= 0 && mWant < 0 && !mCipher && got < announced) {
            end(QStringLiteral("short answer"), false);
            return;
        }
    }
    if (mWant > 0) {
        end(QStringLiteral("short answer"), false);
        return;
    }
    if (mToFile) {
        if (mCipher) {
            unsigned char out[16];
            int length = 0;
            if (EVP_DecryptFinal_ex(mCipher, out, &length) != 1) {
                end(QStringLiteral("cannot decrypt"), true);
                return;
            }
            if (mFile->write(reinterpret_cast<const char*>(out), length) != length) {
                end(QStringLiteral("cannot write segment: ") + mFile->errorString(), true);
                return;
            }
            mWritten += length;
        }
        if (!mFile->commit()) {
            end(QStringLiteral("cannot write segment: ") + mFile->errorString(), true);
            return;
        }
    }
    mOver = true;
    dropReply();
    release();
    emit finished();
}

void MemberRead::end(const QString& reason, bool permanent) {
    if (mOver)
        return;
    mOver = true;
    const int status =
        mReply ? mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    mFailureMayPass = !permanent && !(status >= 400 && status < 500);
    dropReply();
    release();
    // An uncommitted file leaves nothing behind.
    mFile.reset();
    emit failed(reason, permanent);
}
