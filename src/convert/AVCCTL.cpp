/*
 * Drives one AVC converter. ConvertFLV either only reserves an output name, or marks the control
 * busy, applies the format's profile and starts the conversion. The converter's events come back
 * as Progress and Status. mBusy rises in ConvertFLV and falls when the converter completes or
 * reports an error, so a conversion asked for meanwhile is ignored.
 */
#include "convert/AVCCTL.h"

#include "download/JobTexts.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

AVCCTL::AVCCTL(QObject* parent) : QObject(parent), AVC1(new AVC(this)) {
    connect(AVC1, &AVC::Converting, this, &AVCCTL::Progress);
    connect(AVC1, &AVC::Cancelled, this, [this] { emit Status(QStringLiteral("Cancelled")); });
    connect(AVC1, &AVC::Complete, this, [this] {
        mBusy = false;
        emit Status(mStopped ? QStringLiteral("Cancelled") : QStringLiteral("Done"));
    });
    connect(AVC1, &AVC::ErrorEvent, this, [this](const QString& message) {
        mBusy = false;
        emit Status(message);
    });
}

void AVCCTL::reserveTargetName(const QString& extension) {
    // The base is the file name up to its first dot. "/v/clip.part.flv" with extension ".mp3"
    // tries "clip(1).mp3" first, and a name without a dot gives an empty base.
    const QString name = txtInputFile.mid(txtInputFile.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    const QString base = dot >= 0 ? name.left(dot) : QString();
    // No upper bound: the loop ends at the first candidate that does not exist on disk.
    for (int n = 1;; ++n) {
        const QString candidate = base + u'(' + QString::number(n) + u')' + extension;
        if (!QFileInfo::exists(txtOutPutDir + candidate)) {
            TargetFileName = candidate;
            break;
        }
    }
    TargetFile = txtOutPutDir + TargetFileName;
    // Created empty so that the name stays taken.
    QFile file(TargetFile);
    if (file.open(QIODevice::ReadWrite))
        file.close();
}

void AVCCTL::ConvertFLV(const QString& FormatType, const QString& SourceFileName,
                        const QString& OutputDirectory, bool IsGetOutPutFile) {
    // Reserving a name neither checks nor sets the busy flag.
    if (!IsGetOutPutFile) {
        if (mBusy)
            return;
        mBusy = true;
    }
    txtInputFile = SourceFileName;
    txtOutPutDir = OutputDirectory;
    if (!IsGetOutPutFile)
        emit Progress(0, 1);
    const std::optional<QString> extension = FormatProfiles::Apply(FormatType, *AVC1, Custom);
    if (!extension) {
        // Nothing to convert into: the call ends without further events and frees the control.
        mBusy = false;
        return;
    }
    if (IsGetOutPutFile) {
        reserveTargetName(*extension);
        return;
    }
    // A name reserved beforehand is kept, and otherwise one is reserved now.
    if (TargetFileName.isEmpty())
        reserveTargetName(*extension);
    AVC1->setSourceFile(txtInputFile);
    AVC1->setDestFile(txtOutPutDir + TargetFileName);
    AVC1->ConvertMedia(true);
}

void AVCCTL::ConvertFLVStop() {
    // Makes the converter's Complete report "Cancelled" instead of "Done".
    mStopped = true;
    AVC1->CancelConvert();
    TargetFile.clear();
    TargetFileName.clear();
}

QString AVCCTL::ConvertingText(qint32 GrossTime, qint32 CurrentTime) {
    // A missing duration counts as 120 seconds, and the current time is clamped to 0..total, so
    // 200 of 120 becomes 120 of 120.
    const qint64 total = GrossTime > 0 ? GrossTime : 120;
    return QStringLiteral("Converting (") +
           JobTexts::PercentText(std::max<qint64>(0, std::min<qint64>(total, CurrentTime)), total) +
           u')';
}
