#pragma once

#include "download/PartFile.h"
#include "download/PieceMap.h"
#include "download/PiecePlan.h"
#include "download/RequestPolicy.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QNetworkAccessManager;
class SpeedLimit;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

// Fetches one HTTP address into a ".part" file. What a PieceMap says the file already holds is
// asked for again only when the server's file changed; when the server serves ranges of a known
// length, the rest is split over several connections, each writing its range at its offset.
// A connection that is done early takes half of the largest range still to come (when that
// half is worth a connection of its own); a connection that fails asks for its range again
// after a pause, a few times, before the whole transfer fails.
//
// One read event writes at most WriteBound bytes; the rest waits for the next turn of the event
// loop, so that many transfers never hold the loop for long.
class SegmentedDownload : public QObject {
    Q_OBJECT
public:
    // No range shorter than this gets a connection of its own.
    static constexpr qint64 MinSplit = PiecePlan::MinSplit;
    // Further requests for a range after its connection failed.
    static constexpr int MaxRetries = 3;
    static constexpr int RetryDelayMs = 250;
    static constexpr qint64 WriteBound = 256 * 1024;

    // network, when given, serves the first connection: a manager that outlives the transfer
    // spares starting and ending the read service's thread for every transfer.
    explicit SegmentedDownload(QNetworkAccessManager* network = nullptr, QObject* parent = nullptr);
    ~SegmentedDownload() override;

    // Opens partPath (kept as it is when resume holds something, else emptied) and sends the
    // first request, by policy. False, with errorString(), when the file cannot be opened.
    // connections is the most that run at once (at least one). expectedSize: see
    // HttpEngine::start().
    bool start(const QString& url, const QString& partPath, const RequestPolicy& policy,
               const PieceMap& resume, int connections, qint64 expectedSize);
    // Ends every connection and closes the file as it is; no signal follows.
    void stop();
    // The job's own limit (besides the global one) its connections draw from; null: none.
    // Set before start().
    void setSpeedLimit(SpeedLimit* limit) { m_limit = limit; }
    QString errorString() const { return m_error; }

    // What the file holds so far and the validators of the server's answer.
    const PieceMap& pieces() const { return m_pieces; }
    // Bytes of the file that are written: the pieces, or for a body of unknown length, how far
    // it came.
    qint64 written() const { return m_pieces.doneBytes(); }
    // Length of the whole file; -1 while unknown.
    qint64 total() const { return m_pieces.total; }
    // What ended a failed transfer: whether asking again later may succeed.
    enum class Failure {
        Other,       // the file, a changed server file, a refused redirect: not by waiting
        Network,     // no answer, a cut or stalled connection
        ServerError, // an answer of 5xx
        Refused,     // an answer of 4xx
    };
    Failure failure() const { return m_failure; }
    // The server answered a range request with its range, or said it serves ranges: what the
    // file holds can be continued.
    bool servesRanges() const { return m_servesRanges; }
    // Bytes received over the network by this transfer.
    qint64 received() const { return m_received; }
    // Connections with a request under way or waiting to ask again.
    int openConnections() const;

signals:
    void progress();
    // Every byte is in the file, which is closed.
    void finished();
    void failed(const QString& reason);

private:
    struct Connection;
    enum class Mode { Opening, Single, Segmented };

    // Sends c's request for [from, to) (to -1: the rest), as a range when ranged.
    void open(Connection& c, qint64 from, qint64 to, bool ranged);
    // Sends request on c, whose range is set.
    void send(Connection& c, const QNetworkRequest& request);
    // Judges the status of c's answer once it is there; false while it is not (or after it
    // ended the transfer or the connection).
    bool decide(Connection& c);
    bool decideFirst(Connection& c, int status);
    bool decideSegment(Connection& c, int status);
    void pump(Connection& c);
    void schedulePump(Connection& c);
    // c was held back by the speed limit: its next pump after one tick.
    void pumpLater(Connection& c);
    void settle(Connection& c);
    // c holds no more bytes to fetch: it gets the next range, or rests.
    void connectionDone(Connection& c);
    bool giveWork(Connection& c);
    // The busy connection (other than except) with the most still to fetch, when half of that
    // is worth a connection of its own.
    Connection* largestSplittable(const Connection* except) const;
    void retry(Connection& c, const QString& reason, Failure failure = Failure::Other);
    void dropReply(Connection& c);
    // c's answer redirected to another origin, which is asked with request.
    void redirected(Connection& c, const QNetworkRequest& request);
    // An answer of another version of the file, or of another range than asked: the file starts
    // over from byte 0 on c, once; the second time the transfer fails.
    void restart(Connection& c);
    // One connection: every other is ended, c continues as the only stream from the start.
    void fallBackToSingle(Connection& c);
    bool resetFile(qint64 length);
    void checkComplete();
    void fail(const QString& reason, Failure failure = Failure::Other);
    Connection& newConnection();

    QString m_url;
    QString m_error;
    RequestPolicy m_policy;
    PieceMap m_pieces;
    Mode m_mode = Mode::Opening;
    int m_maxConnections = 1;
    qint64 m_expectedSize = -1;
    qint64 m_received = 0;
    bool m_over = false;
    bool m_restarted = false;
    Failure m_failure = Failure::Other;
    bool m_servesRanges = false;
    // Ranges still to be fetched that no connection holds, and how they are shared out.
    PiecePlan m_plan;
    std::vector<std::unique_ptr<Connection>> m_connections;
    // The read service's managers the connections use.
    static constexpr int ConnectionsPerManager = 1;
    QList<QNetworkAccessManager*> m_networks;
    SpeedLimit* m_limit = nullptr;
    // Connections counted by the limits, for their fair shares.
    int m_attached = 0;
    PartFile m_file;
    QByteArray m_buffer;
};
