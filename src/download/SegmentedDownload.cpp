// Longer than most files here: the requests of the connections, the judging of their answers
// and the pump that writes their bytes all work on each connection's state and the transfer's
// mode, and split apart they would hand that state back and forth. The part file, the answers'
// validators and the sharing out of ranges live in their own classes.

#include "download/SegmentedDownload.h"

#include "download/AnnouncedLength.h"
#include "download/RangeAnswer.h"
#include "download/SpeedLimit.h"
#include "platform/OwnedFile.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// What the read service holds for one connection before it stops taking data from it.
constexpr qint64 ReadBufferSize = 2 * 1024 * 1024;
// A read that receives nothing for this long is given up.
constexpr int TransferTimeoutMs = 60000;

// Whether asking again later may get what an HTTP answer of this status refused.
SegmentedDownload::Failure statusFailure(const QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 500)
        return SegmentedDownload::Failure::ServerError;
    if (status >= 400)
        return SegmentedDownload::Failure::Refused;
    return SegmentedDownload::Failure::Other;
}

} // namespace

struct SegmentedDownload::Connection {
    QNetworkAccessManager* network = nullptr;
    QNetworkReply* reply = nullptr;
    QTimer* retryTimer = nullptr;
    // Next byte this connection writes, and one past the last it writes (-1: to the body's end).
    qint64 at = 0;
    qint64 end = -1;
    // Failed requests in a row for this range.
    int failures = 0;
    // Bytes written since the current request was sent.
    qint64 gotThisTry = 0;
    bool ranged = false;
    bool decided = false;
    // The answer is an error page: read, never written, told at its end.
    bool errorPage = false;
    bool replyFinished = false;
    bool pumpScheduled = false;
    // Waiting for its turn under the speed limit.
    bool limitWait = false;
    // Changes with every request, so that a pump scheduled for an older one does nothing.
    quint64 generation = 0;

    bool busy() const { return reply || (retryTimer && retryTimer->isActive()); }
    qint64 remaining() const { return end < 0 ? 0 : std::max<qint64>(0, end - at); }
};

SegmentedDownload::SegmentedDownload(QNetworkAccessManager* network, QObject* parent)
    : QObject(parent) {
    if (network)
        m_networks.append(network);
}

SegmentedDownload::~SegmentedDownload() {
    stop();
}

int SegmentedDownload::openConnections() const {
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                             [](const auto& c) { return c->busy(); }));
}

bool SegmentedDownload::start(const QString& url, const QString& partPath,
                              const RequestPolicy& policy, const PieceMap& resume, int connections,
                              qint64 expectedSize) {
    m_url = url;
    m_policy = policy;
    m_expectedSize = expectedSize;
    m_maxConnections = std::max(connections, 1);
    m_buffer.resize(WriteBound);

    const std::optional<OwnedFile::Identity> part = OwnedFile::identity(partPath);
    m_pieces = PiecePlan::kept(resume, part ? part->size : -1);

    if (!m_file.open(partPath, m_pieces.isEmpty())) {
        m_error = m_file.errorString();
        return false;
    }

    Connection& first = newConnection();
    if (m_pieces.isEmpty()) {
        m_pieces.total = -1;
        // A range from the start asks whether the server serves ranges, at no extra cost.
        open(first, 0, -1, m_maxConnections > 1);
        return true;
    }
    PieceMap::Range range;
    if (!m_plan.resume(m_pieces, range)) {
        m_mode = Mode::Segmented;
        QMetaObject::invokeMethod(this, &SegmentedDownload::checkComplete, Qt::QueuedConnection);
        return true;
    }
    open(first, range.start, range.end, true);
    return true;
}

void SegmentedDownload::stop() {
    m_over = true;
    for (; m_attached > 0; --m_attached) {
        SpeedLimit::global().detach();
        if (m_limit)
            m_limit->detach();
    }
    for (const auto& c : m_connections)
        dropReply(*c);
    m_plan.clear();
    m_file.close();
}

SegmentedDownload::Connection& SegmentedDownload::newConnection() {
    auto connection = std::make_unique<Connection>();
    // A manager of its own for each connection: a manager's one thread of the read service
    // limits what several connections on it fetch together (measured: a third of the speed of
    // one connection each on a local 1 GiB file).
    const qsizetype index = qsizetype(m_connections.size()) / ConnectionsPerManager;
    if (index >= m_networks.size()) {
        auto* network = new QNetworkAccessManager(this);
        network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        m_networks.append(network);
    }
    connection->network = m_networks.at(index);
    SpeedLimit::global().attach();
    if (m_limit)
        m_limit->attach();
    ++m_attached;
    m_connections.push_back(std::move(connection));
    return *m_connections.back();
}

void SegmentedDownload::open(Connection& c, qint64 from, qint64 to, bool ranged) {
    dropReply(c);
    c.at = from;
    c.end = to;
    c.ranged = ranged;
    c.decided = false;
    c.errorPage = false;
    c.replyFinished = false;
    c.gotThisTry = 0;

    QNetworkRequest request = m_policy.request(QUrl(m_url), TransferTimeoutMs);
    // Each range on a connection of its own, never several on one shared one.
    if (m_maxConnections > 1)
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (ranged) {
        // The first request asks to the end, so that a server that serves ranges can go on to
        // the end on it whatever the other connections do.
        QByteArray range = "bytes=" + QByteArray::number(from) + '-';
        if (m_mode != Mode::Opening && to >= 0)
            range += QByteArray::number(to - 1);
        request.setRawHeader("Range", range);
        // A range of an encoded body is a range of the encoding, not of the file.
        request.setRawHeader("Accept-Encoding", "identity");
        const QByteArray validator = m_pieces.ifRange();
        if (!validator.isEmpty())
            request.setRawHeader("If-Range", validator);
    }
    send(c, request);
}

void SegmentedDownload::send(Connection& c, const QNetworkRequest& request) {
    QNetworkReply* reply = c.network->get(request);
    c.reply = reply;
    reply->setReadBufferSize(ReadBufferSize);
    Connection* const connection = &c;
    m_policy.guard(reply, this, [this, connection](const QNetworkRequest& next) {
        redirected(*connection, next);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, connection] {
        if (!connection->decided)
            pump(*connection);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, connection] { pump(*connection); });
    connect(reply, &QNetworkReply::finished, this, [this, connection] {
        connection->replyFinished = true;
        pump(*connection);
    });
}

void SegmentedDownload::redirected(Connection& c, const QNetworkRequest& request) {
    // Every later range goes to the new origin too.
    m_url = request.url().toString();
    dropReply(c);
    c.decided = false;
    c.errorPage = false;
    c.replyFinished = false;
    send(c, request);
}

void SegmentedDownload::dropReply(Connection& c) {
    ++c.generation;
    c.pumpScheduled = false;
    c.limitWait = false;
    if (c.retryTimer)
        c.retryTimer->stop();
    if (QNetworkReply* const reply = c.reply) {
        c.reply = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

void SegmentedDownload::schedulePump(Connection& c) {
    if (c.pumpScheduled)
        return;
    c.pumpScheduled = true;
    Connection* const connection = &c;
    QMetaObject::invokeMethod(
        this,
        [this, connection, generation = c.generation] {
            if (connection->generation == generation && connection->pumpScheduled)
                pump(*connection);
        },
        Qt::QueuedConnection);
}

void SegmentedDownload::pumpLater(Connection& c) {
    if (c.limitWait)
        return;
    c.limitWait = true;
    Connection* const connection = &c;
    QTimer::singleShot(SpeedLimit::TickMs, this, [this, connection, generation = c.generation] {
        if (connection->generation != generation)
            return;
        connection->limitWait = false;
        pump(*connection);
    });
}

bool SegmentedDownload::decide(Connection& c) {
    QNetworkReply& reply = *c.reply;
    if (const QString refused = RequestPolicy::refusedBecause(reply); !refused.isEmpty()) {
        fail(refused);
        return false;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    // A redirect is followed by the read service; its own body is never the file.
    if (code >= 300 && code < 400 && !reply.isFinished())
        return false;
    c.decided = true;
    return m_mode == Mode::Opening ? decideFirst(c, code) : decideSegment(c, code);
}

bool SegmentedDownload::decideFirst(Connection& c, int status) {
    QNetworkReply& reply = *c.reply;
    if (status == 206 && c.ranged) {
        const RangeAnswer answer(reply);
        const bool fresh = m_pieces.isEmpty();
        // What a resumed file holds must be of the version the server serves now.
        if (!answer.startsAt(c.at) || (!fresh && !answer.sameFile(m_pieces))) {
            restart(c);
            return false;
        }
        m_servesRanges = true;
        if (fresh) {
            m_pieces = answer.emptyPieces(answer.rangeTotal());
            // The whole length at once, as a sparse file: every range lands at its offset.
            if (!resetFile(answer.rangeTotal()))
                return false;
        }
        if (m_pieces.total < 0) {
            m_mode = Mode::Single;
            c.end = -1;
            return true;
        }
        m_mode = Mode::Segmented;
        if (fresh)
            c.end = m_plan.split(m_pieces.total, m_maxConnections);
        // Every further connection that has something to do now.
        for (int i = 1; i < m_maxConnections; ++i) {
            if (m_plan.isEmpty() && !largestSplittable(nullptr))
                break;
            giveWork(newConnection());
        }
        return true;
    }
    if (status >= 200 && status < 300) {
        // The whole body: the server ignores ranges, or its file is another one now.
        m_mode = Mode::Single;
        m_plan.clear();
        m_servesRanges =
            reply.rawHeader("Accept-Ranges").trimmed().compare("bytes", Qt::CaseInsensitive) == 0;
        m_pieces = RangeAnswer(reply).emptyPieces(AnnouncedLength(reply));
        c.at = 0;
        c.end = -1;
        return resetFile(-1);
    }
    if (status == 416 && c.ranged) {
        // Nothing at that offset (an empty file, or one that shrank): asked again as a whole.
        m_plan.clear();
        m_pieces.clear();
        if (resetFile(-1))
            open(c, 0, -1, false);
        return false;
    }
    c.errorPage = true;
    return true;
}

bool SegmentedDownload::decideSegment(Connection& c, int status) {
    QNetworkReply& reply = *c.reply;
    if (status == 206) {
        // Every range must come from the file the first answer came from, where it was asked.
        const RangeAnswer answer(reply);
        if (!answer.startsAt(c.at) || answer.rangeTotal() != m_pieces.total ||
            !answer.sameFile(m_pieces)) {
            restart(c);
            return false;
        }
        return true;
    }
    if (status >= 200 && status < 300) {
        fallBackToSingle(c);
        return m_file.isOpen();
    }
    retry(c, RangeAnswer::statusText(reply), statusFailure(reply));
    return false;
}

void SegmentedDownload::restart(Connection& c) {
    if (m_restarted) {
        fail(QStringLiteral("the file changed on the server while it was downloading"));
        return;
    }
    m_restarted = true;
    for (const auto& other : m_connections) {
        if (other.get() != &c) {
            dropReply(*other);
            other->end = other->at;
        }
    }
    m_plan.clear();
    m_pieces.clear();
    m_mode = Mode::Opening;
    c.failures = 0;
    if (resetFile(-1))
        open(c, 0, -1, m_maxConnections > 1);
}

void SegmentedDownload::fallBackToSingle(Connection& c) {
    for (const auto& other : m_connections) {
        if (other.get() == &c)
            continue;
        dropReply(*other);
        other->end = other->at;
    }
    m_plan.clear();
    m_mode = Mode::Single;
    m_pieces = RangeAnswer(*c.reply).emptyPieces(AnnouncedLength(*c.reply));
    c.at = 0;
    c.end = -1;
    c.failures = 0;
    resetFile(-1);
}

void SegmentedDownload::pump(Connection& c) {
    // A connection held back by the speed limit waits for its turn.
    if (c.limitWait)
        return;
    c.pumpScheduled = false;
    if (!c.reply || m_over)
        return;
    if (!c.decided && !decide(c)) {
        // No answer at all (a refused connection, for example) ends here.
        if (c.reply && !c.decided && c.replyFinished)
            settle(c);
        return;
    }
    if (!c.reply || m_over)
        return;
    QNetworkReply* const reply = c.reply;
    if (c.errorPage) {
        reply->skip(reply->bytesAvailable());
        if (c.replyFinished)
            settle(c);
        return;
    }

    qint64 budget = WriteBound;
    const bool limited = SpeedLimit::holds(m_limit);
    bool throttled = false;
    while (budget > 0) {
        qint64 want = std::min(reply->bytesAvailable(), budget);
        if (c.end >= 0)
            want = std::min(want, c.end - c.at);
        if (want <= 0)
            break;
        want = SpeedLimit::grant(m_limit, want);
        if (want <= 0) {
            throttled = true;
            break;
        }
        const qint64 count = reply->read(m_buffer.data(), want);
        if (count <= 0)
            break;
        if (!m_file.writeAt(c.at, m_buffer.constData(), count)) {
            fail(m_file.errorString());
            return;
        }
        m_pieces.add(c.at, c.at + count);
        c.at += count;
        c.gotThisTry += count;
        m_received += count;
        budget -= count;
        // Under a limit, one grant per turn.
        if (limited) {
            throttled = true;
            break;
        }
    }
    if (budget < WriteBound) {
        const QPointer<SegmentedDownload> alive(this);
        const quint64 generation = c.generation;
        emit progress();
        if (!alive || m_over || c.generation != generation)
            return;
    }
    if (c.end >= 0 && c.at >= c.end) {
        connectionDone(c);
        return;
    }
    if (reply->bytesAvailable() > 0) {
        if (throttled)
            pumpLater(c);
        else
            schedulePump(c);
        return;
    }
    if (c.replyFinished)
        settle(c);
}

void SegmentedDownload::settle(Connection& c) {
    QNetworkReply& reply = *c.reply;
    const QNetworkReply::NetworkError error = reply.error();
    if (const QString refused = RequestPolicy::refusedBecause(reply); !refused.isEmpty()) {
        fail(refused);
        return;
    }
    if (error == QNetworkReply::TooManyRedirectsError ||
        error == QNetworkReply::InsecureRedirectError) {
        fail(reply.errorString());
        return;
    }
    if (c.errorPage) {
        fail(RangeAnswer::statusText(reply), statusFailure(reply));
        return;
    }
    QString reason;
    if (error == QNetworkReply::OperationCanceledError)
        // Only the transfer timeout cancels a read this engine still listens to.
        reason =
            QStringLiteral("nothing was received for %1 seconds").arg(TransferTimeoutMs / 1000);
    else if (error != QNetworkReply::NoError)
        reason = reply.errorString();
    if (m_mode == Mode::Segmented) {
        if (reason.isEmpty())
            reason =
                QStringLiteral("the connection ended after %1 of %2 bytes").arg(c.at).arg(c.end);
        retry(c, reason, Failure::Network);
        return;
    }
    if (!reason.isEmpty()) {
        fail(reason, Failure::Network);
        return;
    }
    // The read service may take a connection closed early for the end of the body. (After a
    // redirect it may still show the redirect's own length, so only a shortfall counts.)
    const qint64 length = AnnouncedLength(reply);
    if (length >= 0 && c.at < length) {
        fail(QStringLiteral("the connection ended after %1 of %2 bytes").arg(c.at).arg(length),
             Failure::Network);
        return;
    }
    // Without a length of its own the body ends when the connection closes, also when it is cut:
    // the size the address was probed with tells a cut one. A longer body means the file grew.
    if (length < 0 && c.at < m_expectedSize) {
        fail(
            QStringLiteral("the transfer ended after %1 of %2 bytes").arg(c.at).arg(m_expectedSize),
            Failure::Network);
        return;
    }
    dropReply(c);
    m_pieces.total = c.at;
    checkComplete();
}

void SegmentedDownload::connectionDone(Connection& c) {
    dropReply(c);
    c.failures = 0;
    if (!giveWork(c))
        checkComplete();
}

SegmentedDownload::Connection*
SegmentedDownload::largestSplittable(const Connection* except) const {
    Connection* largest = nullptr;
    for (const auto& c : m_connections) {
        if (c.get() == except || !c->busy())
            continue;
        if (!largest || c->remaining() > largest->remaining())
            largest = c.get();
    }
    return largest && PiecePlan::worthSplitting(largest->remaining()) ? largest : nullptr;
}

bool SegmentedDownload::giveWork(Connection& c) {
    if (m_mode != Mode::Segmented || m_over)
        return false;
    if (!m_plan.isEmpty()) {
        const PieceMap::Range range = m_plan.take();
        open(c, range.start, range.end, true);
        return true;
    }
    Connection* const largest = largestSplittable(&c);
    if (!largest)
        return false;
    const qint64 end = largest->end;
    largest->end = end - largest->remaining() / 2;
    open(c, largest->end, end, true);
    return true;
}

void SegmentedDownload::retry(Connection& c, const QString& reason, Failure failure) {
    if (c.gotThisTry > 0)
        c.failures = 0;
    dropReply(c);
    if (++c.failures > MaxRetries) {
        fail(reason, failure);
        return;
    }
    if (!c.retryTimer) {
        c.retryTimer = new QTimer(this);
        c.retryTimer->setSingleShot(true);
        Connection* const connection = &c;
        connect(c.retryTimer, &QTimer::timeout, this, [this, connection] {
            if (m_over)
                return;
            // Another connection may have taken the rest of the range meanwhile.
            if (connection->remaining() > 0)
                open(*connection, connection->at, connection->end, true);
            else
                connectionDone(*connection);
        });
    }
    c.retryTimer->start(RetryDelayMs << (c.failures - 1));
}

void SegmentedDownload::checkComplete() {
    if (m_over || m_mode == Mode::Opening || !m_plan.isEmpty())
        return;
    for (const auto& c : m_connections) {
        if (c->busy())
            return;
    }
    if (m_pieces.total < 0 || m_pieces.doneBytes() != m_pieces.total) {
        fail(QStringLiteral("%1 of %2 bytes were received").arg(written()).arg(m_pieces.total));
        return;
    }
    m_over = true;
    if (!m_file.close()) {
        m_over = false;
        fail(m_file.errorString());
        return;
    }
    emit finished();
}

bool SegmentedDownload::resetFile(qint64 length) {
    if (m_file.reset(length))
        return true;
    fail(m_file.errorString());
    return false;
}

void SegmentedDownload::fail(const QString& reason, Failure failure) {
    if (m_over)
        return;
    m_failure = failure;
    stop();
    emit failed(reason);
}
