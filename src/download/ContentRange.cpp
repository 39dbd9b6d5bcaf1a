/*
 * Parses a Content-Range value into its first byte, last byte and total, and marks it valid only
 * when these numbers agree.
 */
#include "download/ContentRange.h"

ContentRange ContentRange::parse(const QByteArray& value) {
    QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return {};
    text = text.mid(6).trimmed();
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    // A missing slash gives -1, which lies below any accepted dash, so it is rejected too.
    if (dash <= 0 || slash < dash)
        return {};
    bool firstOk = false;
    bool lastOk = false;
    ContentRange range;
    range.start = text.left(dash).toLongLong(&firstOk);
    range.last = text.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
    const QByteArray total = text.mid(slash + 1);
    bool totalOk = total == "*";
    if (!totalOk)
        range.total = total.toLongLong(&totalOk);
    // For example, "bytes 0-99/100" is valid, but "bytes 0-100/100" is not, because last must lie
    // inside the total.
    range.valid = firstOk && lastOk && totalOk && range.start >= 0 && range.last >= range.start &&
                  (range.total < 0 || range.last < range.total);
    return range;
}
