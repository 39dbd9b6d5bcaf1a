/*
 * Turns saved pieces into work. kept drops pieces the part file can no longer back; resume and
 * split fill m_pending, which take hands out front first.
 */
#include "download/PiecePlan.h"

#include <algorithm>

PieceMap PiecePlan::kept(const PieceMap& resume, qint64 partSize) {
    PieceMap pieces = resume;
    if (!pieces.isEmpty() && (partSize < 0 || partSize < pieces.done.last().end))
        pieces.clear();
    if (pieces.total < 0 && !pieces.isEmpty() &&
        (pieces.done.size() != 1 || pieces.done.first().start != 0))
        pieces.clear();
    return pieces;
}

bool PiecePlan::resume(const PieceMap& pieces, PieceMap::Range& first) {
    // With an unknown total the one kept range starts at 0, so the only gap runs from its end,
    // with -1 as an open end.
    QList<PieceMap::Range> gaps = pieces.total >= 0
                                      ? pieces.missing()
                                      : QList<PieceMap::Range>{{pieces.done.first().end, -1}};
    if (gaps.isEmpty())
        return false;
    first = gaps.takeFirst();
    m_pending = gaps;
    return true;
}

qint64 PiecePlan::split(qint64 total, int connections) {
    // Example: 10485760 bytes over 4 connections gives 4 shares of 2621440. Under MinSplit the
    // count clamps to 1, and the last share always ends at total.
    const int count = int(std::clamp<qint64>(total / MinSplit, 1, connections));
    const qint64 share = total / count;
    for (int i = 1; i < count; ++i)
        m_pending.append({i * share, i == count - 1 ? total : (i + 1) * share});
    return count > 1 ? share : total;
}
