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
    if (mHolders.value(holder) == key(address))
        return;
    release(holder);
    const QString k = key(address);
    mHolders.insert(holder, k);
    ++mCounts[k];
    mReleased.remove(k);
}

void OwnAddresses::release(const QString& holder, bool linger) {
    const auto found = mHolders.find(holder);
    if (found == mHolders.end())
        return;
    const QString k = found.value();
    mHolders.erase(found);
    const auto count = mCounts.find(k);
    if (count != mCounts.end() && --*count <= 0) {
        mCounts.erase(count);
        if (linger)
            mReleased.insert(k, QDeadlineTimer(GraceMs));
    }
}

bool OwnAddresses::contains(const QString& address) const {
    const QString k = key(address);
    if (mCounts.contains(k))
        return true;
    // Expired releases go as they are met; the rest stay a few seconds at most.
    mReleased.removeIf([](const auto& entry) { return entry.value().hasExpired(); });
    return mReleased.contains(k);
}
