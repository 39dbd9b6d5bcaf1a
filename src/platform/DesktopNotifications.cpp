/*
 * Sends notices to the session bus's notification service without waiting, and keeps the id the
 * service gives each tagged notice so it can later be closed or its clicks mapped back to the tag.
 * notify() subscribes once to the service's action and close signals. withdraw() closes a notice
 * by id, or marks its tag pending until the reply arrives. The slots turn ids back into tags
 * through m_ids.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Urgency levels of the notification protocol.
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;
} // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

void DesktopNotifications::notify(const QString& summary, const QString& body, bool urgent,
                                  const QString& tag, const QStringList& actions) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus the failure is still emitted later through the event loop, so callers see it
    // the same way as on the bus path.
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            this, [this, summary, body, urgent] { emit failed(summary, body, urgent); },
            Qt::QueuedConnection);
        return;
    }
    // Subscribes to the service's signals only on the first notice; later calls reuse those
    // connections.
    if (!m_listening) {
        m_listening = true;
        bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                    SLOT(onClosed(uint, uint)));
    }
    // A new notice under a tag cancels any earlier pending withdrawal of that tag, so it is not
    // closed when its reply arrives.
    m_withdrawn.remove(tag);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgent ? kCritical : kNormal));
    // Notify arguments, in order: application name, replaces-id 0 (a new notice), icon, summary,
    // body, actions, hints, and expire timeout -1, which leaves the duration to the server.
    call << QStringLiteral("Tessaly") << uint(0) << m_iconPath << summary << body << actions
         << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, urgent, tag](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    emit failed(summary, body, urgent);
                    return;
                }
                // Untagged notices are never put in m_ids, so they cannot be withdrawn and their
                // actions are not reported.
                if (!tag.isEmpty()) {
                    // Withdrawn while on its way: it goes at once.
                    if (m_withdrawn.remove(tag))
                        close(reply.value());
                    else
                        m_ids.insert(tag, reply.value());
                }
                emit delivered(reply.value());
            });
}

void DesktopNotifications::withdraw(const QString& tag) {
    if (tag.isEmpty())
        return;
    const auto id = m_ids.constFind(tag);
    // The tag is either unknown or its reply has not come yet; remembering it lets the reply
    // handler close the notice on arrival.
    if (id == m_ids.cend()) {
        m_withdrawn.insert(tag);
        return;
    }
    close(*id);
    m_ids.erase(id);
}

void DesktopNotifications::close(uint id) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    // Nothing waits for the answer.
    bus.asyncCall(call);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
    // key() searches linearly; an id not sent under a tag yields an empty tag, and the click is
    // dropped.
    const QString tag = m_ids.key(id);
    if (!tag.isEmpty())
        emit actionInvoked(tag, action);
}

void DesktopNotifications::onClosed(uint id, uint) {
    // Forgets the tag when the service reports the notice closed, for any reason, so m_ids keeps
    // only notices still on screen.
    const QString tag = m_ids.key(id);
    if (!tag.isEmpty())
        m_ids.remove(tag);
}
