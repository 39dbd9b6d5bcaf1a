#pragma once

#include <QHash>
#include <QString>

// Ties the URL of a request to the content type of the response on the same connection,
// by socket number. Keys compare without regard to case. On a kept-alive connection the latest
// request names the socket, and each response's type stays with the request it answers.
class SocketTable {
public:
    void addSocketUrl(qint64 socket, const QString& url);
    void addSocketContentType(qint64 socket, const QString& text);
    QString socketUrl(qint64 socket) const;
    QString urlContentType(const QString& url) const;
    void removeUrl(const QString& url);

private:
    QHash<QString, QString> m_socketUrls;         // socket text -> URL
    QHash<QString, QString> m_socketContentTypes; // socket text -> content type
    QHash<QString, QString> m_urlSockets;         // lower-cased URL -> socket text
    QHash<QString, QString> m_urlContentTypes;    // lower-cased URL -> its response's type
};
