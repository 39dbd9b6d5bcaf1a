#pragma once

#include <QString>

class RecentSizes;

// Decides from a probed size whether a candidate is offered to the user at all: small files
// (advertisements) and a size seen a moment ago are dropped.
namespace SizeJudgement {

// Bytes per second of playing time assumed for audio and for video files.
constexpr double AudioRate = 7168;
constexpr double VideoRate = 59733;
// Without the advertising filter.
constexpr double PlainMinimum = 204800;
// A repeated size within this many milliseconds of the previous judgement is dropped.
constexpr int RepeatWindowMs = 8000;

// The size a file must exceed. With the filter the rate follows the address's extension (the
// text after its last ".", a query string included) times the seconds option, rounded to four
// decimal places; text that is no number counts as 0.
double minimumFileSize(bool adFilter, const QString& url, const QString& secondsText);

// True when the candidate is to be offered. A size of -1 (unknown) always passes the minimum.
// Reads the recent sizes at their cursor (which re-stamps them) and pushes a size that passes.
bool judge(qint64 fileSize, const QString& url, bool adFilter, const QString& secondsText,
           RecentSizes& recentSizes);

} // namespace SizeJudgement
