/*
 * Converts option texts to numbers: one function reads a strict whole number and falls back
 * outside a range, the other leniently reads the number a text starts with.
 */
#include "settings/OptionValues.h"

namespace OptionValues {

int wholeNumberIn(const QString& text, int min, int max, int fallback) {
    bool ok = false;
    // Read as 64 bits so a text beyond int, such as "3000000000", fails the range test rather than
    // wrapping.
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return fallback;
    return int(v);
}

double leadingNumber(const QString& text) {
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const int start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    bool digits = false;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return 0;
    // Example: " -12.5kg" skips the blank and returns -12.5; "+." has no digit and gives 0.
    return text.mid(start, i - start).toDouble();
}

} // namespace OptionValues
