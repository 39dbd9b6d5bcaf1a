#pragma once

#include <QObject>
#include <QString>

class MessageReceiver;

// The capture source: switches the capture hook library on and off and raises headerTextReceived
// for every message text that reaches the application.
class TrafficMonitor : public QObject {
    Q_OBJECT
public:
    // folder: the application folder, where the hook library is. Receives at
    // MessageReceiver::socketPath().
    explicit TrafficMonitor(const QString& folder, QObject* parent = nullptr);
    // Receives at the given socket path.
    TrafficMonitor(const QString& folder, const QString& socketPath, QObject* parent);
    ~TrafficMonitor() override;

    bool isCapturing() const { return m_capturing; }
    // Stores the value, then calls StartHook(own process id) or EndHook() of Core.dll.
    void setCapturing(bool capturing);

    // The receiving end; it may not be listening (another receiver holds the socket).
    MessageReceiver* receiver() const { return m_receiver; }

signals:
    void headerTextReceived(const QString& text);
    // A text for the content-type receiver: a URL, CR LF, a content type.
    void contentTypeReceived(const QString& text);
    // Capture could not start (no permission, no interface, no receiver): raised once a run.
    void captureFailed(const QString& reason);

private:
    bool callHook(bool start);
    void reportFailure(const QString& reason);

    const QString m_folder;
    MessageReceiver* m_receiver;
    bool m_failureReported = false;
    bool m_capturing = false;
};
