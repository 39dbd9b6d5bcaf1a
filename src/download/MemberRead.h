#pragma once

#include "download/RequestPolicy.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class SpeedLimit;
struct evp_cipher_ctx_st;

// One read of a stream's member (a playlist, a key, an initialisation section, a segment) by the
// request policy, bounded before anything is buffered: a text is kept up to its limit (more is
// an error and ends the read), a file body goes to the disk as it arrives, decrypted on the way
// when a key is given, and replaces its target only once complete.
//
// Ends with exactly one of finished() or failed(), never before the read call returns; nothing
// follows abort() or the object's end.
class MemberRead : public QObject {
    Q_OBJECT
public:
    struct Target {
        QString path;
        // The byte range of the address that is the member; length -1: all of it.
        qint64 offset = 0;
        qint64 length = -1;
        // AES-128-CBC key and IV when the member is encrypted.
        QByteArray key;
        QByteArray iv;
    };

    MemberRead(QNetworkAccessManager* network, const RequestPolicy& policy, int timeoutMs,
               QObject* parent = nullptr);
    ~MemberRead() override;

    // Keeps the body in memory; a body longer than limit fails.
    void readText(const QUrl& address, qint64 limit);
    // limit: the job's own speed limit besides the global one (may be null).
    void readFile(const QUrl& address, const Target& target, SpeedLimit* limit = nullptr);
    void abort();

    // The text read; the address it came from at last (after redirects).
    const QByteArray& text() const { return m_text; }
    QUrl url() const { return m_url; }
    // Bytes the finished file holds.
    qint64 written() const { return m_written; }
    // After failed(): asking again later may succeed (the network, a cut body, a 5xx), where a
    // 4xx or a permanent cause never will.
    bool failureMayPass() const { return m_failureMayPass; }

signals:
    void finished();
    // permanent: asking again cannot help (a refused address, a body over its bound, a full
    // disk).
    void failed(const QString& reason, bool permanent);

private:
    void send(const QNetworkRequest& request);
    void onReadyRead();
    void onFinished();
    // Takes the bytes of the body that belong to the member.
    bool take(const char* data, qint64 size);
    bool store(const char* data, qint64 size);
    void end(const QString& reason, bool permanent);
    void dropReply();
    // No longer counted by the speed limits.
    void release();

    QNetworkAccessManager* m_network;
    RequestPolicy m_policy;
    int m_timeoutMs;
    QNetworkReply* m_reply = nullptr;
    QUrl m_url;
    bool m_toFile = false;
    bool m_failureMayPass = false;
    qint64 m_limit = 0;
    QByteArray m_text;
    Target m_target;
    std::unique_ptr<QSaveFile> m_file;
    evp_cipher_ctx_st* m_cipher = nullptr;
    bool m_decided = false;
    // Body bytes still to skip before the member, and its bytes still to come (-1: to the end).
    qint64 m_skip = 0;
    qint64 m_want = -1;
    qint64 m_written = 0;
    bool m_over = false;
    SpeedLimit* m_speed = nullptr;
    bool m_attached = false;
    // A turn of reading waits for the speed limit.
    bool m_waiting = false;
    // A grant was read in this turn under a limit.
    bool m_turnTaken = false;
};
