/*
 * Keeps done as a sorted list of disjoint half-open ranges. add restores that after each insert,
 * and missing, doneBytes and toJson rely on it. fromJson rebuilds through add, so stored ranges
 * that overlap or come unsorted are merged again.
 */
#include "download/PieceMap.h"

#include <QJsonArray>

#include <algorithm>

qint64 PieceMap::doneBytes() const {
    qint64 sum = 0;
    for (const Range& r : done)
        sum += r.end - r.start;
    return sum;
}

void PieceMap::add(qint64 start, qint64 end) {
    if (end <= start)
        return;
    done.append({start, end});
    // Touching ranges merge as well: [0,10) and [10,20) become [0,20), since 10 <= 10.
    std::sort(done.begin(), done.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    QList<Range> merged;
    for (const Range& r : done) {
        if (!merged.isEmpty() && r.start <= merged.last().end)
            merged.last().end = std::max(merged.last().end, r.end);
        else
            merged.append(r);
    }
    done = merged;
}

QList<PieceMap::Range> PieceMap::missing() const {
    QList<Range> gaps;
    if (total < 0)
        return gaps;
    qint64 at = 0;
    for (const Range& r : done) {
        // Gaps are clipped to total: with total 100 and done [20,40), the gaps are [0,20) and
        // [40,100).
        if (r.start > at)
            gaps.append({at, std::min(r.start, total)});
        at = std::max(at, r.end);
    }
    if (at < total)
        gaps.append({at, total});
    return gaps;
}

QByteArray PieceMap::ifRange() const {
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return lastModified;
}

QJsonObject PieceMap::toJson() const {
    QJsonArray ranges;
    for (const Range& r : done)
        ranges.append(QJsonArray{double(r.start), double(r.end)});
    return {{QStringLiteral("total"), double(total)},
            {QStringLiteral("etag"), QString::fromLatin1(etag)},
            {QStringLiteral("lastModified"), QString::fromLatin1(lastModified)},
            {QStringLiteral("done"), ranges}};
}

PieceMap PieceMap::fromJson(const QJsonObject& json) {
    PieceMap map;
    // JSON numbers are doubles, so lengths pass through a double; a missing total reads as -1.
    map.total = qint64(json.value(QStringLiteral("total")).toDouble(-1));
    map.etag = json.value(QStringLiteral("etag")).toString().toLatin1();
    map.lastModified = json.value(QStringLiteral("lastModified")).toString().toLatin1();
    for (const auto& value : json.value(QStringLiteral("done")).toArray()) {
        const QJsonArray pair = value.toArray();
        const qint64 start = qint64(pair.at(0).toDouble(-1));
        const qint64 end = qint64(pair.at(1).toDouble(-1));
        // One bad pair rejects the whole map, rather than dropping just that pair.
        if (pair.size() != 2 || start < 0 || end <= start || (map.total >= 0 && end > map.total))
            return {};
        map.add(start, end);
    }
    // A stored negative total other than -1 is malformed as well.
    if (map.total < -1)
        return {};
    return map;
}

bool PieceMap::sameVersion(const QByteArray& answerEtag,
                           const QByteArray& answerLastModified) const {
    // A weak ETag does not promise identical bytes, so only a strong one decides; failing that,
    // Last-Modified decides.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return answerEtag == etag;
    if (!lastModified.isEmpty())
        return answerLastModified == lastModified;
    return true;
}
