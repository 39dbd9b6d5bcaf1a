/*
 * Decides whether a probed candidate is offered. minimumFileSize turns the seconds option into a
 * byte floor chosen by the address's extension. judge drops a size at or below that floor, or one
 * matching the recent sizes within the repeat window, and pushes any size it passes.
 */
#include "monitor/SizeJudgement.h"

#include "monitor/RecentSizes.h"
#include "platform/FileNaming.h"
#include "settings/OptionValues.h"

#include <cmath>

namespace SizeJudgement {

double minimumFileSize(bool adFilter, const QString& url, const QString& secondsText) {
    if (!adFilter)
        return PlainMinimum;
    const QString extension = FileNaming::getFileExtension(url);
    const double rate = (extension == u"mp3" || extension == u"wma") ? AudioRate : VideoRate;
    // Example: an address ending in ".mp3" with seconds "30" gives 7168 × 30 = 215040 bytes.
    const double minimum = rate * OptionValues::leadingNumber(secondsText);
    return std::round(minimum * 10000) / 10000;
}

bool judge(qint64 fileSize, const QString& url, bool adFilter, const QString& secondsText,
           RecentSizes& recentSizes) {
    if (fileSize != -1 && double(fileSize) <= minimumFileSize(adFilter, url, secondsText))
        return false;
    for (int i = 0; i < recentSizes.count(); ++i) {
        const qint64 recent = recentSizes.peek(0);
        if (recent == fileSize && recentSizes.elapsedTime() < RepeatWindowMs)
            return false;
    }
    recentSizes.push(fileSize);
    return true;
}

} // namespace SizeJudgement
