/*
 * Counts holders per normalised address and keeps released ones for a grace time, so contains
 * answers whether the application itself is fetching an address. hold and release work by holder
 * name, and contains also clears expired grace entries as it goes.
 */
#include "monitor/OwnAddresses.h"

#include <QUrl>

QString OwnAddresses::key(const QString& address) {
    QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        return address;
    url.setFragment(QString());
    if ((url.scheme() == u"http" && url.port() == 80) ||
        (url.scheme() == u"https" && url.port() == 443))
        url.setPort(-1);
    return url.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded);
}

void OwnAddresses::hold(const QString& holder, const QString& address) {
    // Holding the same address again under the same name changes nothing, so the count is not
    // raised twice.
    if (m_holders.value(holder) == key(address))
        return;
    release(holder);
    const QString k = key(address);
    m_holders.insert(holder, k);
    ++m_counts[k];
    // A new hold ends any grace time left from an earlier release.
    m_released.remove(k);
}

void OwnAddresses::release(const QString& holder, bool linger) {
    const auto found = m_holders.find(holder);
    if (found == m_holders.end())
        return;
    const QString k = found.value();
    m_holders.erase(found);
    const auto count = m_counts.find(k);
    if (count != m_counts.end() && --*count <= 0) {
        m_counts.erase(count);
        if (linger)
            m_released.insert(k, QDeadlineTimer(GraceMs));
    }
}

bool OwnAddresses::contains(const QString& address) const {
    const QString k = key(address);
    if (m_counts.contains(k))
        return true;
    // Expired releases go as they are met; the rest stay a few seconds at most.
    m_released.removeIf([](const auto& entry) { return entry.value().hasExpired(); });
    return m_released.contains(k);
}
