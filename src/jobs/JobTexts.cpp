/*
 * Turns a job's state and numbers into the texts and marks the job list shows: each column's text,
 * the status, the tooltip, the progress percentage and the double-click action, all read from the
 * Job without changing it. The number helpers underneath are shared. statusText builds on
 * downloadingText and convertingText, and convertingPercent runs through percentText and
 * percentNumber. sizeText and megabytesText format through one locale that has no group
 * separators. newKey leaves it to a caller-given predicate to say which keys are already taken.
 */
#include "jobs/JobTexts.h"

#include "jobs/Job.h"
#include "platform/LocalClock.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace JobTexts {

namespace {

// The system's number format without thousands separators, as a fixed pattern writes it.
QLocale numberLocale() {
    // A default QLocale follows the default locale, so the decimal separator is the system's; only
    // grouping is switched off, so 1234.5 never becomes "1,234.50".
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

QString statusText(const Job& job) {
    switch (job.state) {
    case Job::State::Pending:
        return Pending;
    case Job::State::Connecting:
        return Connecting;
    case Job::State::Downloading:
        // A negative percent means no known end, which shows "Downloading (unknown)"; 46 shows
        // "Downloading (46%)".
        return downloadingText(job.percent >= 0 ? QString::number(job.percent) + u'%' : Unknown);
    case Job::State::Preparing:
        return Preparing;
    case Job::State::Converting:
        return convertingText(job.convertTotal, job.convertDone);
    case Job::State::Finished:
        return Finished;
    case Job::State::Cancelled:
    // Cancelled, failed, not started and interrupted jobs all share one status text; stateMark
    // tells them apart beside it.
    case Job::State::Failed:
    case Job::State::NotStarted:
    case Job::State::Interrupted:
        return Cancelled;
    }
    // Reached only for a state value outside the listed enumerators.
    return QString();
}

QString columnText(const Job& job, int column) {
    switch (column) {
    case ColName:
        return job.name;
    case ColSize:
        return sizeText(job.size);
    case ColCompleted: {
        const qint64 bytes = completedBytes(job);
        // -1 leaves the cell empty, while 0 still shows "0.00MB".
        return bytes < 0 ? QString() : megabytesText(double(bytes));
    }
    case ColStatus:
        return statusText(job);
    case ColSpeed:
        if (job.state == Job::State::Downloading)
            return speedText(job.speed);
        // A conversion never shows a speed; a download shows none until it has run.
        return !job.isDownload() || job.hasRun ? NoSpeed : QString();
    case ColPath:
        return job.folder;
    case ColURL:
        // A conversion has no address, so this column shows the same dash used for a missing
        // speed.
        return job.isDownload() ? job.address : NoSpeed;
    case ColOrignalName:
        return job.originalName;
    case ColConvertType:
        return job.format;
    case ColActionType:
        return job.isDownload() ? ActionDownload : ActionConvert;
    case ColSizeSave:
        return sizeText(job.offeredSize);
    default:
        return QString();
    }
}

bool restartsFromBeginning(const Job& job) {
    return !job.isDownload() || job.isRtmp();
}

qint64 completedBytes(const Job& job) {
    // The piece map is what the ".part" holds; a stream's map counts segments, not bytes.
    if (job.isDownload() && job.state != Job::State::Finished && !job.stream && !job.isRtmp() &&
        !job.pieces.isEmpty())
        return job.pieces.doneBytes();
    // A finished job, a stream, an RTMP download, a conversion or a download with an empty map
    // uses the count last reported.
    return job.completedBytes;
}

Mark stateMark(const Job& job) {
    switch (job.state) {
    case Job::State::Cancelled:
        return Mark::Stopped;
    case Job::State::Failed:
        return Mark::Failed;
    case Job::State::Interrupted:
        return Mark::Interrupted;
    default:
        return Mark::None;
    }
}

QString toolTip(const Job& job) {
    // Lines are added in a fixed order and joined with newlines; if none applies, the result is
    // empty.
    QStringList lines;
    if (job.state == Job::State::Failed && !job.failureReason.isEmpty())
        lines << job.failureReason;
    if (job.state == Job::State::Failed && job.retryScheduled)
        lines << RetryingSoon;
    if (job.state == Job::State::Interrupted)
        lines << InterruptedReason;
    // A row that never ran has nothing to resume.
    const bool stopped = job.state == Job::State::Failed || job.state == Job::State::Interrupted ||
                         (job.state == Job::State::Cancelled && job.hasRun);
    if (stopped && restartsFromBeginning(job))
        lines << RestartsFromBeginning;
    // Shown in every unfinished state, whether or not the job is running at that moment.
    if (job.credentialsInMemoryOnly && job.state != Job::State::Finished)
        lines << CredentialsNotKept;
    return lines.join(u'\n');
}

int progressPercent(const Job& job) {
    if (job.state == Job::State::Downloading)
        return job.percent;
    if (job.state == Job::State::Converting)
        return convertingPercent(job.convertTotal, job.convertDone);
    return -1;
}

bool commandsRunning(const Job& job) {
    // A stream's "Downloading (unknown)" shows no percentage: it counts as not running here.
    return (job.state == Job::State::Downloading && job.percent >= 0) ||
           job.state == Job::State::Converting;
}

bool unfinishedAtExit(const Job& job) {
    // Connecting and Preparing jobs are not counted, and neither is a stream that downloads
    // without a percentage.
    return job.state == Job::State::Pending || commandsRunning(job);
}

DoubleClick doubleClickAction(const Job& job) {
    if (!job.isEnded())
        return DoubleClick::Stop;
    // Only a finished job plays; every other ended state starts again.
    return job.state == Job::State::Finished ? DoubleClick::Play : DoubleClick::Start;
}

QString downloadingText(const QString& percent) {
    return QStringLiteral("Downloading (") + percent + u')';
}

int convertingPercent(qint32 grossTime, qint32 currentTime) {
    // A zero or negative duration counts as 120 seconds, and the current time is clamped to
    // 0..total, so the result stays within 0..100. For example, total 200 and current 90 give
    // "45%", then 45; current 300 is clamped to 200 and gives 100.
    const qint64 total = grossTime > 0 ? grossTime : 120;
    return percentNumber(percentText(std::clamp<qint64>(currentTime, 0, total), total));
}

QString convertingText(qint32 grossTime, qint32 currentTime) {
    return QStringLiteral("Converting (") +
           QString::number(convertingPercent(grossTime, currentTime)) + QStringLiteral("%)");
}

QString noConversionCaption(const QString& extension) {
    return NoConversionPrefix + QStringLiteral("(*.") + extension + u')';
}

QString megabytesText(double bytes) {
    // For example, 12939428 bytes / 1048576 = 12.34, giving "12.34MB".
    return numberLocale().toString(bytes / 1024 / 1024, 'f', 2) + QStringLiteral("MB");
}

QString sizeText(qint64 bytes) {
    // Only exactly -1 means unknown; every other value is formatted as a number.
    return bytes == -1 ? Unknown : megabytesText(double(bytes));
}

QString fileSizeCaption(qint64 fileSize) {
    return FileSizePrefix + sizeText(fileSize);
}

QString speedText(qint32 speed) {
    return QString::number(speed) + QStringLiteral("KB/S");
}

QString percentText(qint64 current, qint64 total) {
    if (total <= 0)
        return QString();
    // Adding 0.5 before floor rounds halves up: 1 of 8 is 12.5, which gives "13%".
    const double percent = std::floor(double(current) / double(total) * 100 + 0.5);
    return QString::number(qint64(percent)) + u'%';
}

int percentNumber(const QString& percentText) {
    int value = 0;
    // Reads leading ASCII digits and stops at the first other character, so "46%" gives 46 and ""
    // or "%" gives 0. The check against 127 keeps out non-ASCII digits that isDigit accepts.
    for (const QChar c : percentText) {
        if (!c.isDigit() || c.unicode() > 127)
            break;
        value = value * 10 + c.digitValue();
        // Stopping once past 1000000 keeps the next multiplication far from int overflow.
        if (value > 1000000)
            break;
    }
    return value;
}

QString diskSpaceText(double gigabytes) {
    const QLocale locale = numberLocale();
    // Up to 15 significant digits; for ordinary sizes this gives a plain form such as "123.456".
    QString number = locale.toString(gigabytes, 'g', 15);
    if (number.contains(u'e', Qt::CaseInsensitive)) {
        // Far from any real disk; written out so that the cut below still applies.
        number = locale.toString(gigabytes, 'f', 15);
        // Trailing zeros of the fixed form are stripped, then a bare decimal point, so 1e20
        // becomes "100000000000000000000".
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

QString newKey(const QTime& time, const std::function<bool(const QString&)>& taken) {
    // Colons are removed from the time text, so a text such as "14:03:09" would give "Key140309".
    const QString base = QStringLiteral("Key") + LocalClock::timeOfDayText(time).remove(u':');
    QString key = base;
    // Without a predicate the base is used as it is; otherwise suffixes start at 2, so a second
    // key in the same second becomes "Key140309_2".
    for (int n = 2; taken && taken(key); ++n)
        key = base + u'_' + QString::number(n);
    return key;
}

} // namespace JobTexts
