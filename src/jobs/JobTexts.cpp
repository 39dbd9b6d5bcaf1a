#include "jobs/JobTexts.h"

#include <QLocale>

#include <cmath>

namespace JobTexts {

namespace {

// The system's number format without thousands separators, as a fixed pattern writes it.
QLocale numberLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// The system's long time format without its time-zone fields (a Windows time never shows one).
QString longTimeFormat() {
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'')
            quoted = !quoted;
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

QString DownloadingText(const QString& percent) {
    return QStringLiteral("Downloading (") + percent + u')';
}

QString NoConversionCaption(const QString& extension) {
    return NoConversionPrefix + QStringLiteral("(*.") + extension + u')';
}

QString MegabytesText(double bytes) {
    return numberLocale().toString(bytes / 1024 / 1024, 'f', 2) + QStringLiteral("MB");
}

QString FileSizeCaption(qint64 fileSize) {
    return FileSizePrefix + (fileSize == -1 ? Unknown : MegabytesText(double(fileSize)));
}

QString SpeedText(qint32 speed) {
    return QString::number(speed) + QStringLiteral("KB/S");
}

QString PercentText(qint64 current, qint64 total) {
    if (total <= 0)
        return QString();
    const double percent = std::floor(double(current) / double(total) * 100 + 0.5);
    return QString::number(qint64(percent)) + u'%';
}

int PercentNumber(const QString& percentText) {
    int value = 0;
    for (const QChar c : percentText) {
        if (!c.isDigit() || c.unicode() > 127)
            break;
        value = value * 10 + c.digitValue();
        if (value > 1000000)
            break;
    }
    return value;
}

QString DiskSpaceText(double gigabytes) {
    const QLocale locale = numberLocale();
    QString number = locale.toString(gigabytes, 'g', 15);
    if (number.contains(u'e', Qt::CaseInsensitive)) {
        // Far from any real disk; written out so that the cut below still applies.
        number = locale.toString(gigabytes, 'f', 15);
        while (number.contains(locale.decimalPoint()) && number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(locale.decimalPoint()))
            number.chop(locale.decimalPoint().size());
    }
    const qsizetype point = number.indexOf(locale.decimalPoint());
    if (point >= 0)
        number = number.left(point + locale.decimalPoint().size() + 2);
    return QStringLiteral("Disk Space:") + number + QStringLiteral("GB");
}

bool IsRunning(const QString& status) {
    return status.contains(u'%') || status.trimmed().isEmpty();
}

bool IsUnfinishedAtExit(const QString& status) {
    return status.contains(Pending) || status.contains(u'%');
}

bool IsWaiting(const QString& status) {
    return status.contains(QLatin1String("Pending"));
}

bool IsEnded(const QString& status) {
    return status.contains(QLatin1String("Finished")) ||
           status.contains(QLatin1String("Cancelled"));
}

DoubleClick DoubleClickAction(const QString& status) {
    if (status.contains(QLatin1String("ing")))
        return DoubleClick::Stop;
    if (status.contains(QLatin1String("Finished")))
        return DoubleClick::Play;
    if (!status.trimmed().isEmpty())
        return DoubleClick::Start;
    return DoubleClick::Stop;
}

QString TimeOfDayText(const QTime& time) {
    return QLocale::system().toString(time, longTimeFormat());
}

QString NewKey(const QTime& time, const std::function<bool(const QString&)>& taken) {
    const QString base = QStringLiteral("Key") + TimeOfDayText(time).remove(u':');
    QString key = base;
    for (int n = 2; taken && taken(key); ++n)
        key = base + u'_' + QString::number(n);
    return key;
}

} // namespace JobTexts
