/*
 * Formats a time of day with the system locale's long time format, after its unquoted time-zone
 * letters are stripped out.
 */
#include "platform/LocalClock.h"

#include <QLocale>
#include <QTime>

namespace LocalClock {

namespace {

QString longTimeFormat() {
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'')
            quoted = !quoted;
        // An unquoted "t" is a time-zone field: it is dropped with the blanks before it, so
        // "HH:mm:ss t" becomes "HH:mm:ss".
        if (!quoted && c == u't') {
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

} // namespace

QString timeOfDayText(const QTime& time) {
    return QLocale::system().toString(time, longTimeFormat());
}

} // namespace LocalClock
