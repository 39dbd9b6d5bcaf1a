#pragma once

#include "download/ContentRange.h"
#include "download/PieceMap.h"

#include <QByteArray>
#include <QString>

class QNetworkReply;

// What an HTTP answer tells of the file a transfer writes: the range it holds, and whether it
// comes from the version of the file the pieces already written came from (its length and
// validators). Pieces that go on from another version would join two files into one.
class RangeAnswer {
public:
    explicit RangeAnswer(const QNetworkReply& reply);

    // A range answer that starts where it was asked.
    bool startsAt(qint64 at) const { return m_range.valid && m_range.start == at; }
    // Of the length (when pieces know one) and the version pieces were written from.
    bool sameFile(const PieceMap& pieces) const;
    // Length of the whole file by the range; -1 when not told.
    qint64 rangeTotal() const { return m_range.total; }
    // No piece yet, of a file of total bytes (-1: unknown) with this answer's validators.
    PieceMap emptyPieces(qint64 total) const;

    // "the server answered 404 Not Found", or that it sent no answer.
    static QString statusText(const QNetworkReply& reply);

private:
    ContentRange m_range;
    QByteArray m_etag;
    QByteArray m_lastModified;
};
