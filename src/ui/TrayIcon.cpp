/*
 * Wraps a QSystemTrayIcon that shows only while enabled and only with a non-null icon. setEnabled
 * refuses to show without an icon and counts each show in m_adds. setBaseIcon disables first when
 * given a null icon. The tip is always passed on. The activated signal is turned into three click
 * signals, and other reasons are dropped.
 */
#include "ui/TrayIcon.h"

#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), m_tray(new QSystemTrayIcon(this)) {
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        switch (r) {
        case QSystemTrayIcon::Trigger:
            emit leftClicked();
            break;
        case QSystemTrayIcon::DoubleClick:
            emit leftDoubleClicked();
            break;
        case QSystemTrayIcon::Context:
            emit rightClicked();
            break;
        default:
            break;
        }
    });
}

TrayIcon::~TrayIcon() {
    if (m_enabled)
        m_tray->hide();
}

void TrayIcon::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    if (enabled) {
        // Enabling without an icon does nothing. m_enabled stays false, so a later call can try
        // again.
        if (m_icon.isNull())
            return;
        m_tray->setIcon(m_icon);
        m_tray->setToolTip(m_tip);
        m_tray->show();
        m_enabled = true;
        ++m_adds;
    } else {
        m_enabled = false;
        m_tray->hide();
    }
}

void TrayIcon::setBaseIcon(const QIcon& icon) {
    if (icon.isNull())
        setEnabled(false);
    m_icon = icon;
    if (!m_icon.isNull() && m_enabled)
        m_tray->setIcon(m_icon);
}

void TrayIcon::setTip(const QString& tip) {
    m_tip = tip;
    m_tray->setToolTip(tip);
}

bool TrayIcon::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::showMessage(const QString& title, const QString& text, bool urgent) {
    if (m_enabled)
        m_tray->showMessage(title, text,
                            urgent ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}
