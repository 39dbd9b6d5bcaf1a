/*
 * Builds every request for a captured address and judges its redirects. request makes the first
 * one, with user-verified redirects and only the headers that fit its origin. guard ties the
 * reply's redirected signal to redirect, which either refuses a hop (too many, an unreadable
 * target, https to http) by marking and aborting the reply, or hands a rebuilt request back for
 * the caller to send. The hop count travels on each request as a user attribute. failure and
 * refusedBecause read the result of a finished reply, including refusals the read service made
 * itself.
 */
#include "download/RequestPolicy.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <utility>

namespace {

// Redirects already behind a request, carried by requests sent afresh.
constexpr auto HopsAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
// A dynamic property that carries the refusal reason from guard to refusedBecause.
constexpr const char* RefusalProperty = "tessalyRefusal";

int defaultPort(const QUrl& url) {
    // Only http and https pass refusal, so any other scheme falls to 80; this is used where an
    // address names no port.
    return url.scheme() == u"https" ? 443 : 80;
}

bool isDowngrade(const QUrl& from, const QUrl& to) {
    return from.scheme() == u"https" && to.scheme() == u"http";
}

} // namespace

RequestPolicy::RequestPolicy(const QUrl& capturedOn, RequestHeaders headers)
    : m_origin(capturedOn), m_headers(std::move(headers)) {}

// An empty string means the address may be read.
QString RequestPolicy::refusal(const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return QStringLiteral("unsupported address scheme");
    if (!address.isValid() || address.host().isEmpty())
        return QStringLiteral("invalid address");
    return {};
}

bool RequestPolicy::sameOrigin(const QUrl& a, const QUrl& b) {
    // A missing port counts as the scheme's default, so an https address without a port matches
    // the same address with :443.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool RequestPolicy::isCredential(const QByteArray& name) {
    return name.compare("Cookie", Qt::CaseInsensitive) == 0 ||
           name.compare("Authorization", Qt::CaseInsensitive) == 0;
}

RequestHeaders RequestPolicy::headersFor(const QUrl& address) const {
    RequestHeaders headers = m_headers;
    const bool home = sameOrigin(address, m_origin);
    // Cookie and Authorization go only to the captured page's origin; every other header goes
    // everywhere, except an https Referer sent to a plain http address.
    headers.removeIf([&](const auto& header) {
        if (isCredential(header.first))
            return !home;
        // A browser tells an http address nothing of the https page it came from.
        if (header.first.compare("Referer", Qt::CaseInsensitive) == 0)
            return address.scheme() == u"http" && header.second.startsWith("https:");
        return false;
    });
    return headers;
}

QNetworkRequest RequestPolicy::request(const QUrl& address, int timeoutMs) const {
    QNetworkRequest request(address);
    // Caching is off both ways: every read goes to the network and nothing is stored.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // One more than the rule: the read service gives up at its limit without asking, and with
    // a reason of its own; the hop past the rule is refused here with a clear one.
    request.setMaximumRedirectsAllowed(MaxRedirects + 1);
    // A fresh request has zero hops behind it; redirect counts up from here.
    request.setAttribute(HopsAttribute, 0);
    request.setTransferTimeout(timeoutMs);
    for (const auto& [name, value] : headersFor(address))
        request.setRawHeader(name, value);
    return request;
}

RequestPolicy::Redirect RequestPolicy::redirect(const QNetworkRequest& asked,
                                                const QUrl& target) const {
    Redirect decision;
    // The request that gets the n-th redirect carries n-1 hops, so the redirect that would make
    // the count exceed MaxRedirects is refused.
    const int hops = asked.attribute(HopsAttribute).toInt() + 1;
    if (hops > MaxRedirects) {
        decision.reason =
            QStringLiteral("the server redirected more than %1 times").arg(MaxRedirects);
        return decision;
    }
    if (const QString refused = refusal(target); !refused.isEmpty()) {
        decision.reason = QStringLiteral("the server redirected to an %1").arg(refused);
        return decision;
    }
    const QUrl from = asked.url();
    if (isDowngrade(from, target)) {
        decision.reason = QStringLiteral("the server redirected to the insecure address %1")
                              .arg(target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
        return decision;
    }
    const RequestHeaders there = headersFor(target);
    // The read service would carry the current headers along: another origin is asked afresh.
    decision.kind = there == headersFor(from) ? Redirect::Kind::Follow : Redirect::Kind::Afresh;
    decision.request = asked;
    decision.request.setUrl(target);
    // Every captured header is first set to a null value, which removes it, so a cookie kept from
    // another origin is not carried along; then the target's own set is put back.
    for (const auto& header : std::as_const(m_headers))
        decision.request.setRawHeader(header.first, QByteArray());
    for (const auto& [name, value] : there)
        decision.request.setRawHeader(name, value);
    decision.request.setAttribute(HopsAttribute, hops);
    // The allowance shrinks with each hop and stays one above the rule.
    decision.request.setMaximumRedirectsAllowed(MaxRedirects + 1 - hops);
    return decision;
}

void RequestPolicy::guard(QNetworkReply* reply, QObject* context,
                          std::function<void(const QNetworkRequest&)> afresh) const {
    // Every hop is a request of its own: Qt 6.4's own following of a user-verified redirect
    // loses the answer now and then after the first hop (a status of 100 instead).
    QObject::connect(reply, &QNetworkReply::redirected, context,
                     [policy = *this, reply, asked = reply->request(),
                      afresh = std::move(afresh)](const QUrl& target) {
                         // The lambda holds its own copy of the policy and of the asked request,
                         // so it does not depend on this object living on.
                         const Redirect decision = policy.redirect(asked, target);
                         // Follow and Afresh alike go through afresh: the caller drops this reply
                         // and sends the rebuilt request itself.
                         if (decision.kind != Redirect::Kind::Refuse) {
                             afresh(decision.request);
                             return;
                         }
                         // The reason is stored on the reply before abort, so failure can report
                         // it once the reply has finished.
                         reply->setProperty(RefusalProperty, decision.reason);
                         reply->abort();
                     });
}

void RequestPolicy::endHop(QNetworkReply*& reply, QObject* owner) {
    // The caller's pointer is cleared and owner disconnected before abort, so the abort fires
    // nothing into it.
    if (QNetworkReply* const hop = std::exchange(reply, nullptr)) {
        hop->disconnect(owner);
        hop->abort();
        hop->deleteLater();
    }
}

QString RequestPolicy::refusedBecause(const QNetworkReply& reply) {
    const QString refused = reply.property(RefusalProperty).toString();
    if (!refused.isEmpty() || !reply.isFinished())
        return refused;
    // The read service itself ends a redirect to what it cannot read without asking.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The target comes from the redirection attribute or, failing that, the raw Location header,
    // and is resolved against the reply's own address.
    QUrl target = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty())
        target = QUrl::fromEncoded(reply.rawHeader("Location"));
    if (status < 300 || status >= 400 || target.isEmpty())
        return {};
    const QString reason = refusal(reply.url().resolved(target));
    return reason.isEmpty() ? QString()
                            : QStringLiteral("the server redirected to an %1").arg(reason);
}

QString RequestPolicy::failure(const QNetworkReply& reply) {
    if (const QString refused = refusedBecause(reply); !refused.isEmpty())
        return refused;
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A refusal comes before the status, then any status of 400 and above, then a network error
    // text; an empty string means success.
    if (status >= 400)
        return QStringLiteral("HTTP %1").arg(status);
    if (reply.error() != QNetworkReply::NoError)
        return reply.errorString();
    return {};
}
