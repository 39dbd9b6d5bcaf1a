#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// Notices on the desktop through the notification service of the session bus
// (org.freedesktop.Notifications). The bus is never waited on: the outcome arrives as a signal.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);

    // The picture the notices carry (a file path); "" for none.
    void setIconPath(const QString& path) { m_iconPath = path; }

    // Sends one notice; an urgent one stays until the user dismisses it where the service allows.
    // tag names it for withdraw() and actionInvoked(); actions are pairs of an action's key and
    // its caption ("open", "Open", ...), offered where the service shows actions.
    void notify(const QString& summary, const QString& body, bool urgent,
                const QString& tag = QString(), const QStringList& actions = {});
    // Takes the notice sent under tag off the screen (also one still on its way).
    void withdraw(const QString& tag);

signals:
    void delivered(uint id);
    // The user chose the action of that key on the notice sent under tag.
    void actionInvoked(const QString& tag, const QString& action);
    // No session bus, or no service took the notice: the caller may say it another way.
    void failed(const QString& summary, const QString& body, bool urgent);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    void close(uint id);

    QString m_iconPath;
    bool m_listening = false;
    // Notices on screen (as far as known) by tag, and tags withdrawn before their id came.
    QHash<QString, uint> m_ids;
    QSet<QString> m_withdrawn;
};
