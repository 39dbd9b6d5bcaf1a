#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// What a stopped HTTP download has already written into its ".part": the byte ranges that are
// complete, the length they belong to and the validator that tells whether the server's file
// is still the same. The download engine fills it; the saved job list stores it as JSON, so a
// restart continues every range where it stopped.
struct PieceMap {
    struct Range {
        qint64 start = 0; // first byte
        qint64 end = 0;   // one past the last byte
        bool operator==(const Range&) const = default;
    };

    // Announced length of the whole file; -1 when the server told none.
    qint64 total = -1;
    // Validators of the response the ranges came from, for If-Range.
    QByteArray etag;
    QByteArray lastModified;
    // Complete ranges, sorted and merged.
    QList<Range> done;

    bool isEmpty() const { return done.isEmpty(); }
    qint64 doneBytes() const;
    // Marks [start, end) complete, merging it with its neighbours.
    void add(qint64 start, qint64 end);
    // The ranges still missing of [0, total); empty when total is unknown.
    QList<Range> missing() const;
    // The validator for If-Range: the ETag unless it is weak or absent, else Last-Modified.
    QByteArray ifRange() const;
    // An answer with these validators comes from the same file the pieces came from: the same
    // strong ETag, else (no strong one kept) the same Last-Modified; true when none was kept.
    bool sameVersion(const QByteArray& answerEtag, const QByteArray& answerLastModified) const;
    void clear() { *this = PieceMap{}; }

    QJsonObject toJson() const;
    // Anything malformed gives an empty map (the download starts over).
    static PieceMap fromJson(const QJsonObject& json);

    bool operator==(const PieceMap&) const = default;
};
