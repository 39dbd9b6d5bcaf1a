#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QSystemTrayIcon;

// One icon in the notification area (an XEmbed tray or a StatusNotifierItem host, whichever the
// desktop has). It is shown only while Enabled, and only an icon picture (a non-null QIcon) can
// be shown: anything else removes it. The tip is kept whole.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    QIcon baseIcon() const { return m_icon; }
    void setBaseIcon(const QIcon& icon);
    QString tip() const { return m_tip; }
    void setTip(const QString& tip);

    // The desktop has a notification area to put the icon in.
    static bool isAvailable();
    // A balloon message from the icon, while it is shown.
    void showMessage(const QString& title, const QString& text, bool urgent);

    // How many times the icon was put into the notification area (tests).
    int addCount() const { return m_adds; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }

signals:
    void leftClicked();
    void leftDoubleClicked();
    void rightClicked();
    void mouseMoved();

private:
    QSystemTrayIcon* m_tray;
    QIcon m_icon;
    QString m_tip;
    bool m_enabled = false;
    int m_adds = 0;
};
