/*
 * Wraps one Converter so that each start() ends in exactly one finished(), with progress and
 * status along the way. The run is marked busy at once, and its first progress(0, 1) is queued, so
 * every signal arrives after start() has returned. An unknown format queues an end without a
 * status. end() records the result before emitting, so a slot reading result() sees this run's
 * outcome. The output file is created on disk beforehand, by reserveTarget() or inside start().
 */
#include "convert/ConversionRun.h"

#include "platform/OwnedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

ConversionRun::ConversionRun(const QString& programFolder, QObject* parent)
    : QObject(parent), mEngine(new Converter(programFolder, this)) {
    connect(mEngine, &Converter::converting, this, &ConversionRun::progress);
    connect(mEngine, &Converter::startFailed, this, &ConversionRun::startFailed);
    // Only a status is emitted here; the run itself ends through complete or errorEvent.
    connect(mEngine, &Converter::cancelled, this,
            [this] { emit status(QStringLiteral("Cancelled")); });
    connect(mEngine, &Converter::complete, this, [this] {
        end(mEngine->result(), mStopped ? QStringLiteral("Cancelled") : QStringLiteral("Done"));
    });
    connect(mEngine, &Converter::errorEvent, this,
            [this](const QString& message) { end(Converter::ConvertResult::None, message); });
}

std::optional<QString> ConversionRun::extensionOf(const QString& format) const {
    // A named profile wins, and only the custom caption uses the custom format's extension.
    if (const FormatProfiles::Profile* profile = FormatProfiles::find(format))
        return profile->Extension;
    if (format == FormatProfiles::CustomCaption)
        return mCustom.Extension;
    return std::nullopt;
}

void ConversionRun::reserveTargetName(const QString& source, const QString& outputFolder,
                                      const QString& extension) {
    const QString name = source.mid(source.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    // The base stops at the first dot: "a.b.mkv" with ".mp4" yields "a(1).mp4" as the first
    // candidate.
    const QString base = dot >= 0 ? name.left(dot) : QString();
    // The name is claimed by creating it: anything already there (a dangling link too) is taken.
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = base + u'(' + QString::number(n) + u')' + extension;
        if (OwnedFile::entry(outputFolder + candidate) != OwnedFile::Entry::Missing)
            continue;
        mTargetFileName = candidate;
        if (OwnedFile::createNew(outputFolder + candidate) ||
            OwnedFile::entry(outputFolder + candidate) == OwnedFile::Entry::Missing)
            break; // a folder that cannot be written fails at the converter's start
    }
    mTargetFile = outputFolder + mTargetFileName;
}

bool ConversionRun::reserveTarget(const QString& format, const QString& source,
                                  const QString& outputFolder) {
    const std::optional<QString> extension = extensionOf(format);
    if (!extension)
        return false;
    reserveTargetName(source, outputFolder, *extension);
    return true;
}

void ConversionRun::setTarget(const QString& fullPath) {
    mTargetFile = fullPath;
    mTargetFileName = fullPath.mid(fullPath.lastIndexOf(u'/') + 1);
}

void ConversionRun::start(const QString& format, const QString& source,
                          const QString& outputFolder) {
    if (mBusy)
        return;
    mBusy = true;
    mStopped = false;
    // None until this run's end() records its outcome.
    mResult = Converter::ConvertResult::None;
    QMetaObject::invokeMethod(
        this, [this] { emit progress(0, 1); }, Qt::QueuedConnection);
    const std::optional<QString> extension = FormatProfiles::apply(format, *mEngine, mCustom);
    if (!extension) {
        // Nothing to convert into: the run ends without a status.
        QMetaObject::invokeMethod(
            this, [this] { end(Converter::ConvertResult::None, QString()); }, Qt::QueuedConnection);
        return;
    }
    // An existing target from reserveTarget() or setTarget() is kept.
    if (mTargetFileName.isEmpty())
        reserveTargetName(source, outputFolder, *extension);
    mEngine->setSourceFile(source);
    mEngine->setDestFile(mTargetFile);
    mEngine->convertMedia(true);
}

void ConversionRun::stop() {
    mStopped = true;
    mEngine->cancelConvert();
    // Forgotten so that the next start() claims a new name.
    mTargetFile.clear();
    mTargetFileName.clear();
}

void ConversionRun::end(Converter::ConvertResult result, const QString& statusText) {
    // Only a busy run can end, so a second end for the same run is ignored.
    if (!mBusy)
        return;
    mBusy = false;
    mResult = result;
    // A status slot may delete this object, in which case the QPointer turns null and finished()
    // is not emitted.
    QPointer<ConversionRun> self(this);
    if (!statusText.isEmpty())
        emit status(statusText);
    if (self)
        emit finished();
}

QString ConversionRun::convertingText(qint32 total, qint32 current) {
    const qint64 whole = total > 0 ? total : 120;
    const qint64 done = std::clamp<qint64>(current, 0, whole);
    // Half rounds up: 3 of 8 is 37.5 and shows 38%, and a total of 0 counts as 120.
    const qint64 percent = qint64(std::floor(double(done) / double(whole) * 100 + 0.5));
    return QStringLiteral("Converting (") + QString::number(percent) + QStringLiteral("%)");
}
