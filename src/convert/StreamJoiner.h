#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class ProcessRunner;
class QThread;

// Joins the downloaded segments of a stream into one file with the system's ffmpeg, copying the
// streams as they are: into the ".mp4" target, or beside it as ".mkv" when MP4 cannot hold the
// codecs. Each track is one input (video from the first, audio from the second). Fragments
// behind an initialisation section and transport-stream segments are appended into one file,
// so ffmpeg reads the stream's own timestamps; other segments reach it as a concat list file. The
// joined file replaces the target only when ffmpeg succeeded; the work folder is removed then.
class StreamJoiner : public QObject {
    Q_OBJECT
public:
    struct Track {
        QStringList files;
        // The first file is an initialisation section and the rest are fragments of it.
        bool fragmented = false;
    };

    explicit StreamJoiner(QObject* parent = nullptr);
    ~StreamJoiner() override;

    // The ffmpeg run; "ffmpeg" from PATH by default.
    void setProgram(const QString& program) { mProgram = program; }
    // Starts the join; returns at once, finished() follows.
    void start(const QList<Track>& tracks, const QString& target, const QString& workFolder);
    void stop();
    bool isRunning() const { return mRunning; }

    // The concat demuxer's list of files, paths quoted as it reads them.
    static QByteArray concatList(const QStringList& files);

signals:
    // outputPath is the written file (the target, or its ".mkv" twin); "" with a reason when
    // the join failed.
    void finished(const QString& outputPath, const QString& error);

private:
    void prepareInputs();
    void runFfmpeg();
    void onFfmpegFinished();
    void finish(const QString& outputPath, const QString& error);

    QString mProgram = QStringLiteral("ffmpeg");
    QList<Track> mTracks;
    QString mTarget;
    QString mWorkFolder;
    QStringList mInputs; // one per track
    QList<bool> mIsList; // the input is a concat list
    QString mTemporary;
    QString mOutput;
    bool mMkv = false;
    bool mRunning = false;
    ProcessRunner* mRunner;
    QThread* mAppender = nullptr;
    QString mAppendError;
    // Per track: the file its pieces were appended into, or "" where a concat list joins them.
    QStringList mAppended;
};
