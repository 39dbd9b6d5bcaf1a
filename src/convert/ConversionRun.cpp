#include "convert/ConversionRun.h"

#include "jobs/JobTexts.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

ConversionRun::ConversionRun(QObject* parent) : QObject(parent), AVC1(new Converter(this)) {
    connect(AVC1, &Converter::Converting, this, &ConversionRun::Progress);
    connect(AVC1, &Converter::Cancelled, this,
            [this] { emit Status(QStringLiteral("Cancelled")); });
    connect(AVC1, &Converter::Complete, this, [this] {
        mBusy = false;
        emit Status(mStopped ? QStringLiteral("Cancelled") : QStringLiteral("Done"));
    });
    connect(AVC1, &Converter::ErrorEvent, this, [this](const QString& message) {
        mBusy = false;
        emit Status(message);
    });
}

void ConversionRun::reserveTargetName(const QString& extension) {
    const QString name = txtInputFile.mid(txtInputFile.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    const QString base = dot >= 0 ? name.left(dot) : QString();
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

void ConversionRun::ConvertFLV(const QString& FormatType, const QString& SourceFileName,
                               const QString& OutputDirectory, bool IsGetOutPutFile) {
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
        if (!IsGetOutPutFile)
            emit finished();
        return;
    }
    if (IsGetOutPutFile) {
        reserveTargetName(*extension);
        return;
    }
    if (TargetFileName.isEmpty())
        reserveTargetName(*extension);
    AVC1->setSourceFile(txtInputFile);
    AVC1->setDestFile(txtOutPutDir + TargetFileName);
    AVC1->ConvertMedia(true);
    emit finished();
}

void ConversionRun::ConvertFLVStop() {
    mStopped = true;
    AVC1->CancelConvert();
    TargetFile.clear();
    TargetFileName.clear();
}

QString ConversionRun::ConvertingText(qint32 GrossTime, qint32 CurrentTime) {
    const qint64 total = GrossTime > 0 ? GrossTime : 120;
    return QStringLiteral("Converting (") +
           JobTexts::percentText(std::max<qint64>(0, std::min<qint64>(total, CurrentTime)), total) +
           u')';
}
