#include "convert/LeftoverConverters.h"

#include "platform/SystemIntegration.h"

#include <QString>

namespace {
constexpr int kMaxConverterKills = 32;
const QString kConverterImage = QStringLiteral("avformat.dll");
} // namespace

void LeftoverConverters::end() {
    for (int i = 0;
         i < kMaxConverterKills && SystemIntegration::isProcessRunning(kConverterImage, false);
         ++i) {
        if (!SystemIntegration::killProcessByName(kConverterImage))
            break;
    }
}
