/*
 * Reads Content-Range, ETag and Last-Modified once from a reply, and compares them with the pieces
 * already written.
 */
#include "download/RangeAnswer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

RangeAnswer::RangeAnswer(const QNetworkReply& reply)
    : m_range(ContentRange::parse(reply.rawHeader("Content-Range"))),
      m_etag(reply.rawHeader("ETag")), m_lastModified(reply.rawHeader("Last-Modified")) {}

bool RangeAnswer::sameFile(const PieceMap& pieces) const {
    // Pieces with an unknown total skip the length check, but the validators are still compared.
    return (pieces.total < 0 || m_range.total == pieces.total) &&
           pieces.sameVersion(m_etag, m_lastModified);
}

PieceMap RangeAnswer::emptyPieces(qint64 total) const {
    PieceMap pieces;
    pieces.total = total >= 0 ? total : -1;
    pieces.etag = m_etag;
    pieces.lastModified = m_lastModified;
    return pieces;
}

QString RangeAnswer::statusText(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return QStringLiteral("the server sent no answer");
    const QString phrase = QString::fromLatin1(
        reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    // trimmed drops the trailing space when the reply has no reason phrase.
    return QStringLiteral("the server answered %1 %2").arg(status.toInt()).arg(phrase).trimmed();
}
