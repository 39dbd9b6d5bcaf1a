/*
 * Finds Cookie and Authorization headers in any letter case, strips them from a header list, and
 * compares URLs by origin and for an https-to-http step.
 */
#include "download/CredentialHeaders.h"

#include <QUrl>

#include <algorithm>

bool CredentialHeaders::isCredential(const QByteArray& name) {
    return name.compare("Cookie", Qt::CaseInsensitive) == 0 ||
           name.compare("Authorization", Qt::CaseInsensitive) == 0;
}

bool CredentialHeaders::carriesCredentials(const Headers& headers) {
    return std::any_of(headers.cbegin(), headers.cend(),
                       [](const auto& header) { return isCredential(header.first); });
}

CredentialHeaders::Headers CredentialHeaders::withoutCredentials(Headers headers) {
    // This edits the by-value copy, so the caller's list is untouched.
    headers.removeIf([](const auto& header) { return isCredential(header.first); });
    return headers;
}

bool CredentialHeaders::sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

bool CredentialHeaders::isDowngrade(const QUrl& from, const QUrl& to) {
    return from.scheme() == u"https" && to.scheme() == u"http";
}
