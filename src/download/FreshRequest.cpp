/*
 * Sets the attributes that every fresh request carries: the cache is bypassed for both loading and
 * saving, https-to-http redirects are refused, and the transfer timeout ends a stalled transfer.
 */
#include "download/FreshRequest.h"

#include <QUrl>

QNetworkRequest FreshRequest(const QUrl& address, int transferTimeoutMs) {
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}
