#pragma once

#include "download/RequestHeaders.h"

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;
class QObject;

// The one rule for every request the transfer core sends and for every redirect it follows.
// Only http and https addresses are asked for. The captured headers were sent by the browser to
// one origin (scheme, host, port): Cookie and Authorization go only there; Referer, User-Agent
// and Origin go wherever a browser would send them (no https Referer to an http address). A
// redirect on the way is followed while the headers it carries stay right; one to another origin
// is asked afresh with the headers that origin may have; https never falls back to http; at
// most MaxRedirects hops. Every request is read from the network, never from a cache.
//
// A value without any QObject: it can be copied to whichever thread sends the requests.
class RequestPolicy {
public:
    static constexpr int MaxRedirects = 10;

    RequestPolicy() = default;
    // headers as the browser sent them to capturedOn.
    RequestPolicy(const QUrl& capturedOn, RequestHeaders headers);

    const RequestHeaders& headers() const { return m_headers; }
    const QUrl& origin() const { return m_origin; }

    // "" when address may be asked for, else why not.
    static QString refusal(const QUrl& address);
    static bool sameOrigin(const QUrl& a, const QUrl& b);
    static bool isCredential(const QByteArray& name);

    // The captured headers that may go to address.
    RequestHeaders headersFor(const QUrl& address) const;
    // The request for address (which refusal() lets through) with those headers; gives up after
    // timeoutMs of silence.
    QNetworkRequest request(const QUrl& address, int timeoutMs) const;

    struct Redirect {
        enum class Kind { Follow, Afresh, Refuse };
        Kind kind = Kind::Refuse;
        // Follow and Afresh: the request for target (asked's own headers such as Range kept).
        QNetworkRequest request;
        // Refuse: why.
        QString reason;
    };
    // What to do when the answer to asked redirects to target.
    Redirect redirect(const QNetworkRequest& asked, const QUrl& target) const;

    // The one redirect handler: judges every redirect of reply (sent with a request of this
    // policy). Refuse aborts reply, whose refusedBecause() then tells why; otherwise afresh gets
    // the request for the next hop (Follow and Afresh alike), ends reply and sends it. Runs in
    // context's thread.
    void guard(QNetworkReply* reply, QObject* context,
               std::function<void(const QNetworkRequest&)> afresh) const;
    // Ends the hop held in reply (which becomes null) before the next one is sent: owner hears
    // nothing more of it.
    static void endHop(QNetworkReply*& reply, QObject* owner);
    // Why a redirect of reply was refused; "" when none was.
    static QString refusedBecause(const QNetworkReply& reply);
    // What went wrong with reply in words: a refusal, an HTTP status of 400 or more, or the
    // read service's error text; "" when nothing did.
    static QString failure(const QNetworkReply& reply);

private:
    QUrl m_origin;
    RequestHeaders m_headers;
};
