/*
 * Reads one member over HTTP under a request policy. It either keeps the body in memory up to a
 * limit, or streams it into a QSaveFile, decrypting it with AES-128-CBC when a key is given.
 * readText or readFile sets the mode and calls send, which wires the reply to onReadyRead and
 * onFinished and lets the policy's guard swap in a new reply on each accepted redirect.
 * onReadyRead settles the status once per request, then reads in chunks paced by the speed limits,
 * passing file bytes through take (skip and cap to the range) and store (decrypt and write). Both
 * onFinished and end are fenced by m_over, so only one signal leaves, and both drop the reply and
 * detach from the limits.
 */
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
// Largest piece read from the reply in one step; the stack buffer in onReadyRead and the
// decryption output in store are sized from it.
constexpr qint64 ChunkSize = 64 * 1024;

} // namespace

MemberRead::MemberRead(QNetworkAccessManager* network, const RequestPolicy& policy, int timeoutMs,
                       QObject* parent)
    : QObject(parent), m_network(network), m_policy(policy), m_timeoutMs(timeoutMs) {}

// Setting m_over before dropping the reply keeps any late event from ending the read again;
// release does nothing when readFile never attached, and the OpenSSL context is freed by hand.
MemberRead::~MemberRead() {
    m_over = true;
    dropReply();
    if (m_cipher)
        EVP_CIPHER_CTX_free(m_cipher);
    release();
}

void MemberRead::readText(const QUrl& address, qint64 limit) {
    m_toFile = false;
    m_limit = limit;
    m_url = address;
    // A refused address fails permanently, but the failure is queued so that failed() arrives only
    // after readText has returned.
    if (const QString refused = RequestPolicy::refusal(address); !refused.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, refused] { end(refused, true); }, Qt::QueuedConnection);
        return;
    }
    send(m_policy.request(address, m_timeoutMs));
}

void MemberRead::readFile(const QUrl& address, const Target& target, SpeedLimit* limit) {
    m_toFile = true;
    m_speed = limit;
    // The limits are joined before any refusal check, so m_attached lets release undo the attach
    // on every way out, the queued failure included.
    m_attached = true;
    SpeedLimit::global().attach();
    if (m_speed)
        m_speed->attach();
    m_target = target;
    m_url = address;
    QString refused = RequestPolicy::refusal(address);
    if (refused.isEmpty()) {
        // QSaveFile writes to a temporary file; the target path is replaced only by commit in
        // onFinished.
        m_file = std::make_unique<QSaveFile>(target.path);
        if (!m_file->open(QIODevice::WriteOnly))
            refused = QStringLiteral("cannot write segment: ") + m_file->errorString();
    }
    if (refused.isEmpty() && !target.key.isEmpty()) {
        m_cipher = EVP_CIPHER_CTX_new();
        // AES-128 needs exactly 16 key bytes and 16 IV bytes; any other size, or a failed init, is
        // a permanent "cannot decrypt".
        if (!m_cipher || target.key.size() != 16 || target.iv.size() != 16 ||
            EVP_DecryptInit_ex(m_cipher, EVP_aes_128_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(target.key.constData()),
                               reinterpret_cast<const unsigned char*>(target.iv.constData())) != 1)
            refused = QStringLiteral("cannot decrypt");
    }
    if (!refused.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, refused] { end(refused, true); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request = m_policy.request(address, m_timeoutMs);
    // The Range header is inclusive: offset 100 with length 50 asks for "bytes=100-149".
    if (target.length >= 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(target.offset) + '-' +
                                          QByteArray::number(target.offset + target.length - 1));
    send(request);
}

void MemberRead::release() {
    // std::exchange lets only the first caller detach, so abort, end, onFinished and the
    // destructor can all call release without counting twice.
    if (!std::exchange(m_attached, false))
        return;
    SpeedLimit::global().detach();
    if (m_speed)
        m_speed->detach();
}

// Stops without any signal: the file is dropped uncommitted, so the target stays as it was.
void MemberRead::abort() {
    m_over = true;
    release();
    dropReply();
    m_file.reset();
}

void MemberRead::send(const QNetworkRequest& request) {
    // Every request sent, a redirect hop sent afresh included, settles its status anew.
    m_decided = false;
    m_reply = m_network->get(request);
    // A bounded read buffer makes a pause for the speed limit hold back the connection, not pile
    // data up in memory.
    m_reply->setReadBufferSize(ReadBufferSize);
    // An accepted redirect drops this reply and sends the rebuilt request; a refused one aborts
    // the reply, which then ends through onFinished.
    m_policy.guard(m_reply, this, [this](const QNetworkRequest& next) {
        dropReply();
        send(next);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &MemberRead::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &MemberRead::onFinished);
}

void MemberRead::dropReply() {
    // The pointer is cleared and the reply disconnected before abort, so a finished signal raised
    // by abort reaches nothing here.
    if (QNetworkReply* const reply = std::exchange(m_reply, nullptr)) {
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

void MemberRead::onReadyRead() {
    QNetworkReply* const reply = m_reply;
    if (!reply || m_over)
        return;
    // No status yet means the headers have not arrived. A body outside 2xx is thrown away, so
    // onFinished can judge the status.
    if (!m_decided) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        const int code = status.toInt();
        // A redirect's own body is never the member.
        if (code < 200 || code >= 300) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        m_decided = true;
        m_url = reply->url();
        // For a range, a 206 must start exactly at the asked offset; a plain 2xx carries the whole
        // file, so its first offset bytes are skipped. Either way m_want caps what is kept at the
        // length.
        if (m_toFile && m_target.length >= 0) {
            if (code == 206) {
                const ContentRange range = ContentRange::parse(reply->rawHeader("Content-Range"));
                if (!range.valid || range.start != m_target.offset) {
                    end(QStringLiteral("the server answered another range than the one asked for"),
                        false);
                    return;
                }
                m_skip = 0;
            } else {
                // The whole file instead of the range: the member is cut out of it.
                m_skip = m_target.offset;
            }
            m_want = m_target.length;
        }
    }
    // Held back by the speed limit: the next turn reads on.
    if (m_waiting)
        return;
    // Pacing applies to file reads only. Under a limit one grant is read per turn: after it,
    // m_turnTaken makes the next pass allow zero, which schedules the next turn a tick later.
    const bool limited = m_toFile && SpeedLimit::holds(m_speed);
    char buffer[ChunkSize];
    while (!m_over && reply->bytesAvailable() > 0) {
        const qint64 allowed =
            limited && m_turnTaken
                ? 0
                : (m_toFile
                       ? SpeedLimit::grant(m_speed, std::min(reply->bytesAvailable(), ChunkSize))
                       : ChunkSize);
        if (allowed <= 0) {
            // The rest waits for the limit; a finished reply ends once it is read.
            m_turnTaken = false;
            m_waiting = true;
            // When the reply finished while reading was held back, its finished signal is already
            // spent, so the timer calls onFinished itself once the buffer is empty.
            QTimer::singleShot(SpeedLimit::TickMs, this, [this] {
                m_waiting = false;
                onReadyRead();
                if (!m_over && m_reply && m_reply->isFinished() && m_reply->bytesAvailable() == 0)
                    onFinished();
            });
            return;
        }
        const qint64 count = reply->read(buffer, allowed);
        m_turnTaken = limited;
        // A read of nothing ends the turn without a timer; more data comes with the next
        // readyRead.
        if (count <= 0)
            break;
        if (!m_toFile) {
            // The size is checked before appending, so the text never grows past m_limit, and
            // going over it is a permanent failure.
            if (m_text.size() + count > m_limit) {
                end(QStringLiteral("the answer is larger than %1 bytes").arg(m_limit), true);
                return;
            }
            m_text.append(buffer, count);
        } else if (!take(buffer, count)) {
            return;
        }
    }
}

bool MemberRead::take(const char* data, qint64 size) {
    // Example: with m_skip 100, m_want 50 and a chunk of 120 bytes, 100 are skipped, 20 are stored
    // and m_want drops to 30. An m_want of -1 caps nothing.
    const qint64 skipped = std::min(m_skip, size);
    m_skip -= skipped;
    data += skipped;
    size -= skipped;
    if (m_want >= 0)
        size = std::min(size, m_want);
    if (size > 0 && !store(data, size))
        return false;
    if (m_want >= 0) {
        m_want -= size;
        // The rest of a whole file sent instead of its range is not wanted.
        if (m_want == 0 && m_reply && !m_reply->isFinished()) {
            dropReply();
            onFinished();
            return false;
        }
    }
    return true;
}

bool MemberRead::store(const char* data, qint64 size) {
    if (!m_cipher) {
        if (m_file->write(data, size) != size) {
            end(QStringLiteral("cannot write segment: ") + m_file->errorString(), true);
            return false;
        }
        m_written += size;
        return true;
    }
    // CBC decryption can hold back a block and later give it out with the next input, so the
    // output has room for 16 bytes more than a chunk.
    unsigned char out[ChunkSize + 16];
    int length = 0;
    if (EVP_DecryptUpdate(m_cipher, out, &length, reinterpret_cast<const unsigned char*>(data),
                          int(size)) != 1) {
        end(QStringLiteral("cannot decrypt"), true);
        return false;
    }
    if (m_file->write(reinterpret_cast<const char*>(out), length) != length) {
        end(QStringLiteral("cannot write segment: ") + m_file->errorString(), true);
        return false;
    }
    m_written += length;
    return true;
}

void MemberRead::onFinished() {
    if (m_over)
        return;
    QNetworkReply* const reply = m_reply;
    if (reply) {
        // Reading first drains what is left. While bytes remain, held back by the speed limit, the
        // timer calls back here later.
        onReadyRead();
        if (m_over || reply->bytesAvailable() > 0)
            return;
        const QString failure = RequestPolicy::failure(*reply);
        const QString refused = RequestPolicy::refusedBecause(*reply);
        if (!failure.isEmpty()) {
            // A policy failure is permanent only when it is a refused redirect.
            end(failure, !refused.isEmpty());
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A non-2xx status that produced no failure, such as an unfollowed 3xx, ends as a
        // transient failure.
        if (status < 200 || status >= 300) {
            end(QStringLiteral("HTTP %1").arg(status), false);
            return;
        }
        // A body cut short of its announced length may be reported as complete.
        const qint64 announced = AnnouncedLength(*reply);
        const qint64 got = m_toFile ? m_written : m_text.size();
        // This is checked only where nothing else bounds the body: not for a range, where m_want
        // does it, and not for decrypted data, whose written size differs from the body's.
        if (announced >= 0 && m_want < 0 && !m_cipher && got < announced) {
            end(QStringLiteral("short answer"), false);
            return;
        }
    }
    // Bytes still wanted mean the range, or the whole file it was cut from, ended early.
    if (m_want > 0) {
        end(QStringLiteral("short answer"), false);
        return;
    }
    if (m_toFile) {
        if (m_cipher) {
            unsigned char out[16];
            int length = 0;
            // The final call checks the padding and gives out the last block that CBC decryption
            // held back.
            if (EVP_DecryptFinal_ex(m_cipher, out, &length) != 1) {
                end(QStringLiteral("cannot decrypt"), true);
                return;
            }
            if (m_file->write(reinterpret_cast<const char*>(out), length) != length) {
                end(QStringLiteral("cannot write segment: ") + m_file->errorString(), true);
                return;
            }
            m_written += length;
        }
        // Only a successful commit puts the file at the target path.
        if (!m_file->commit()) {
            end(QStringLiteral("cannot write segment: ") + m_file->errorString(), true);
            return;
        }
    }
    // m_over is set before the signal, so no later reply event can end the read a second time.
    m_over = true;
    dropReply();
    release();
    emit finished();
}

void MemberRead::end(const QString& reason, bool permanent) {
    if (m_over)
        return;
    m_over = true;
    // The status is taken before dropReply clears the reply. A 503 leaves a transient failure that
    // may pass later; a 404, or any permanent cause, never will.
    const int status =
        m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    m_failureMayPass = !permanent && !(status >= 400 && status < 500);
    dropReply();
    release();
    // An uncommitted file leaves nothing behind.
    m_file.reset();
    emit failed(reason, permanent);
}
