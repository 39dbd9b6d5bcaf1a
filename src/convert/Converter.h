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
    void setVideoBitrate(const QString& value) { m_videoBitrate = value; }
    void setVideoFrameRate(const QString& value) { m_videoFrameRate = value; }
    void setVideoSize(const QString& value) { m_videoSize = value; }
    void setVideoCodec(const QString& value) { m_videoCodec = value; }
    void setVideoFourCCTag(const QString& value) { m_videoFourCCTag = value; }
    void setVideoAspectRatio(const QString& value) { m_videoAspectRatio = value; }
    void setVideoBitrateTolerance(const QString& value) { m_videoBitrateTolerance = value; }
    void setForceFormat(const QString& value) { m_forceFormat = value; }
    void setTargetFormat(const QString& value) { m_targetFormat = value; }
    void setRateControlBuffer(const QString& value) { m_rateControlBuffer = value; }
    void setGroupOfPictureSize(const QString& value) { m_groupOfPictureSize = value; }
    void setVideoQuantiserScale(const QString& value) { m_videoQuantiserScale = value; }
    void setMaxVideoBitrate(const QString& value) { m_maxVideoBitrate = value; }
    void setDeInterlace(bool value) { m_deInterlace = value; }
    void setSameQuality(bool value) { m_sameQuality = value; }
    void setAudioCodec(const QString& value) { m_audioCodec = value; }
    void setAudioFourCCTag(const QString& value) { m_audioFourCCTag = value; }
    void setAudioBitrate(const QString& value) { m_audioBitrate = value; }
    void setAudioSamples(const QString& value) { m_audioSamples = value; }
    void setAudioChannels(const QString& value) { m_audioChannels = value; }
    // Full paths of the input and the output.
    void setSourceFile(const QString& value) { m_sourceFile = value; }
    void setDestFile(const QString& value) { m_destFile = value; }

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
    ConvertResult result() const { return m_result; }
    bool succeeded() const { return m_result == ConvertResult::Finished; }
    // The runner, for showing its command line and output.
    ProcessRunner* runner() const { return m_runner; }

signals:
    void converting(qint32 total, qint32 progress);
    void complete();
    void cancelled();
    void errorEvent(const QString& message);
    void startFailed(const QString& message);

private:
    const QString m_programFolder;
    // Reads the duration and the progress time from one text of the converter's output.
    void readOutput(const QString& chunk);
    void runEnded();
    void reportError(const QString& message);

    QString m_videoBitrate;
    QString m_videoFrameRate;
    QString m_videoSize;
    QString m_videoCodec;
    QString m_videoFourCCTag;
    QString m_videoAspectRatio;
    QString m_videoBitrateTolerance;
    QString m_forceFormat;
    QString m_targetFormat;
    QString m_rateControlBuffer;
    QString m_groupOfPictureSize;
    QString m_videoQuantiserScale;
    QString m_maxVideoBitrate;
    bool m_deInterlace = false;
    bool m_sameQuality = false;
    QString m_audioCodec;
    QString m_audioFourCCTag;
    QString m_audioBitrate;
    QString m_audioSamples;
    QString m_audioChannels;
    QString m_sourceFile;
    QString m_destFile;

    ProcessRunner* m_runner = nullptr;
    bool m_durationFound = false;
    qint32 m_totalSeconds = 0;
    bool m_cancelRequested = false;
    ConvertResult m_result = ConvertResult::None;
};
