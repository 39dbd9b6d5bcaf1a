#include "monitor/SocketTable.h"

namespace {

QString socketKey(qint64 socket) {
    return QString::number(socket);
}

QString urlKey(const QString& url) {
    return url.toLower();
}

} // namespace

void SocketTable::addSocketUrl(qint64 socket, const QString& url) {
    const QString key = socketKey(socket);
    const auto current = m_socketUrls.constFind(key);
    if (current == m_socketUrls.constEnd() || *current != url) {
        // A new request on a kept-alive connection: the next response answers it, not the
        // request the connection carried first.
        if (current != m_socketUrls.constEnd())
            m_socketContentTypes.remove(key);
        m_socketUrls.insert(key, url);
    }
    const QString lowered = urlKey(url);
    if (!m_urlSockets.contains(lowered))
        m_urlSockets.insert(lowered, key);
}

void SocketTable::addSocketContentType(qint64 socket, const QString& text) {
    const QString key = socketKey(socket);
    if (m_socketContentTypes.contains(key))
        return;
    const QString type = text.trimmed();
    m_socketContentTypes.insert(key, type);
    // Kept with the request it answers, so later requests on the connection cannot change it.
    const QString url = m_socketUrls.value(key);
    if (!url.isEmpty() && !m_urlContentTypes.contains(urlKey(url)))
        m_urlContentTypes.insert(urlKey(url), type);
}

QString SocketTable::socketUrl(qint64 socket) const {
    return m_socketUrls.value(socketKey(socket));
}

QString SocketTable::urlContentType(const QString& url) const {
    const QString lowered = urlKey(url);
    const auto recorded = m_urlContentTypes.constFind(lowered);
    if (recorded != m_urlContentTypes.constEnd())
        return *recorded;
    const auto socket = m_urlSockets.constFind(lowered);
    if (socket == m_urlSockets.constEnd())
        return {};
    // Only while the URL is still its connection's current request.
    if (urlKey(m_socketUrls.value(*socket)) != lowered)
        return {};
    return m_socketContentTypes.value(*socket);
}

void SocketTable::removeUrl(const QString& url) {
    const auto socket = m_urlSockets.constFind(urlKey(url));
    if (socket == m_urlSockets.constEnd())
        return;
    const QString key = *socket;
    m_urlSockets.erase(socket);
    m_urlContentTypes.remove(urlKey(url));
    m_socketContentTypes.remove(key);
    m_socketUrls.remove(key);
}
