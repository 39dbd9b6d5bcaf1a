#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

class QUrl;

// The rule for a page's credentials (Cookie, Authorization) on redirects: they go only to the
// origin they were sent to. Another host is asked afresh without them; https never falls back
// to http.
struct CredentialHeaders {
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    static bool isCredential(const QByteArray& name);
    static bool carriesCredentials(const Headers& headers);
    static Headers withoutCredentials(Headers headers);
    static bool sameOrigin(const QUrl& a, const QUrl& b);
    static bool isDowngrade(const QUrl& from, const QUrl& to);
};
