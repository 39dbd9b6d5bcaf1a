#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// The line between the running instance and a later start of the program for the same user:
// the running instance listens, a later start asks it to bring its window to the front and ends.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject* parent = nullptr);

    // The socket in the user's runtime folder.
    static QString serverName();

    // The running instance opens the channel. False when it cannot (the program runs on; later
    // starts then end without being seen).
    bool listen();
    // A later start: asks the running instance to show itself; finished() follows.
    void askRunningInstance();

signals:
    // A later start asked to see the window.
    void activationRequested();
    // The request of askRunningInstance was delivered, or could not be.
    void finished(bool delivered);

private:
    void finish(bool delivered);

    QLocalServer* m_server = nullptr;
    bool m_finished = false;
};
