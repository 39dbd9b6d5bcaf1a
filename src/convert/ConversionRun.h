#pragma once

#include "convert/Converter.h"
#include "convert/FormatProfiles.h"

#include <QObject>
#include <QString>

class QComboBox;

// One converter engine behind the small interface the job dialogs use: convert a file into a
// format by caption, reserve the output name beforehand, stop, and hear about progress and the
// end. The dialogs keep it out of sight, so it holds its inputs as plain values.
class ConversionRun : public QObject {
    Q_OBJECT
public:
    explicit ConversionRun(QObject* parent = nullptr);

    // Full path and file name of the current job's output.
    QString TargetFile;
    QString TargetFileName;

    // The arguments of the last ConvertFLV, read by the later steps.
    QString txtInputFile;
    QString txtOutPutDir;
    // The custom format's fields, used when the caption is "Custom Format".
    CustomFormat Custom;

    // With IsGetOutPutFile only reserves the output name (TargetFile, TargetFileName, an empty
    // file on disk); otherwise converts and returns when the conversion has ended.
    // OutputDirectory ends with the folder separator.
    void ConvertFLV(const QString& FormatType, const QString& SourceFileName,
                    const QString& OutputDirectory, bool IsGetOutPutFile = false);
    void ConvertFLVStop();
    static void InitialParam(QComboBox* AllConvertType, bool IsAudio) {
        FormatProfiles::InitialParam(AllConvertType, IsAudio);
    }

    bool Busy() const { return mBusy; }
    // How the last conversion ended: only Finished means a usable output.
    Converter::ConvertResult Result() const { return AVC1->Result(); }
    bool Succeeded() const { return AVC1->Succeeded(); }
    Converter* engine() const { return AVC1; }

    // "Converting (45%)": the part converted of the source's seconds, a source without a
    // duration counting as 120 seconds and anything beyond the end as 100%.
    static QString ConvertingText(qint32 GrossTime, qint32 CurrentTime);

signals:
    void Progress(qint32 GrossTime, qint32 CurrentTime);
    void Status(const QString& StatusText);
    // A conversion started by ConvertFLV has ended, whatever its end (Succeeded() tells).
    void finished();

private:
    // Reserves the first free base(n).ext in OutputDirectory.
    void reserveTargetName(const QString& extension);

    Converter* AVC1;
    bool mBusy = false;
    bool mStopped = false;
};
