#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class ProcessRunner;

// Turns a set of conversion settings into one run of the converter "avformat.dll" that lies in
// the application folder, follows its output for the source's duration and the time converted
// so far, and reports progress, completion, cancellation and start errors as events.
//
// Telling a finished conversion from a failed one: Complete is raised at the end of every run,
// whatever its end, and Result() then says how it ended. Only Finished means that the converter
// exited with status 0 and left a non-empty output file; for every other result the output is
// not to be trusted, the job is to be shown as "Cancelled!", and the source must be kept (never
// delete a downloaded original unless Result() is Finished). A run whose converter could not be
// started also ends with Complete (Result NotStarted) after the runner's message, so that the
// job's slot is always released.
class Converter : public QObject {
    Q_OBJECT
public:
    enum class ConvertResult {
        None,       // no run has ended yet, or ConvertMedia stopped with ErrorEvent
        Finished,   // exit status 0 and a non-empty output
        Failed,     // non-zero exit status, ended by a signal, or output missing or empty
        Cancelled,  // CancelConvert was called during the run
        NotStarted, // the runner could not start the converter
    };
    Q_ENUM(ConvertResult)

    explicit Converter(QObject* parent = nullptr);
    ~Converter() override;

    // Conversion settings, in the order in which they are written to the command line. Text
    // values are copied verbatim, units included.
    void setVideoBitrate(const QString& StrValue) { mVideoBitrate = StrValue; }
    void setVideoFrameRate(const QString& StrValue) { mVideoFrameRate = StrValue; }
    void setVideoSize(const QString& StrValue) { mVideoSize = StrValue; }
    void setVideoCodec(const QString& StrValue) { mVideoCodec = StrValue; }
    void setVideoFourCCTag(const QString& StrValue) { mVideoFourCCTag = StrValue; }
    void setVideoAspectRatio(const QString& StrValue) { mVideoAspectRatio = StrValue; }
    void setVideoBitrateTolerance(const QString& StrValue) { mVideoBitrateTolerance = StrValue; }
    void setForceFormat(const QString& StrValue) { mForceFormat = StrValue; }
    void setTargetFormat(const QString& StrValue) { mTargetFormat = StrValue; }
    void setRateControlBuffer(const QString& StrValue) { mRateControlBuffer = StrValue; }
    void setGroupOfPictureSize(const QString& StrValue) { mGroupOfPictureSize = StrValue; }
    void setVideoQuantiserScale(const QString& StrValue) { mVideoQuantiserScale = StrValue; }
    void setMaxVideoBitrate(const QString& StrValue) { mMaxVideoBitrate = StrValue; }
    void setDeInterlace(bool StrValue) { mDeInterlace = StrValue; }
    void setSameQuality(bool StrValue) { mSameQuality = StrValue; }
    void setAudioCodec(const QString& StrValue) { mAudioCodec = StrValue; }
    void setAudioFourCCTag(const QString& StrValue) { mAudioFourCCTag = StrValue; }
    void setAudioBitrate(const QString& StrValue) { mAudioBitrate = StrValue; }
    void setAudioSamples(const QString& StrValue) { mAudioSamples = StrValue; }
    void setAudioChannels(const QString& StrValue) { mAudioChannels = StrValue; }
    // Full paths of the input and the output.
    void setSourceFile(const QString& StrValue) { mSourceFile = StrValue; }
    void setDestFile(const QString& StrValue) { mDestFile = StrValue; }

    // The options of the settings above, each followed by one blank.
    QString OptionText(bool OverWrite) const;
    // What the converter is started with: "-i", the input, the option text split at blanks,
    // the output. Paths stay single arguments whatever they hold.
    QStringList ConverterArguments(bool OverWrite) const;

    // Checks, builds and runs the command; returns after ErrorEvent, or when the converter's
    // output has ended and Complete has been raised.
    void ConvertMedia(bool OverWrite);
    // Ends this engine's converter; progress read afterwards raises Cancelled.
    void CancelConvert();

    // How the last run ended; set before Complete is raised.
    ConvertResult Result() const { return mResult; }
    bool Succeeded() const { return mResult == ConvertResult::Finished; }
    // The runner, for showing its command line and output.
    const ProcessRunner* DosOutputs() const { return mDosOutputs; }

    // The runner's output handler: reads the duration and the progress time from one text.
    void mDosOutputs_ReceiveOutputs(const QString& CommandOutputs);

signals:
    void Converting(qint32 lDuration, qint32 lProgress);
    void Complete();
    void Cancelled();
    void ErrorEvent(const QString& ErrorMessage);

private:
    void mDosOutputs_CommandOver();

    QString mVideoBitrate;
    QString mVideoFrameRate;
    QString mVideoSize;
    QString mVideoCodec;
    QString mVideoFourCCTag;
    QString mVideoAspectRatio;
    QString mVideoBitrateTolerance;
    QString mForceFormat;
    QString mTargetFormat;
    QString mRateControlBuffer;
    QString mGroupOfPictureSize;
    QString mVideoQuantiserScale;
    QString mMaxVideoBitrate;
    bool mDeInterlace = false;
    bool mSameQuality = false;
    QString mAudioCodec;
    QString mAudioFourCCTag;
    QString mAudioBitrate;
    QString mAudioSamples;
    QString mAudioChannels;
    QString mSourceFile;
    QString mDestFile;

    ProcessRunner* mDosOutputs = nullptr;
    QString mAppFolder;
    bool mDurationFound = false;
    qint32 mTotalSeconds = 0;
    bool mCancelRequested = false;
    ConvertResult mResult = ConvertResult::None;
};
