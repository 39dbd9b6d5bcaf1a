/*
 * Starts traffic capture once, when a 2-second single-shot timer fires after schedule() or when
 * the window's hidden Start button is clicked, whichever comes first.
 */
#include "ui/CaptureStarter.h"

#include "monitor/TrafficMonitor.h"

#include <QPushButton>
#include <QTimer>
#include <QWidget>

CaptureStarter::CaptureStarter(TrafficMonitor& capture, QWidget* window)
    : QObject(window), m_capture(capture) {
    m_startButton = new QPushButton(QStringLiteral("Start"), window);
    m_startButton->setObjectName(QStringLiteral("cmdStart"));
    m_startButton->hide();
    m_delay = new QTimer(this);
    m_delay->setObjectName(QStringLiteral("tmrStart"));
    m_delay->setSingleShot(true);
    m_delay->setInterval(2000);
    connect(m_startButton, &QPushButton::clicked, this, &CaptureStarter::startCapture);
    connect(m_delay, &QTimer::timeout, this, &CaptureStarter::startCapture);
}

void CaptureStarter::schedule() {
    m_delay->start();
}

void CaptureStarter::startCapture() {
    // Stopping the timer keeps a click before the timeout from causing a second call; the check
    // makes any later call do nothing.
    m_delay->stop();
    if (m_capture.isCapturing())
        return;
    m_capture.setCapturing(true);
    m_startButton->setEnabled(false);
}
