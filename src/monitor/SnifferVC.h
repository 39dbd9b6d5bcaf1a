#pragma once

#include <QObject>
#include <QString>

// The capture source: switches the capture hook library on and off and raises OnPacket for
// every message text that reaches the application.
class SnifferVC : public QObject {
    Q_OBJECT
public:
    explicit SnifferVC(QObject* parent = nullptr);
    ~SnifferVC() override;

    bool Sniffing() const { return m_sniffing; }
    // Stores the value, then calls StartHook(own process id) or EndHook() of Core.dll.
    void setSniffing(bool sniffing);

signals:
    void OnPacket(const QString& cPacket);

private:
    bool callHook(bool start);

    bool m_sniffing = false;
};
