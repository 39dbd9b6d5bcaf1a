/*
 * Stores, looks up and clears secrets through libsecret's blocking calls, run on a worker thread
 * so the caller's thread never waits. Each request gets a number, a Pending entry and a
 * GCancellable. The worker's result is posted back to the owner's thread, and a timer answers with
 * failure after TimeLimitMs. answer erases the entry, so whichever of the two arrives first emits
 * the signal and the other is ignored. The destructor cancels whatever is still pending and waits
 * for the thread.
 */
#include "platform/SecretKeyring.h"

#include <QThread>
#include <QTimer>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>
#define signals Q_SIGNALS

namespace {

const SecretSchema* schema() {
    // The schema is built once; its attribute list ends with a null name, which is how libsecret
    // finds its end.
    static const SecretSchema s = [] {
        SecretSchema built{};
        built.name = "org.tessaly.Credentials";
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"job", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &s;
}

// The outcome of one request, on the keyring's thread.
struct Outcome {
    bool ok = false;
    QByteArray secret;
};

// Runs on the worker thread. kind follows Kind's order: 0 is Store, 1 is Lookup, anything else is
// Remove. Each call blocks until the service answers or fails, or until cancellable is cancelled.
Outcome run(int kind, const QByteArray& scope, const QByteArray& id, const QByteArray& label,
            const QByteArray& secret, GCancellable* cancellable) {
    GError* error = nullptr;
    Outcome outcome;
    switch (kind) {
    case 0: { // store
        // The service takes text: the secret's bytes go as Base64.
        const QByteArray text = secret.toBase64();
        outcome.ok = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.constData(), text.constData(), cancellable,
            &error, "scope", scope.constData(), "job", id.constData(), nullptr);
        break;
    }
    case 1: { // lookup
        gchar* text =
            secret_password_lookup_sync(schema(), cancellable, &error, "scope", scope.constData(),
                                        "job", id.constData(), nullptr);
        // A lookup that finds no item returns null without an error, so ok stays true and secret
        // stays empty.
        outcome.ok = error == nullptr;
        if (text) {
            // Base64 decoding undoes the encoding that store applied.
            outcome.secret = QByteArray::fromBase64(QByteArray(text));
            secret_password_free(text);
        }
        break;
    }
    default: // remove
        secret_password_clear_sync(schema(), cancellable, &error, "scope", scope.constData(), "job",
                                   id.constData(), nullptr);
        outcome.ok = error == nullptr;
        break;
    }
    if (error)
        g_error_free(error);
    return outcome;
}

} // namespace

SecretKeyring::SecretKeyring(const QString& scope, QObject* parent)
    : QObject(parent), m_scope(scope), m_thread(new QThread(this)), m_context(new QObject) {
    m_thread->setObjectName(QStringLiteral("keyring"));
    m_context->moveToThread(m_thread);
    m_thread->start();
}

SecretKeyring::~SecretKeyring() {
    // Whatever still waits on the service gives up now; the thread then ends at once.
    for (const Pending& pending : std::as_const(m_pending))
        g_cancellable_cancel(static_cast<GCancellable*>(pending.cancellable.get()));
    // Cancelling first lets a blocked libsecret call return, so wait is not held up by it.
    m_thread->quit();
    m_thread->wait();
    // Requests that never ran go with their context.
    delete m_context;
}

void SecretKeyring::store(const QString& id, const QString& label, const QByteArray& secret) {
    ask(Kind::Store, id, label, secret);
}

void SecretKeyring::lookup(const QString& id) {
    ask(Kind::Lookup, id, QString(), QByteArray());
}

void SecretKeyring::remove(const QString& id) {
    ask(Kind::Remove, id, QString(), QByteArray());
}

void SecretKeyring::ask(Kind kind, const QString& id, const QString& label,
                        const QByteArray& secret) {
    // Request numbers start at 1 and only grow, so a late answer can never land on another
    // request's entry.
    const quint64 request = ++m_next;
    // The pending entry, the worker lambda and the timer path share the cancellable;
    // g_object_unref runs when the last of them lets go.
    const std::shared_ptr<void> cancellable(g_cancellable_new(), g_object_unref);
    m_pending.insert(request, {kind, id, cancellable});
    // Ids and label are converted to UTF-8 on the caller's thread, so the worker reads only its
    // own copies.
    QMetaObject::invokeMethod(
        m_context,
        [this, request, kind, cancellable, scope = m_scope.toUtf8(), id = id.toUtf8(),
         label = label.toUtf8(), secret] {
            const Outcome outcome = run(int(kind), scope, id, label, secret,
                                        static_cast<GCancellable*>(cancellable.get()));
            // The outcome is posted back to this object's thread, where m_pending lives.
            QMetaObject::invokeMethod(
                this, [this, request, outcome] { answer(request, outcome.ok, outcome.secret); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // With this as context, the timer is dropped if the keyring is destroyed first; otherwise a
    // request still pending after TimeLimitMs is cancelled and answered as failed.
    QTimer::singleShot(TimeLimitMs, this, [this, request] {
        const auto pending = m_pending.constFind(request);
        if (pending == m_pending.cend())
            return;
        g_cancellable_cancel(static_cast<GCancellable*>(pending->cancellable.get()));
        answer(request, false, QByteArray());
    });
}

void SecretKeyring::answer(quint64 request, bool ok, const QByteArray& secret) {
    const auto found = m_pending.constFind(request);
    if (found == m_pending.cend())
        return; // the time limit answered first
    // The entry is copied before erase, because erase invalidates found.
    const Pending pending = *found;
    m_pending.erase(found);
    switch (pending.kind) {
    case Kind::Store:
        emit stored(pending.id, ok);
        break;
    case Kind::Lookup:
        emit lookedUp(pending.id, ok, secret);
        break;
    // Removals are answered to nobody; erasing the entry is all that happens.
    case Kind::Remove:
        break;
    }
}
