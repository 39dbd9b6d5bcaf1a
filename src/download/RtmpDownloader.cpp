#include "download/RtmpDownloader.h"
#include "platform/Application.h"

#include "app/Startup.h"
#include "convert/ProcessRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const QString ProgressUnit = QStringLiteral(" kb");
const QString CompleteText = QStringLiteral("download complete");

// A line of the downloader's output that only tells progress ("264.708 kB / 5.01 sec (99.8%)").
bool isProgressLine(const QString& line) {
    static const QRegularExpression progress(QStringLiteral("^[0-9.]+ kb\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    return progress.match(line).hasMatch();
}

} // namespace

RtmpDownloader::RtmpDownloader(QObject* parent) : QObject(parent), objDos(new ProcessRunner(this)) {
    connect(objDos, &ProcessRunner::ReceiveOutputs, this, &RtmpDownloader::objDos_ReceiveOutputs);
    connect(objDos, &ProcessRunner::CommandOver, this, &RtmpDownloader::objDos_CommandOver);
}

RtmpDownloader::~RtmpDownloader() {
    if (!objDos->IsRunning())
        return;
    // Going away mid-transfer: the runner ends the downloader (and waits for it) without any
    // event, and the unfinished file goes too.
    m_cancelled = true;
    delete objDos;
    objDos = nullptr;
    QFile::remove(partPath());
}

QStringList RtmpDownloader::Arguments(const QString& sURL, const QString& sFileName,
                                      const QString& sRtmpPlayPath) {
    return {QStringLiteral("-r"), sURL,     QStringLiteral("-y"), sRtmpPlayPath,
            QStringLiteral("-o"), sFileName};
}

RtmpDownloader::Output RtmpDownloader::ParseRtmpOutput(const QString& lowerCaseChunk) {
    Output output;
    const qsizetype p = lowerCaseChunk.lastIndexOf(ProgressUnit);
    if (p >= 0) {
        const qsizetype q = lowerCaseChunk.lastIndexOf(u'\r', p);
        if (q >= 0) {
            bool ok = false;
            const double figure = lowerCaseChunk.mid(q + 1, p - q - 1).trimmed().toDouble(&ok);
            if (ok && std::isfinite(figure))
                output.kBytes = std::round(figure * 10000.0) / 10000.0;
        }
    }
    output.complete = lowerCaseChunk.contains(CompleteText);
    return output;
}

void RtmpDownloader::BeginDownload(const QString& sURL, const QString& sFileName,
                                   const QString& sRtmpPlayPath) {
    if (objDos->IsRunning()) {
        // The transfer that runs is not disturbed; its own events still follow.
        emit DownloadError(
            QStringLiteral("Cannot download \"%1\" into \"%2\": another RTMP transfer of this "
                           "download is still running.")
                .arg(sURL, sFileName));
        return;
    }
    m_url = sURL;
    m_fileName = sFileName;
    m_playPath = sRtmpPlayPath;
    m_currentKBytes = 0;
    m_complete = false;
    m_completeSeen = false;
    m_cancelled = false;
    m_tail.clear();

    // The target is created empty now and receives the stream only when it is complete.
    QFile target(m_fileName);
    if (m_fileName.isEmpty() || !target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("the file cannot be created (%1)").arg(target.errorString()));
        return;
    }
    target.close();
    QFile::remove(partPath());

    objDos->ExecuteCommand(Application::folder() + ProgramName(),
                           Arguments(m_url, partPath(), m_playPath));
}

void RtmpDownloader::CancelDownload() {
    m_cancelled = true;
    objDos->StopProcess();
    emit DownloadCancelled(m_currentKBytes);
}

void RtmpDownloader::objDos_ReceiveOutputs(const QString& CommandOutputs) {
    if (m_cancelled)
        return;
    const QString chunk = CommandOutputs.toLower();
    const Output output = ParseRtmpOutput(chunk);
    m_currentKBytes = output.kBytes;
    // The words may be split between two chunks: the end of the previous one is looked at too.
    const QString joined = m_tail + chunk;
    m_complete = output.complete || joined.contains(CompleteText);
    m_tail = joined.right(CompleteText.size() - 1);
    if (m_complete)
        m_completeSeen = true;
    // Completion is reported when the downloader has ended: only then is the file closed.
    emit DownloadProgress(m_currentKBytes);
}

void RtmpDownloader::objDos_CommandOver() {
    const QString part = partPath();
    if (m_cancelled) {
        QFile::remove(part);
        return;
    }
    if (!objDos->Started()) {
        fail(QStringLiteral("\"%1\" could not be started").arg(objDos->Program()));
        return;
    }
    if (!m_completeSeen) {
        QFile::remove(part);
        fail(endReason());
        return;
    }
    // rename() replaces the target in one step: it is either empty or complete.
    if (std::rename(QFile::encodeName(part).constData(),
                    QFile::encodeName(m_fileName).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(part);
        fail(QStringLiteral("\"%1\" could not replace the file (%2)").arg(part, reason));
        return;
    }
    const double kBytes = double(QFileInfo(m_fileName).size()) / 1024.0;
    emit DownloadComplete(std::round(kBytes * 10000.0) / 10000.0);
}

QString RtmpDownloader::endReason() const {
    // The downloader's last error line says most; otherwise its last line that is not progress.
    const QStringList lines =
        objDos->Outputs().split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    QString said;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty() || isProgressLine(line))
            continue;
        if (line.startsWith(QStringLiteral("ERROR:"), Qt::CaseInsensitive)) {
            said = line;
            break;
        }
        if (said.isEmpty())
            said = line;
    }
    const QString status = objDos->ExitCode() >= 0
                               ? QStringLiteral("exit status %1").arg(objDos->ExitCode())
                               : QStringLiteral("ended by a signal");
    if (said.isEmpty())
        return QStringLiteral("the downloader ended without saving the whole stream (%1)")
            .arg(status);
    return QStringLiteral("the downloader ended without saving the whole stream (%1; %2)")
        .arg(said, status);
}

void RtmpDownloader::fail(const QString& reason) {
    emit DownloadError(QStringLiteral("Cannot download \"%1\" (play path \"%2\") into \"%3\": %4.")
                           .arg(m_url, m_playPath, m_fileName, reason));
}
