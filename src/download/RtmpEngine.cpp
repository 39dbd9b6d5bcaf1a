#include "download/RtmpEngine.h"

#include "convert/ProcessRunner.h"
#include "platform/Application.h"
#include "platform/OwnedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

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

RtmpEngine::RtmpEngine(QObject* parent) : QObject(parent), m_runner(new ProcessRunner(this)) {
    connect(m_runner, &ProcessRunner::output, this, &RtmpEngine::readOutput);
    connect(m_runner, &ProcessRunner::startFailed, this, [this](const QString& message) {
        if (!m_cancelled)
            emit startFailed(message);
    });
    connect(m_runner, &ProcessRunner::finished, this, &RtmpEngine::runEnded);
}

RtmpEngine::~RtmpEngine() {
    if (!m_runner->isRunning())
        return;
    // Going away mid-transfer: the runner stops the downloader without any signal, and the
    // unfinished file goes too. The downloader opened it at its start, so whatever it still
    // writes goes nowhere.
    m_cancelled = true;
    delete m_runner;
    m_runner = nullptr;
    OwnedFile::removeRegular(partPath());
}

QStringList RtmpEngine::arguments(const QString& url, const QString& fileName,
                                  const QString& playPath, const QString& pageUrl) {
    QStringList arguments{QStringLiteral("-r"), url,     QStringLiteral("-y"), playPath,
                          QStringLiteral("-o"), fileName};
    const QUrl page(pageUrl, QUrl::StrictMode);
    if (page.isValid() && !page.host().isEmpty() &&
        (page.scheme() == u"http" || page.scheme() == u"https"))
        arguments << QStringLiteral("-p")
                  << page.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                         .toString(QUrl::FullyEncoded);
    return arguments;
}

RtmpEngine::Output RtmpEngine::parseRtmpOutput(const QString& lowerCaseChunk) {
    Output output;
    const qsizetype p = lowerCaseChunk.lastIndexOf(ProgressUnit);
    if (p >= 0) {
        const qsizetype q = lowerCaseChunk.lastIndexOf(u'\r', p);
        if (q >= 0) {
            bool ok = false;
            const double figure = lowerCaseChunk.mid(q + 1, p - q - 1).trimmed().toDouble(&ok);
            if (ok && std::isfinite(figure)) {
                // A figure too large to scale has no decimals left to round.
                const double scaled = figure * 10000.0;
                output.kBytes = std::isfinite(scaled) ? std::round(scaled) / 10000.0 : figure;
            }
        }
    }
    output.complete = lowerCaseChunk.contains(CompleteText);
    return output;
}

void RtmpEngine::start(const QString& url, const QString& fileName, const QString& playPath,
                       const QString& pageUrl) {
    const Transfer transfer{url, fileName, playPath, pageUrl};
    if (!m_runner->isRunning()) {
        begin(transfer);
        return;
    }
    // The running transfer is cancelled, and this one waits for the downloader to end: both
    // would write the same ".part" when this one resumes it.
    if (m_next)
        QMetaObject::invokeMethod(
            this, [this] { emit cancelled(0); }, Qt::QueuedConnection);
    m_next = transfer;
    if (!m_cancelled) {
        m_cancelled = true;
        m_runner->stop();
    }
}

void RtmpEngine::begin(const Transfer& transfer) {
    m_transfer = transfer;
    ++m_serial;
    m_open = true;
    m_currentKBytes = 0;
    m_complete = false;
    m_completeSeen = false;
    m_cancelled = false;
    m_tail.clear();

    // A new name is reserved by an empty file now; a file the user chose to overwrite is only
    // checked for writing and stays untouched. Either receives the stream when it is complete.
    QString error;
    const int target = m_transfer.fileName.isEmpty()
                           ? -1
                           : OwnedFile::openForWriting(m_transfer.fileName, false, &error);
    if (target < 0) {
        const QString reason = QStringLiteral("the file cannot be created (%1)").arg(error);
        QMetaObject::invokeMethod(
            this,
            [this, serial = m_serial, reason] {
                if (serial == m_serial && m_open)
                    fail(reason);
            },
            Qt::QueuedConnection);
        return;
    }
    ::close(target);
    m_targetIdentity = OwnedFile::identity(m_transfer.fileName).value_or(OwnedFile::Identity{});
    // The downloader writes the ".part" by its name: a link put there is not followed.
    if (OwnedFile::entry(partPath()) == OwnedFile::Entry::Regular)
        OwnedFile::removeRegular(partPath());
    else if (OwnedFile::entry(partPath()) != OwnedFile::Entry::Missing) {
        const QString reason =
            QStringLiteral("\"%1\" is a link or no regular file").arg(partPath());
        QMetaObject::invokeMethod(
            this,
            [this, serial = m_serial, reason] {
                if (serial == m_serial && m_open)
                    fail(reason);
            },
            Qt::QueuedConnection);
        return;
    }

    m_runner->start(Application::folder() + programName(),
                    arguments(m_transfer.url, partPath(), m_transfer.playPath, m_transfer.pageUrl));
}

void RtmpEngine::cancel() {
    if (m_next) {
        // The transfer that waited never began; the one before it was cancelled already.
        m_next.reset();
        emit cancelled(0);
        return;
    }
    if (m_runner->isRunning()) {
        if (!m_cancelled) {
            m_cancelled = true;
            m_runner->stop();
        }
        return;
    }
    m_cancelled = true;
    m_open = false;
    emit cancelled(m_currentKBytes);
}

void RtmpEngine::readOutput(const QString& chunk) {
    if (m_cancelled)
        return;
    const QString lower = chunk.toLower();
    const Output output = parseRtmpOutput(lower);
    m_currentKBytes = output.kBytes;
    // The words may be split between two chunks: the end of the previous one is looked at too.
    const QString joined = m_tail + lower;
    m_complete = output.complete || joined.contains(CompleteText);
    m_tail = joined.right(CompleteText.size() - 1);
    if (m_complete)
        m_completeSeen = true;
    // Completion is reported when the downloader has ended: only then is the file closed.
    emit progress(m_currentKBytes);
}

void RtmpEngine::runEnded() {
    const QPointer<RtmpEngine> self(this);
    const QString part = partPath();
    if (m_cancelled) {
        OwnedFile::removeRegular(part);
        if (m_open) {
            m_open = false;
            emit cancelled(m_currentKBytes);
        }
    } else if (!m_runner->started()) {
        fail(QStringLiteral("\"%1\" could not be started").arg(m_runner->program()));
    } else if (!m_completeSeen) {
        OwnedFile::removeRegular(part);
        fail(endReason());
    } else if (QString reason = QStringLiteral("the file was replaced since the download started");
               (OwnedFile::entry(m_transfer.fileName) != OwnedFile::Entry::Missing &&
                !OwnedFile::isSame(m_transfer.fileName, m_targetIdentity)) ||
               !OwnedFile::moveInto(part, m_transfer.fileName, true, &reason)) {
        // The move replaces the target in one step: it is either as before or complete.
        OwnedFile::removeRegular(part);
        fail(QStringLiteral("\"%1\" could not replace the file (%2)").arg(part, reason));
    } else {
        m_open = false;
        const double kBytes = double(QFileInfo(m_transfer.fileName).size()) / 1024.0;
        emit completed(std::round(kBytes * 10000.0) / 10000.0);
    }
    if (!self || !m_next)
        return;
    const Transfer next = *m_next;
    m_next.reset();
    begin(next);
}

QString RtmpEngine::endReason() const {
    // The downloader's last error line says most; otherwise its last line that is not progress.
    const QStringList lines =
        m_runner->outputs().split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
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
    const QString status = m_runner->exitCode() >= 0
                               ? QStringLiteral("exit status %1").arg(m_runner->exitCode())
                               : QStringLiteral("ended by a signal");
    if (said.isEmpty())
        return QStringLiteral("the downloader ended without saving the whole stream (%1)")
            .arg(status);
    return QStringLiteral("the downloader ended without saving the whole stream (%1; %2)")
        .arg(said, status);
}

void RtmpEngine::fail(const QString& reason) {
    m_open = false;
    emit failed(QStringLiteral("Cannot download \"%1\" (play path \"%2\") into \"%3\": %4.")
                    .arg(m_transfer.url, m_transfer.playPath, m_transfer.fileName, reason));
}
