#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QString>

// The addresses the application is fetching itself: its size probes, playlist reads and
// downloads. A capture that sees the application's own requests would offer them back; an
// address held here, or a download's let go of a moment ago (the capture's report may come
// late), is not offered. Each fetch is held by a holder's name, so two fetches of one address keep
// it until both have let go, and holding again under the same name moves the holder to another
// address.
class OwnAddresses {
public:
    // How long a released address is still taken for the application's own.
    static constexpr int GraceMs = 5000;

    void hold(const QString& holder, const QString& address);
    // linger: the address stays taken for GraceMs (a download's end); a probe's goes at once,
    // so that the page may ask for it again.
    void release(const QString& holder, bool linger = false);
    bool contains(const QString& address) const;

    // The form addresses are compared in: no fragment, no default port, the host in lower case.
    static QString key(const QString& address);

private:
    QHash<QString, QString> m_holders; // holder -> key
    QHash<QString, int> m_counts;      // key -> holders
    mutable QHash<QString, QDeadlineTimer> m_released;
};
