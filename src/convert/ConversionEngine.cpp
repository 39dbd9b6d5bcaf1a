/*
 * Runs one Converter per start() and turns its events into progress, status and one finished() per
 * run. start() marks the run busy and queues its first progress report, so nothing is emitted
 * before it returns. A format without a profile queues an end that has no status. end() closes a
 * run once and stores the result before signalling, so slots can read result(). The output name is
 * claimed on disk before converting, either ahead by reserveTarget() or inside start().
 */
#include "convert/ConversionEngine.h"

#include "platform/OwnedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

ConversionEngine::ConversionEngine(const QString& programFolder, QObject* parent)
    : QObject(parent), m_engine(new Converter(programFolder, this)) {
    connect(m_engine, &Converter::converting, this, &ConversionEngine::progress);
    connect(m_engine, &Converter::startFailed, this, &ConversionEngine::startFailed);
    // Cancelled only reports a status; end() is reached through complete or errorEvent.
    connect(m_engine, &Converter::cancelled, this,
            [this] { emit status(QStringLiteral("Cancelled")); });
    connect(m_engine, &Converter::complete, this, [this] {
        end(m_engine->result(), m_stopped ? QStringLiteral("Cancelled") : QStringLiteral("Done"));
    });
    connect(m_engine, &Converter::errorEvent, this,
            [this](const QString& message) { end(Converter::ConvertResult::None, message); });
}

std::optional<QString> ConversionEngine::extensionOf(const QString& format) const {
    // Named profiles are looked up first, and only the custom caption falls back to the custom
    // format's extension.
    if (const FormatProfiles::Profile* profile = FormatProfiles::find(format))
        return profile->Extension;
    if (format == FormatProfiles::CustomCaption)
        return m_custom.Extension;
    return std::nullopt;
}

void ConversionEngine::reserveTargetName(const QString& source, const QString& outputFolder,
                                         const QString& extension) {
    const QString name = source.mid(source.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    // The base is the name up to its first dot, so "clip.part.flv" with ".mp3" tries "clip(1).mp3"
    // first.
    const QString base = dot >= 0 ? name.left(dot) : QString();
    // The name is claimed by creating it: anything already there (a dangling link too) is taken.
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = base + u'(' + QString::number(n) + u')' + extension;
        if (OwnedFile::entry(outputFolder + candidate) != OwnedFile::Entry::Missing)
            continue;
        m_targetFileName = candidate;
        if (OwnedFile::createNew(outputFolder + candidate) ||
            OwnedFile::entry(outputFolder + candidate) == OwnedFile::Entry::Missing)
            break; // a folder that cannot be written fails at the converter's start
    }
    m_targetFile = outputFolder + m_targetFileName;
}

bool ConversionEngine::reserveTarget(const QString& format, const QString& source,
                                     const QString& outputFolder) {
    const std::optional<QString> extension = extensionOf(format);
    if (!extension)
        return false;
    reserveTargetName(source, outputFolder, *extension);
    return true;
}

void ConversionEngine::setTarget(const QString& fullPath) {
    m_targetFile = fullPath;
    m_targetFileName = fullPath.mid(fullPath.lastIndexOf(u'/') + 1);
}

void ConversionEngine::start(const QString& format, const QString& source,
                             const QString& outputFolder) {
    if (m_busy)
        return;
    m_busy = true;
    m_stopped = false;
    // Reset so that result() reads None until this run ends.
    m_result = Converter::ConvertResult::None;
    QMetaObject::invokeMethod(
        this, [this] { emit progress(0, 1); }, Qt::QueuedConnection);
    const std::optional<QString> extension = FormatProfiles::apply(format, *m_engine, m_custom);
    if (!extension) {
        // Nothing to convert into: the run ends without a status.
        QMetaObject::invokeMethod(
            this, [this] { end(Converter::ConvertResult::None, QString()); }, Qt::QueuedConnection);
        return;
    }
    // A target already set by reserveTarget() or setTarget() is used as it is.
    if (m_targetFileName.isEmpty())
        reserveTargetName(source, outputFolder, *extension);
    m_engine->setSourceFile(source);
    m_engine->setDestFile(m_targetFile);
    m_engine->convertMedia(true);
}

void ConversionEngine::stop() {
    m_stopped = true;
    m_engine->cancelConvert();
    // Cleared so that the next start() reserves a fresh name.
    m_targetFile.clear();
    m_targetFileName.clear();
}

void ConversionEngine::end(Converter::ConvertResult result, const QString& statusText) {
    // Only the first end of a busy run counts, and any later call does nothing.
    if (!m_busy)
        return;
    m_busy = false;
    m_result = result;
    // A slot of status() may destroy this object. The QPointer then reads null and finished() is
    // skipped.
    QPointer<ConversionEngine> self(this);
    if (!statusText.isEmpty())
        emit status(statusText);
    if (self)
        emit finished();
}

QString ConversionEngine::convertingText(qint32 total, qint32 current) {
    const qint64 whole = total > 0 ? total : 120;
    const qint64 done = std::clamp<qint64>(current, 0, whole);
    // Rounds half up: 54 of 120 gives 45%, and 1 of 8 gives 12.5, shown as 13%.
    const qint64 percent = qint64(std::floor(double(done) / double(whole) * 100 + 0.5));
    return QStringLiteral("Converting (") + QString::number(percent) + QStringLiteral("%)");
}
