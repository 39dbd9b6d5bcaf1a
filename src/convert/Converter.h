#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class ProcessRunner;

// Turns a set of conversion settings into one run of the converter "avformat.dll" that lies in
// the application folder, follows its output for the source's duration and the time converted
// so far, and reports progress, completion, cancellation and start errors as signals.
//
// convertMedia() returns at once; every signal of a conversion arrives after it has returned.
// A conversion ends either with errorEvent() (nothing was run) or with complete(), whatever
// the run's end, and result() then says how it ended. Only Finished means that the converter
// exited with status 0 and left a non-empty output file; for every other result the output is
// not to be trusted and the source must be kept (never delete a downloaded original unless
// result() is Finished). A run whose converter could not be started also ends with complete()
// (result NotStarted) after startFailed(), so that its owner can always release what it holds.
class Converter : public QObject {
    Q_OBJECT
public:
    enum class ConvertResult {
        None,       // no run has ended yet, or convertMedia stopped with errorEvent
        Finished,   // exit status 0 and a non-empty output
        Failed,     // non-zero exit status, ended by a signal, or output missing or empty
        Cancelled,  // cancelConvert was called during the run
        NotStarted, // the runner could not start the converter
    };
    Q_ENUM(ConvertResult)

    // programFolder: the folder holding the converter program (the application folder).
    explicit Converter(const QString& programFolder, QObject* parent = nullptr);
    ~Converter() override;

    // Conversion settings, in the order in which they are written to the command line. Text
    // values are copied verbatim, units included.
    void setVideoBitrate(const QString& value) { mVideoBitrate = value; }
    void setVideoFrameRate(const QString& value) { mVideoFrameRate = value; }
    void setVideoSize(const QString& value) { mVideoSize = value; }
    void setVideoCodec(const QString& value) { mVideoCodec = value; }
    void setVideoFourCCTag(const QString& value) { mVideoFourCCTag = value; }
    void setVideoAspectRatio(const QString& value) { mVideoAspectRatio = value; }
    void setVideoBitrateTolerance(const QString& value) { mVideoBitrateTolerance = value; }
    void setForceFormat(const QString& value) { mForceFormat = value; }
    void setTargetFormat(const QString& value) { mTargetFormat = value; }
    void setRateControlBuffer(const QString& value) { mRateControlBuffer = value; }
    void setGroupOfPictureSize(const QString& value) { mGroupOfPictureSize = value; }
    void setVideoQuantiserScale(const QString& value) { mVideoQuantiserScale = value; }
    void setMaxVideoBitrate(const QString& value) { mMaxVideoBitrate = value; }
    void setDeInterlace(bool value) { mDeInterlace = value; }
    void setSameQuality(bool value) { mSameQuality = value; }
    void setAudioCodec(const QString& value) { mAudioCodec = value; }
    void setAudioFourCCTag(const QString& value) { mAudioFourCCTag = value; }
    void setAudioBitrate(const QString& value) { mAudioBitrate = value; }
    void setAudioSamples(const QString& value) { mAudioSamples = value; }
    void setAudioChannels(const QString& value) { mAudioChannels = value; }
    // Full paths of the input and the output.
    void setSourceFile(const QString& value) { mSourceFile = value; }
    void setDestFile(const QString& value) { mDestFile = value; }

    // The options of the settings above, each followed by one blank.
    QString optionText(bool overwrite) const;
    // What the converter is started with: "-i", the input, the option text split at blanks,
    // the output. Paths stay single arguments whatever they hold.
    QStringList converterArguments(bool overwrite) const;

    // Checks, builds and starts the command. Ignored while a conversion of this engine runs.
    void convertMedia(bool overwrite);
    // Ends this engine's converter; progress read afterwards is signalled as cancelled().
    void cancelConvert();

    // How the last conversion ended; set before complete() is emitted.
    ConvertResult result() const { return mResult; }
    bool succeeded() const { return mResult == ConvertResult::Finished; }
    // The runner, for showing its command line and output.
    ProcessRunner* runner() const { return mRunner; }

signals:
    void converting(qint32 total, qint32 progress);
    void complete();
    void cancelled();
    void errorEvent(const QString& message);
    void startFailed(const QString& message);

private:
    const QString mProgramFolder;
    // Reads the duration and the progress time from one text of the converter's output.
    void readOutput(const QString& chunk);
    void runEnded();
    void reportError(const QString& message);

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

    ProcessRunner* mRunner = nullptr;
    bool mDurationFound = false;
    qint32 mTotalSeconds = 0;
    bool mCancelRequested = false;
    ConvertResult mResult = ConvertResult::None;
};
