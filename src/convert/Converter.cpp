/*
 * Runs the converter program on one source and destination pair and turns its text output into
 * progress signals. convertMedia resets the per-run state, checks both paths and opens the
 * destination once. It then gives the runner a display command line and the argument list built
 * from the settings by optionText and converterArguments. Each output chunk goes to readOutput,
 * which takes the total duration from the first chunk carrying the duration marker and a progress
 * time from any chunk carrying the time marker. runEnded chooses the result from the cancel flag,
 * whether the run started, the exit code and the output file, then emits complete().
 */
#include "convert/Converter.h"

#include "convert/ProcessRunner.h"
#include "platform/OwnedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unistd.h>

namespace {

const QString ConverterName = QStringLiteral("avformat.dll");
const QString DurationMarker = QStringLiteral("Duration: ");
const QString TimeMarker = QStringLiteral("time=");
// Characters read after a marker, as the converter's numbers are short.
constexpr int MarkerValueLength = 8;

// The decimal number at the start of text, after leading blanks; 0 when there is none.
double leadingNumber(QStringView text) {
    // Only ASCII digits count, so other Unicode digits end the number. Examples: " 12.5x" gives
    // 12.5, ".5" gives 0.5, "5." gives 5, and "-" or "x" gives 0 because no digit was seen.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    bool digits = false;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return 0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0;
}

// Whole seconds, halves to even; a time beyond the figure's range counts as its limit.
qint32 wholeSeconds(double seconds) {
    // nearbyint follows the current rounding mode, which by default rounds halves to even: 2.5
    // becomes 2 and 3.5 becomes 4. NaN yields 0, and an infinite time is clamped to the matching
    // qint32 limit.
    const double whole = std::nearbyint(seconds);
    if (std::isnan(whole))
        return 0;
    return qint32(std::clamp<double>(whole, std::numeric_limits<qint32>::min(),
                                     std::numeric_limits<qint32>::max()));
}

// A progress time in either form the converter may write: seconds ("12.34") or a clock
// ("00:00:12.34", written by current FFmpeg), which is read as seconds too.
double progressSeconds(QStringView afterMarker) {
    static const QRegularExpression clock(
        QStringLiteral("^\\s*(-?)(\\d+):(\\d{2}):(\\d{2}(?:\\.\\d+)?)"));
    // Only the first 24 characters are matched, enough for a clock with a fraction. Example:
    // "00:01:02.50" gives 0*3600 + 1*60 + 2.50 = 62.5, and "-00:00:00.05" gives -0.05 through the
    // captured sign.
    const QRegularExpressionMatch m = clock.match(afterMarker.left(24).toString());
    if (m.hasMatch()) {
        const double seconds = m.capturedView(2).toDouble() * 3600 +
                               m.capturedView(3).toDouble() * 60 + m.capturedView(4).toDouble();
        return m.capturedView(1).isEmpty() ? seconds : -seconds;
    }
    // Not a clock, so the plain-seconds form is read from at most eight characters: "12.34
    // bitrate=" is cut to "12.34 bi" and yields 12.34.
    return leadingNumber(afterMarker.left(MarkerValueLength));
}

} // namespace

Converter::Converter(const QString& programFolder, QObject* parent)
    : QObject(parent), m_programFolder(programFolder), m_runner(new ProcessRunner(this)) {
    connect(m_runner, &ProcessRunner::output, this, &Converter::readOutput);
    connect(m_runner, &ProcessRunner::startFailed, this, &Converter::startFailed);
    connect(m_runner, &ProcessRunner::finished, this, &Converter::runEnded);
}

Converter::~Converter() = default;

QString Converter::optionText(bool overwrite) const {
    QString text;
    const auto option = [&text](bool written, const QString& what) {
        if (written)
            text += what + u' ';
    };
    const auto valued = [&option](const char* name, const QString& value) {
        option(!value.isEmpty(), QLatin1String(name) + value);
    };
    // Each option is followed by one blank. With overwrite and a bitrate of "768k" only, the text
    // is "-y -b 768k ".
    option(overwrite, QStringLiteral("-y"));
    valued("-b ", m_videoBitrate);
    valued("-r ", m_videoFrameRate);
    valued("-s ", m_videoSize);
    valued("-vcodec ", m_videoCodec);
    valued("-vtag ", m_videoFourCCTag);
    valued("-aspect ", m_videoAspectRatio);
    valued("-bt ", m_videoBitrateTolerance);
    valued("-f ", m_forceFormat);
    valued("-target ", m_targetFormat);
    valued("-bufsize ", m_rateControlBuffer);
    valued("-g ", m_groupOfPictureSize);
    valued("-qscale ", m_videoQuantiserScale);
    valued("-maxrate ", m_maxVideoBitrate);
    option(m_deInterlace, QStringLiteral("-deinterlace"));
    option(m_sameQuality, QStringLiteral("-sameq"));
    valued("-acodec ", m_audioCodec);
    valued("-atag ", m_audioFourCCTag);
    valued("-ab ", m_audioBitrate);
    valued("-ar ", m_audioSamples);
    valued("-ac ", m_audioChannels);
    return text;
}

QStringList Converter::converterArguments(bool overwrite) const {
    // Splitting at blanks turns a value holding several words into several arguments; for example,
    // a codec of "mpeg4 -vtag divx" becomes "-vcodec", "mpeg4", "-vtag", "divx". The two paths are
    // added whole, outside the split.
    return QStringList{QStringLiteral("-i"), m_sourceFile} +
           optionText(overwrite).split(u' ', Qt::SkipEmptyParts) + QStringList{m_destFile};
}

void Converter::convertMedia(bool overwrite) {
    if (m_runner->isRunning())
        return;
    // The state is reset before any check, so a run stopped by errorEvent leaves result() at None,
    // not the previous run's result.
    m_result = ConvertResult::None;
    m_cancelRequested = false;
    m_durationFound = false;
    m_totalSeconds = 0;
    if (m_sourceFile.isEmpty()) {
        reportError(QStringLiteral("No source filename defined"));
        return;
    }
    if (m_destFile.isEmpty()) {
        reportError(QStringLiteral("No destination filename defined"));
        return;
    }

    // The output name stays taken from here on, even when the run cannot start.
    // The converter writes the name as it stands: a link there is never written through.
    QString error;
    const int dest = OwnedFile::openForWriting(m_destFile, false, &error);
    // A negative descriptor means the open failed, and error then holds the message. Only the
    // outcome counts here, so the descriptor is closed at once.
    if (dest < 0) {
        reportError(error);
        return;
    }
    ::close(dest);

    // The folder is joined to the program name without a separator, so programFolder must end with
    // one.
    const QString converter = m_programFolder + ConverterName;
    if (!QFileInfo::exists(converter)) {
        reportError(QStringLiteral("Unable to locate ") + ConverterName);
        return;
    }
    m_runner->setCommandLine(converter + QStringLiteral(" -i \"") + m_sourceFile +
                             QStringLiteral("\" ") + optionText(overwrite) + u'"' + m_destFile +
                             u'"');
    m_runner->setCommand(converter, converterArguments(overwrite));
    m_runner->start();
}

void Converter::cancelConvert() {
    // The flag is set before stopping so that output still arriving and runEnded both treat the
    // run as cancelled.
    m_cancelRequested = true;
    m_runner->stop();
}

void Converter::reportError(const QString& message) {
    // Told from the event loop, as every other end of a conversion is.
    QMetaObject::invokeMethod(
        this, [this, message] { emit errorEvent(message); }, Qt::QueuedConnection);
}

void Converter::readOutput(const QString& chunk) {
    QString text = chunk;
    text.remove(QChar(u'\0'));

    // The duration is looked for only until the marker has been seen once. A marker followed by
    // fewer than three fields still ends the search, and the total stays 0. Example: "Duration:
    // 00:01:30.50" takes the eight characters "00:01:30", which give 0*3600 + 1*60 + 30 = 90
    // seconds; the fraction falls outside the window.
    if (!m_durationFound && m_totalSeconds == 0) {
        const qsizetype at = text.indexOf(DurationMarker);
        m_durationFound = at >= 0;
        if (m_durationFound) {
            const QStringView value =
                QStringView(text).mid(at + DurationMarker.size(), MarkerValueLength);
            const QList<QStringView> fields = value.split(u':');
            if (fields.size() >= 3)
                m_totalSeconds =
                    wholeSeconds(leadingNumber(fields[0]) * 3600 + leadingNumber(fields[1]) * 60 +
                                 leadingNumber(fields[2]));
            else
                m_totalSeconds = 0;
        }
    }

    // Only the first time marker of a chunk is read.
    const qsizetype at = text.indexOf(TimeMarker);
    if (at < 0)
        return;
    const double seconds = progressSeconds(QStringView(text).mid(at + TimeMarker.size()));
    // Nothing converted yet, or the time before the first frame, which FFmpeg writes negative.
    if (seconds <= 0)
        return;
    if (m_cancelRequested)
        emit cancelled();
    else
        emit converting(m_totalSeconds, wholeSeconds(seconds));
}

void Converter::runEnded() {
    // The checks run in order of precedence: a cancel outranks every other end, a run that never
    // started outranks its exit code, and even exit status 0 counts as Failed unless the
    // destination is a regular file of non-zero size.
    if (m_cancelRequested) {
        m_result = ConvertResult::Cancelled;
    } else if (!m_runner->started()) {
        m_result = ConvertResult::NotStarted;
    } else if (m_runner->exitCode() != 0) {
        m_result = ConvertResult::Failed;
    } else {
        const QFileInfo output(m_destFile);
        m_result =
            output.isFile() && output.size() > 0 ? ConvertResult::Finished : ConvertResult::Failed;
    }
    emit complete();
}
