#pragma once

#include <QHash>
#include <QString>

// Ties the URL of a request to the content type of the response on the same connection,
// by socket number. Keys compare without regard to case; the first entry under a key stays.
class MhSocketManager {
public:
    void AddSocketURL(qint64 socket, const QString& url);
    void AddSocketContentType(qint64 socket, const QString& text);
    QString GetSocketURL(qint64 socket) const;
    QString GetURLContentType(const QString& url) const;
    void RemoveURL(const QString& url);

    // The application-wide table.
    static MhSocketManager& shared();

private:
    QHash<QString, QString> m_socketUrls;         // socket text -> URL
    QHash<QString, QString> m_socketContentTypes; // socket text -> content type
    QHash<QString, QString> m_urlSockets;         // lower-cased URL -> socket text
};
