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
    void setProgram(const QString& program) { m_program = program; }
    // Starts the join; returns at once, finished() follows.
    void start(const QList<Track>& tracks, const QString& target, const QString& workFolder);
    void stop();
    bool isRunning() const { return m_running; }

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

    QString m_program = QStringLiteral("ffmpeg");
    QList<Track> m_tracks;
    QString m_target;
    QString m_workFolder;
    QStringList m_inputs; // one per track
    QList<bool> m_isList; // the input is a concat list
    QString m_temporary;
    QString m_output;
    bool m_mkv = false;
    bool m_running = false;
    ProcessRunner* m_runner;
    QThread* m_appender = nullptr;
    QString m_appendError;
    // Per track: the file its pieces were appended into, or "" where a concat list joins them.
    QStringList m_appended;
};
