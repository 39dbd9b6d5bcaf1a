#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QThread;

// Secrets kept in the desktop's Secret Service (libsecret), one item per id, within a scope
// (the list they belong to). Every call returns at once: the service is asked on a thread of its
// own, and each request is answered within TimeLimitMs, by the service or by the time limit, so
// a missing, locked or slow keyring (or a session bus that has to be started first) never holds
// the caller. Secrets are never logged.
class SecretKeyring : public QObject {
    Q_OBJECT
public:
    static constexpr int TimeLimitMs = 3000;

    explicit SecretKeyring(const QString& scope, QObject* parent = nullptr);
    ~SecretKeyring() override;

    // Answered by stored().
    void store(const QString& id, const QString& label, const QByteArray& secret);
    // Answered by lookedUp().
    void lookup(const QString& id);
    // Not answered: a secret that cannot be removed now stays until the user's keyring tool
    // removes it.
    void remove(const QString& id);

signals:
    // ok: the service holds the secret now.
    void stored(const QString& id, bool ok);
    // ok: the service answered (secret is empty when it holds none for id); else no service
    // answered in time.
    void lookedUp(const QString& id, bool ok, const QByteArray& secret);

private:
    enum class Kind { Store, Lookup, Remove };
    // Hands one request to the worker and starts its time limit.
    void ask(Kind kind, const QString& id, const QString& label, const QByteArray& secret);
    void answer(quint64 request, bool ok, const QByteArray& secret);

    struct Pending {
        Kind kind;
        QString id;
        // The request's GCancellable.
        std::shared_ptr<void> cancellable;
    };
    QString m_scope;
    QThread* m_thread;
    // Lives in m_thread: the requests run there, one after the other.
    QObject* m_context;
    quint64 m_next = 0;
    QHash<quint64, Pending> m_pending;
};
