/*
 * Keeps three hash tables that link a connection's first request URL and its response's content
 * type by socket number, and answer the reverse lookup from a URL. Socket numbers are keyed as
 * decimal text, URLs in lower case, and every Add keeps the first value under a key.
 */
#include "monitor/MhSocketManager.h"

namespace {

QString socketKey(qint64 socket) {
    return QString::number(socket);
}

QString urlKey(const QString& url) {
    return url.toLower();
}

} // namespace

void MhSocketManager::AddSocketURL(qint64 socket, const QString& url) {
    const QString key = socketKey(socket);
    // The first request seen on a connection names it until the URL is removed.
    if (!m_socketUrls.contains(key))
        m_socketUrls.insert(key, url);
    const QString lowered = urlKey(url);
    if (!m_urlSockets.contains(lowered))
        m_urlSockets.insert(lowered, key);
}

void MhSocketManager::AddSocketContentType(qint64 socket, const QString& text) {
    const QString key = socketKey(socket);
    // Stored trimmed, so a type with spaces or a trailing CR LF around it is kept bare.
    if (!m_socketContentTypes.contains(key))
        m_socketContentTypes.insert(key, text.trimmed());
}

QString MhSocketManager::GetSocketURL(qint64 socket) const {
    return m_socketUrls.value(socketKey(socket));
}

QString MhSocketManager::GetURLContentType(const QString& url) const {
    const auto socket = m_urlSockets.constFind(urlKey(url));
    if (socket == m_urlSockets.constEnd())
        return {};
    return m_socketContentTypes.value(*socket);
}

void MhSocketManager::RemoveURL(const QString& url) {
    const auto socket = m_urlSockets.constFind(urlKey(url));
    if (socket == m_urlSockets.constEnd())
        return;
    // The URL's socket loses its entries too, so a later request on that socket names it afresh.
    const QString key = *socket;
    m_urlSockets.erase(socket);
    m_socketContentTypes.remove(key);
    m_socketUrls.remove(key);
}

MhSocketManager& MhSocketManager::shared() {
    static MhSocketManager table;
    return table;
}
