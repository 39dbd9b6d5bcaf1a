#pragma once

#include <QObject>
#include <QString>

class MessageReceiver;

// The capture source: switches the capture hook library on and off and raises OnPacket for
// every message text that reaches the application.
class TrafficMonitor : public QObject {
    Q_OBJECT
public:
    // Receives at MessageReceiver::SocketPath().
    explicit TrafficMonitor(QObject* parent = nullptr);
    // Receives at the given socket path.
    TrafficMonitor(const QString& socketPath, QObject* parent);
    ~TrafficMonitor() override;

    bool Sniffing() const { return m_sniffing; }
    // Stores the value, then calls StartHook(own process id) or EndHook() of Core.dll.
    void setSniffing(bool sniffing);

    // The receiving end; it may not be listening (another receiver holds the socket).
    MessageReceiver* mfrmMessage = nullptr;

signals:
    void OnPacket(const QString& cPacket);
    // A text for the content-type receiver: a URL, CR LF, a content type.
    void OnContentType(const QString& text);
    // Capture could not start (no permission, no interface, no receiver): raised once a run.
    void CaptureFailed(const QString& reason);

private:
    bool callHook(bool start);
    void reportFailure(const QString& reason);

    bool m_failureReported = false;

    bool m_sniffing = false;
};
