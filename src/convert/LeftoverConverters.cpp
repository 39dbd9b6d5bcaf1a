/*
 * Ends running instances of the converter program found in the application folder, at most 32 of
 * them.
 */
#include "convert/LeftoverConverters.h"

#include "platform/SystemIntegration.h"

#include <QString>

namespace {
constexpr int kMaxConverterKills = 32;
const QString kConverterImage = QStringLiteral("avformat.dll");
} // namespace

void LeftoverConverters::end(const QString& appFolder) {
    const QString program = appFolder + kConverterImage;
    // The loop stops at the first failed kill, so it ends once no instance is left.
    for (int i = 0; i < kMaxConverterKills; ++i) {
        if (!SystemIntegration::killProcessOf(program))
            break;
    }
}
