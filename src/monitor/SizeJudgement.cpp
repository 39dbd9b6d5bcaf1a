#include "monitor/SizeJudgement.h"

#include "download/FileNaming.h"
#include "monitor/RecentSizes.h"
#include "settings/OptionValues.h"

#include <cmath>

namespace SizeJudgement {

double MinimumFileSize(bool adFilter, const QString& url, const QString& secondsText) {
    if (!adFilter)
        return PlainMinimum;
    const QString extension = FileNaming::GetFileExtension(url);
    const double rate = (extension == u"mp3" || extension == u"wma") ? AudioRate : VideoRate;
    const double minimum = rate * OptionValues::leadingNumber(secondsText);
    return std::round(minimum * 10000) / 10000;
}

bool Judge(qint64 fileSize, const QString& url, bool adFilter, const QString& secondsText,
           RecentSizes& recentSizes) {
    if (fileSize != -1 && double(fileSize) <= MinimumFileSize(adFilter, url, secondsText))
        return false;
    for (int i = 0; i < recentSizes.Count(); ++i) {
        const qint64 recent = recentSizes.Peek(0);
        if (recent == fileSize && recentSizes.ElapsedTime() < RepeatWindowMs)
            return false;
    }
    recentSizes.Push(fileSize);
    return true;
}

} // namespace SizeJudgement
