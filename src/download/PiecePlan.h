#pragma once

#include "download/PieceMap.h"

#include <QList>

// The ranges of a file still to be fetched that no connection holds yet, and the rules by which
// they are shared out: a new file is cut in equal shares, one per connection and none shorter
// than MinSplit; a resumed one is fetched gap by gap; a connection done early takes the second
// half of the largest range still under way, when that half is worth a connection of its own.
class PiecePlan {
public:
    static constexpr qint64 MinSplit = 1024 * 1024;

    // What of resume a part file of partSize bytes (-1: missing) still holds: the pieces count
    // only while the file that holds them is there, and a stream of unknown length continues
    // only from one range at its start.
    static PieceMap kept(const PieceMap& resume, qint64 partSize);
    // Queues the ranges pieces miss but the first, which is returned; false when none is missing.
    bool resume(const PieceMap& pieces, PieceMap::Range& first);
    // Queues every share of a new file of total bytes but the first, whose end is returned.
    qint64 split(qint64 total, int connections);
    // Whether a connection of its own is worth taking half of a range with remaining bytes.
    static bool worthSplitting(qint64 remaining) { return remaining / 2 >= MinSplit; }

    bool isEmpty() const { return m_pending.isEmpty(); }
    PieceMap::Range take() { return m_pending.takeFirst(); }
    void clear() { m_pending.clear(); }

private:
    QList<PieceMap::Range> m_pending;
};
