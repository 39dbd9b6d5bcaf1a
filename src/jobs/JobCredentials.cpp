/*
 * Moves a job's credential headers between its header list and one keyring item per job key,
 * stored as "Name: value" lines. keep(), fetch() and forget() act on the job at once; the keyring
 * answers later through stored() and fetched(), which look the job up again by key through the
 * find function. fetch() sets awaitingCredentials and fetched() clears it whatever the answer, and
 * both handlers emit jobChanged so the list can show the new state or start the job.
 */
#include "jobs/JobCredentials.h"

#include "download/RequestPolicy.h"
#include "platform/SecretKeyring.h"

namespace {

// "Name: value" lines of the credential headers only.
QByteArray encode(const Job::Headers& headers) {
    // Only headers RequestPolicy counts as credentials are written, each ending in CRLF: Referer
    // plus Cookie "a=1" gives "Cookie: a=1\r\n". Without any, the result is empty.
    QByteArray text;
    for (const auto& [name, value] : headers) {
        if (RequestPolicy::isCredential(name))
            text += name + ": " + value + "\r\n";
    }
    return text;
}

Job::Headers decode(const QByteArray& text) {
    Job::Headers headers;
    // Lines are split on LF and one trailing CR is dropped, which undoes the CRLF that encode()
    // writes.
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype colon = trimmed.indexOf(':');
        // A line with no colon, or with the colon first (an empty name), is skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = trimmed.left(colon).trimmed();
        // Only what keep() wrote is taken back: an item changed by another program adds
        // nothing else to the requests.
        if (RequestPolicy::isCredential(name) && !trimmed.contains('\r'))
            headers.append({name, trimmed.mid(colon + 1).trimmed()});
    }
    return headers;
}

} // namespace

JobCredentials::JobCredentials(const QString& scope, std::function<Job*(const QString&)> find,
                               QObject* parent)
    : QObject(parent), m_keyring(new SecretKeyring(scope, this)), m_find(std::move(find)) {
    connect(m_keyring, &SecretKeyring::stored, this, &JobCredentials::stored);
    connect(m_keyring, &SecretKeyring::lookedUp, this, &JobCredentials::fetched);
}

void JobCredentials::keep(const Job& job) {
    const QByteArray secret = encode(job.requestHeaders);
    // No credential headers means no keyring item, and the job's keyring flags stay as they were.
    if (secret.isEmpty())
        return;
    m_keyring->store(job.key, QStringLiteral("Tessaly download credentials (%1)").arg(job.name),
                     secret);
}

void JobCredentials::stored(const QString& key, bool ok) {
    Job* job = m_find(key);
    // A key no longer in the list gets no answer.
    if (!job)
        return;
    // Deleted or finished meanwhile: the item is not needed any more.
    if (ok && job->state == Job::State::Finished) {
        m_keyring->remove(key);
        return;
    }
    // After each answer exactly one of the two flags is set: a failed store leaves the credentials
    // in memory only.
    job->credentialsInKeyring = ok;
    job->credentialsInMemoryOnly = !ok;
    emit jobChanged(key);
}

void JobCredentials::fetch(Job& job) {
    if (!job.credentialsInKeyring)
        return;
    // The flag is set before the lookup so the job waits; fetched() clears it when the answer
    // comes.
    job.awaitingCredentials = true;
    m_keyring->lookup(job.key);
}

void JobCredentials::fetched(const QString& key, bool ok, const QByteArray& secret) {
    Job* job = m_find(key);
    if (!job)
        return;
    // Cleared on success and failure alike, so a failed lookup never leaves the job waiting.
    job->awaitingCredentials = false;
    const Job::Headers credentials = decode(secret);
    if (ok && !credentials.isEmpty()) {
        // Fetched credentials replace any credential headers already present rather than being
        // added to them, so no Cookie is sent twice; other headers stay.
        job->requestHeaders.removeIf(
            [](const auto& header) { return RequestPolicy::isCredential(header.first); });
        job->requestHeaders += credentials;
    } else {
        // No keyring answered, or it lost the item: the job runs without them.
        job->credentialsInMemoryOnly = true;
    }
    emit jobChanged(key);
}

void JobCredentials::forget(Job& job) {
    if (!job.credentialsInKeyring)
        return;
    // The flag drops before the removal, so the job no longer counts on the keyring whatever the
    // removal does.
    job.credentialsInKeyring = false;
    m_keyring->remove(job.key);
}
