#pragma once

#include <QObject>
#include <QString>

// Notices on the desktop through the notification service of the session bus
// (org.freedesktop.Notifications). The bus is never waited on: the outcome arrives as a signal.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);

    // The picture the notices carry (a file path); "" for none.
    void setIconPath(const QString& path) { m_iconPath = path; }

    // Sends one notice; an urgent one stays until the user dismisses it where the service allows.
    void notify(const QString& summary, const QString& body, bool urgent);

signals:
    void delivered(uint id);
    // No session bus, or no service took the notice: the caller may say it another way.
    void failed(const QString& summary, const QString& body, bool urgent);

private:
    QString m_iconPath;
};
