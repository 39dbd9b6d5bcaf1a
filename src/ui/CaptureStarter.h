#pragma once

#include <QObject>

class QPushButton;
class QTimer;
class QWidget;
class TrafficMonitor;

// Starts the traffic capture a moment after the window is up, so the first paint does not wait
// for it; a hidden "Start" button of the window starts it at once.
class CaptureStarter : public QObject {
    Q_OBJECT
public:
    CaptureStarter(TrafficMonitor& capture, QWidget* window);

    // Starts the delay.
    void schedule();

private:
    void startCapture();

    TrafficMonitor& m_capture;
    QPushButton* m_startButton;
    QTimer* m_delay;
};
