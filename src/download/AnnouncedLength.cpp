/*
 * Gives the reply's Content-Length only when no chunked framing or content encoding changes the
 * body's size.
 */
#include "download/AnnouncedLength.h"

#include <QNetworkReply>

qint64 AnnouncedLength(const QNetworkReply& reply) {
    if (reply.rawHeader("Transfer-Encoding").toLower().contains("chunked"))
        return -1;
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    // For example, "gzip" gives -1, while " Identity" passes once trimmed and lower-cased.
    if (!encoding.isEmpty() && encoding != "identity")
        return -1;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}
