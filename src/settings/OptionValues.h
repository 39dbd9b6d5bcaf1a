#pragma once

#include <QString>

// Conversions of option texts to numbers.
namespace OptionValues {

// The whole number the text holds (blanks around it allowed), when it lies in [min, max];
// otherwise fallback. Empty text, other characters and overflow give fallback.
int wholeNumberIn(const QString& text, int min, int max, int fallback);

// The number a text begins with, read leniently: leading blanks skipped, reading ends at the
// first character that cannot continue the number; no number gives 0.
double leadingNumber(const QString& text);

} // namespace OptionValues
