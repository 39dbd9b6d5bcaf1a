#include "convert/StreamJoiner.h"

#include "convert/ProcessRunner.h"
#include "platform/OwnedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

StreamJoiner::StreamJoiner(QObject* parent) : QObject(parent), m_runner(new ProcessRunner(this)) {
    connect(m_runner, &ProcessRunner::finished, this, &StreamJoiner::onFfmpegFinished);
}

StreamJoiner::~StreamJoiner() {
    if (m_appender) {
        m_appender->requestInterruption();
        m_appender->wait();
    }
}

QByteArray StreamJoiner::concatList(const QStringList& files) {
    QByteArray list = "ffconcat version 1.0\n";
    for (const QString& file : files) {
        QString quoted = file;
        quoted.replace(u'\'', QStringLiteral("'\\''"));
        list += "file '" + quoted.toUtf8() + "'\n";
    }
    return list;
}

namespace {

// MPEG transport stream packets: 188 bytes, each opened by the sync byte.
bool isTransportStream(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(189);
    return head.size() >= 188 && head[0] == '\x47' && (head.size() < 189 || head[188] == '\x47');
}

} // namespace

void StreamJoiner::start(const QList<Track>& tracks, const QString& target,
                         const QString& workFolder) {
    m_tracks = tracks;
    m_target = target;
    m_workFolder = workFolder;
    m_inputs.clear();
    m_isList.clear();
    m_mkv = false;
    m_running = true;
    m_appendError.clear();
    m_appended.clear();
    // A track is appended into one file when its pieces are parts of one stream: fragments
    // behind their initialisation section, and transport-stream segments, whose timestamps run
    // on from one segment to the next (a list of files would restart each one's clock at its
    // length as the demuxer guesses it, leaving a gap at every boundary). Looking at the
    // segments and copying them touches the disk, so it runs off the event loop's thread.
    const QList<Track> copy = tracks;
    const QString folder = workFolder;
    m_appender = QThread::create([this, copy, folder] {
        QString error;
        QStringList appended;
        for (qsizetype i = 0; i < copy.size() && error.isEmpty(); ++i) {
            const Track& track = copy[i];
            const bool fragmented = track.fragmented;
            if (!fragmented && (track.files.isEmpty() || !isTransportStream(track.files.front()))) {
                appended.append(QString());
                continue;
            }
            const QString path =
                folder + QStringLiteral("/track%1.%2").arg(i).arg(fragmented ? "mp4" : "ts");
            appended.append(path);
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                error = out.errorString();
                break;
            }
            for (const QString& name : track.files) {
                QFile in(name);
                if (!in.open(QIODevice::ReadOnly)) {
                    error = in.errorString();
                    break;
                }
                while (!in.atEnd() && !QThread::currentThread()->isInterruptionRequested()) {
                    const QByteArray chunk = in.read(1 << 20);
                    if (out.write(chunk) != chunk.size()) {
                        error = out.errorString();
                        break;
                    }
                }
                if (!error.isEmpty())
                    break;
            }
        }
        m_appended = appended;
        m_appendError = error;
    });
    connect(m_appender, &QThread::finished, this, [this] {
        m_appender->deleteLater();
        m_appender = nullptr;
        if (!m_running)
            return;
        if (!m_appendError.isEmpty()) {
            finish({}, QStringLiteral("cannot join the segments: ") + m_appendError);
            return;
        }
        prepareInputs();
    });
    m_appender->start();
}

void StreamJoiner::prepareInputs() {
    if (!m_running)
        return;
    for (int i = 0; i < m_tracks.size(); ++i) {
        if (!m_appended.value(i).isEmpty()) {
            m_inputs.append(m_appended[i]);
            m_isList.append(false);
            continue;
        }
        // The list goes through a file of its own: a command line would grow with the
        // segment count.
        const QString path = m_workFolder + QStringLiteral("/track%1.ffconcat").arg(i);
        QFile list(path);
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !list.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            finish({}, QStringLiteral("cannot write the segment list"));
            return;
        }
        const QByteArray text = concatList(m_tracks[i].files);
        if (list.write(text) != text.size()) {
            finish({}, QStringLiteral("cannot write the segment list"));
            return;
        }
        m_inputs.append(path);
        m_isList.append(true);
    }
    runFfmpeg();
}

void StreamJoiner::runFfmpeg() {
    const QFileInfo target(m_target);
    m_output = m_mkv ? target.path() + u'/' + target.completeBaseName() + QStringLiteral(".mkv")
                     : m_target;
    // Inside the job's own folder: ffmpeg's -y would write through a link put beside the target.
    m_temporary =
        m_workFolder + (m_mkv ? QStringLiteral("/joined.mkv") : QStringLiteral("/joined.mp4"));
    QStringList arguments = {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                             QStringLiteral("-y"), QStringLiteral("-loglevel"),
                             QStringLiteral("error")};
    for (int i = 0; i < m_inputs.size(); ++i) {
        if (m_isList[i])
            arguments += {QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                          QStringLiteral("0")};
        arguments += {QStringLiteral("-i"), m_inputs[i]};
    }
    if (m_inputs.size() > 1) {
        // Picture from the first input, sound from the second: each from its own source.
        arguments += {QStringLiteral("-map"), QStringLiteral("0:v:0?"), QStringLiteral("-map"),
                      QStringLiteral("1:a:0?")};
    } else {
        arguments += {QStringLiteral("-map"), QStringLiteral("0")};
    }
    arguments += {QStringLiteral("-c"), QStringLiteral("copy")};
    if (!m_mkv)
        arguments += {QStringLiteral("-movflags"), QStringLiteral("+faststart")};
    arguments += m_temporary;
    m_runner->start(m_program, arguments);
}

void StreamJoiner::onFfmpegFinished() {
    if (!m_running)
        return;
    const bool ok =
        m_runner->started() && m_runner->exitCode() == 0 && QFileInfo(m_temporary).size() > 0;
    if (!ok) {
        QFile::remove(m_temporary);
        if (!m_runner->started()) {
            finish({}, QStringLiteral("ffmpeg: ") + m_runner->outputs().trimmed());
            return;
        }
        if (!m_mkv) {
            // MP4 holds fewer codecs than Matroska.
            m_mkv = true;
            runFfmpeg();
            return;
        }
        finish({}, QStringLiteral("ffmpeg: ") + m_runner->outputs().trimmed().right(300));
        return;
    }
    const QString output = m_output;
    // The ".mp4" is the name the job claimed and reserved; its ".mkv" twin replaces nothing.
    QString reason;
    if (!OwnedFile::moveInto(m_temporary, output, !m_mkv, &reason)) {
        QFile::remove(m_temporary);
        finish({}, QStringLiteral("cannot rename the joined file: ") + reason);
        return;
    }
    // The name reserved for the ".mp4" stays empty when Matroska took its place.
    if (m_mkv && OwnedFile::identity(m_target).value_or(OwnedFile::Identity{}).size == 0)
        OwnedFile::removeRegular(m_target);
    QDir(m_workFolder).removeRecursively();
    finish(output, {});
}

void StreamJoiner::stop() {
    if (!m_running)
        return;
    m_running = false;
    if (m_appender)
        m_appender->requestInterruption();
    m_runner->stop();
    QFile::remove(m_temporary);
}

void StreamJoiner::finish(const QString& outputPath, const QString& error) {
    m_running = false;
    emit finished(outputPath, error);
}
