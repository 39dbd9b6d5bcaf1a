#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// The line between the running instance and a later start of the program for the same user:
// the running instance listens, a later start hands it the addresses it was given, asks it to
// bring its window to the front and ends.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject* parent = nullptr);

    // The socket in the user's runtime folder.
    static QString serverName();
    // text as a complete http:// or https:// address with a host, or "" when it is none.
    // Surrounding blanks are dropped; anything that could end a line never passes.
    static QString webAddress(const QString& text);

    // The running instance opens the channel. False when it cannot (the program runs on; later
    // starts then end without being seen).
    bool listen();
    // A later start: hands over addresses and asks the running instance to show itself;
    // finished() follows.
    void askRunningInstance(const QStringList& addresses = {});

signals:
    // A later start asked to see the window.
    void activationRequested();
    // A later start was given this address to download.
    void addressReceived(const QString& address);
    // The request of askRunningInstance was delivered, or could not be.
    void finished(bool delivered);

private:
    void finish(bool delivered);

    QLocalServer* m_server = nullptr;
    bool m_finished = false;
};
