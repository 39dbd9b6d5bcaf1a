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
    const QRegularExpressionMatch m = clock.match(afterMarker.left(24).toString());
    if (m.hasMatch()) {
        const double seconds = m.capturedView(2).toDouble() * 3600 +
                               m.capturedView(3).toDouble() * 60 + m.capturedView(4).toDouble();
        return m.capturedView(1).isEmpty() ? seconds : -seconds;
    }
    return leadingNumber(afterMarker.left(MarkerValueLength));
}

} // namespace

Converter::Converter(const QString& programFolder, QObject* parent)
    : QObject(parent), mProgramFolder(programFolder), mRunner(new ProcessRunner(this)) {
    connect(mRunner, &ProcessRunner::output, this, &Converter::readOutput);
    connect(mRunner, &ProcessRunner::startFailed, this, &Converter::startFailed);
    connect(mRunner, &ProcessRunner::finished, this, &Converter::runEnded);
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
    option(overwrite, QStringLiteral("-y"));
    valued("-b ", mVideoBitrate);
    valued("-r ", mVideoFrameRate);
    valued("-s ", mVideoSize);
    valued("-vcodec ", mVideoCodec);
    valued("-vtag ", mVideoFourCCTag);
    valued("-aspect ", mVideoAspectRatio);
    valued("-bt ", mVideoBitrateTolerance);
    valued("-f ", mForceFormat);
    valued("-target ", mTargetFormat);
    valued("-bufsize ", mRateControlBuffer);
    valued("-g ", mGroupOfPictureSize);
    valued("-qscale ", mVideoQuantiserScale);
    valued("-maxrate ", mMaxVideoBitrate);
    option(mDeInterlace, QStringLiteral("-deinterlace"));
    option(mSameQuality, QStringLiteral("-sameq"));
    valued("-acodec ", mAudioCodec);
    valued("-atag ", mAudioFourCCTag);
    valued("-ab ", mAudioBitrate);
    valued("-ar ", mAudioSamples);
    valued("-ac ", mAudioChannels);
    return text;
}

QStringList Converter::converterArguments(bool overwrite) const {
    return QStringList{QStringLiteral("-i"), mSourceFile} +
           optionText(overwrite).split(u' ', Qt::SkipEmptyParts) + QStringList{mDestFile};
}

void Converter::convertMedia(bool overwrite) {
    if (mRunner->isRunning())
        return;
    mResult = ConvertResult::None;
    mCancelRequested = false;
    mDurationFound = false;
    mTotalSeconds = 0;
    if (mSourceFile.isEmpty()) {
        reportError(QStringLiteral("No source filename defined"));
        return;
    }
    if (mDestFile.isEmpty()) {
        reportError(QStringLiteral("No destination filename defined"));
        return;
    }

    // The output name stays taken from here on, even when the run cannot start.
    // The converter writes the name as it stands: a link there is never written through.
    QString error;
    const int dest = OwnedFile::openForWriting(mDestFile, false, &error);
    if (dest < 0) {
        reportError(error);
        return;
    }
    ::close(dest);

    const QString converter = mProgramFolder + ConverterName;
    if (!QFileInfo::exists(converter)) {
        reportError(QStringLiteral("Unable to locate ") + ConverterName);
        return;
    }
    mRunner->setCommandLine(converter + QStringLiteral(" -i \"") + mSourceFile +
                            QStringLiteral("\" ") + optionText(overwrite) + u'"' + mDestFile +
                            u'"');
    mRunner->setCommand(converter, converterArguments(overwrite));
    mRunner->start();
}

void Converter::cancelConvert() {
    mCancelRequested = true;
    mRunner->stop();
}

void Converter::reportError(const QString& message) {
    // Told from the event loop, as every other end of a conversion is.
    QMetaObject::invokeMethod(
        this, [this, message] { emit errorEvent(message); }, Qt::QueuedConnection);
}

void Converter::readOutput(const QString& chunk) {
    QString text = chunk;
    text.remove(QChar(u'\0'));

    if (!mDurationFound && mTotalSeconds == 0) {
        const qsizetype at = text.indexOf(DurationMarker);
        mDurationFound = at >= 0;
        if (mDurationFound) {
            const QStringView value =
                QStringView(text).mid(at + DurationMarker.size(), MarkerValueLength);
            const QList<QStringView> fields = value.split(u':');
            if (fields.size() >= 3)
                mTotalSeconds =
                    wholeSeconds(leadingNumber(fields[0]) * 3600 + leadingNumber(fields[1]) * 60 +
                                 leadingNumber(fields[2]));
            else
                mTotalSeconds = 0;
        }
    }

    const qsizetype at = text.indexOf(TimeMarker);
    if (at < 0)
        return;
    const double seconds = progressSeconds(QStringView(text).mid(at + TimeMarker.size()));
    // Nothing converted yet, or the time before the first frame, which FFmpeg writes negative.
    if (seconds <= 0)
        return;
    if (mCancelRequested)
        emit cancelled();
    else
        emit converting(mTotalSeconds, wholeSeconds(seconds));
}

void Converter::runEnded() {
    if (mCancelRequested) {
        mResult = ConvertResult::Cancelled;
    } else if (!mRunner->started()) {
        mResult = ConvertResult::NotStarted;
    } else if (mRunner->exitCode() != 0) {
        mResult = ConvertResult::Failed;
    } else {
        const QFileInfo output(mDestFile);
        mResult =
            output.isFile() && output.size() > 0 ? ConvertResult::Finished : ConvertResult::Failed;
    }
    emit complete();
}
