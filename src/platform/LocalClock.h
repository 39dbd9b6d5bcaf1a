#pragma once

#include <QString>

class QTime;

// The time of day as the user's system writes it.
namespace LocalClock {

// The system's long time format without its time-zone fields (a Windows time never shows one).
QString timeOfDayText(const QTime& time);

} // namespace LocalClock
