// A saved list of many jobs: how long the job queue and its list model take to open it, and what a
// job's change of state costs the user-interface thread while the list is kept on disk. The
// references, measured in the same run: reading and parsing the same file alone, and one
// synchronous save of the whole list (what every change of state cost while the list was
// written on the user-interface thread). Prints one line of figures.
//
//   bench_joblist SETTING_INI JOBS CHANGES
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobStore.h"
#include "jobs/JobTexts.h"
#include "platform/Application.h"
#include "settings/OptionsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

double percentile(QList<double> samples, double p) {
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const qsizetype index = qMin(samples.size() - 1, qsizetype(p * double(samples.size())));
    return samples[index];
}

double msSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

// The processor time this thread has used: what a change costs it, whatever else the machine
// runs meanwhile.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A list as a user who downloads a lot leaves it: finished files, stopped and failed ones with
// their piece maps, some never started; every row with the headers a browser sent.
QList<JobStore::Entry> makeList(int count, const QString& folder, quint16 port) {
    const Job::State states[] = {Job::State::Finished, Job::State::Finished, Job::State::Cancelled,
                                 Job::State::Failed, Job::State::NotStarted};
    QList<JobStore::Entry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        Job job;
        job.key = QStringLiteral("Key%1_%2").arg(100000 + i).arg(i % 7);
        job.state = states[i % 5];
        // Only the silent server on 127.0.0.1 is ever asked, whatever starts.
        job.address = QStringLiteral("http://127.0.0.1:%1/media/2026/12/clip-%2.flv?token=%3")
                          .arg(port)
                          .arg(i)
                          .arg(i * 7919);
        job.requestHeaders = {
            {"Referer", QStringLiteral("http://www.example.net/watch?v=%1").arg(i).toLatin1()},
            {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101"}};
        job.folder = folder;
        job.requestedBase = QStringLiteral("clip-%1").arg(i);
        job.extension = QStringLiteral("flv");
        job.name = job.originalName = job.requestedBase + QStringLiteral(".flv");
        job.format = JobTexts::noConversionCaption(job.extension);
        job.size = job.offeredSize = 50'000'000 + i;
        job.hasRun = job.state != Job::State::NotStarted;
        job.createdFile = job.hasRun;
        if (job.state == Job::State::Finished) {
            job.completedBytes = job.size;
            job.percent = 100;
        } else if (job.hasRun) {
            job.pieces.total = job.size;
            job.pieces.etag = "\"v1-" + QByteArray::number(i) + '"';
            job.pieces.add(0, 4'000'000);
            job.pieces.add(12'000'000, 20'000'000);
            job.completedBytes = job.pieces.doneBytes();
            job.failureReason =
                job.state == Job::State::Failed ? QStringLiteral("HTTP 503") : QString();
            job.retryMayHelp = job.state == Job::State::Failed;
        }
        entries.append({job, QString()});
    }
    return entries;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: bench_joblist SETTING_INI JOBS CHANGES\n");
        return 2;
    }
    const int jobs = args[2].toInt();
    const int changes = std::min(args[3].toInt(), jobs);

    QTemporaryDir world;
    const QString appFolder = world.path() + QStringLiteral("/app/");
    const QString downloads = world.path() + QStringLiteral("/downloads/");
    QDir().mkpath(appFolder);
    QDir().mkpath(downloads);
    qputenv("HOME", world.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (world.path() + QStringLiteral("/config")).toLocal8Bit());
    QFile delivered(args[1]);
    if (!delivered.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
        return 2;
    }
    // One slot, held by a job whose server never answers: a start of any other job makes it
    // wait, a change of state and nothing else.
    QByteArray ini = delivered.readAll();
    ini.replace("Max simultaneous jobs=3", "Max simultaneous jobs=1");
    QFile setting(appFolder + QStringLiteral("setting.ini"));
    if (!setting.open(QIODevice::WriteOnly) || setting.write(ini) != ini.size())
        return 2;
    setting.close();
    Application::setFolder(appFolder);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    OptionsStore options(appFolder + QStringLiteral("setting.ini"));
    if (options.load() != OptionsStore::LoadResult::Loaded || options.current().maxJobs() != 1) {
        std::fprintf(stderr, "the options did not load\n");
        return 1;
    }

    // Accepts and never answers.
    QTcpServer silent;
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held << socket;
    });
    if (!silent.listen(QHostAddress::LocalHost))
        return 2;

    const QString listPath = appFolder + QStringLiteral("jobs");
    const QList<JobStore::Entry> entries = makeList(jobs, downloads, silent.serverPort());
    const QByteArray listBytes = JobStore::encode(entries);
    {
        QFile list(listPath);
        if (!list.open(QIODevice::WriteOnly) || list.write(listBytes) != listBytes.size())
            return 2;
    }

    // Reference: the file read and parsed, nothing made of it.
    QElapsedTimer clock;
    clock.start();
    {
        QFile list(listPath);
        list.open(QIODevice::ReadOnly);
        const QJsonDocument parsed = QJsonDocument::fromJson(list.readAll());
        if (!parsed.isObject())
            return 1;
    }
    const double parseMs = msSince(clock);

    // Opening: the queue takes the list, the model shows it, a view reads the rows it shows
    // and the events the queue left for later are served.
    clock.restart();
    JobQueue queue(options, listPath);
    JobListModel model(queue);
    qint64 cells = 0;
    for (int row = 0; row < std::min(model.rowCount(), 60); ++row) {
        for (int column = 0; column < JobListModel::ColumnCount; ++column)
            cells += model.index(row, column).data().toString().size();
    }
    QCoreApplication::processEvents();
    const double openMs = msSince(clock);
    if (queue.count() != jobs) {
        std::fprintf(stderr, "%d of %d jobs opened\n", queue.count(), jobs);
        return 1;
    }

    JobQueue::DownloadRequest request;
    request.address = QStringLiteral("http://127.0.0.1:%1/never.flv").arg(silent.serverPort());
    request.folder = downloads;
    request.baseName = QStringLiteral("never");
    request.extension = QStringLiteral("flv");
    request.format = JobTexts::noConversionCaption(request.extension);
    queue.addDownload(request);
    QCoreApplication::processEvents();
    if (queue.runningCount() != 1) {
        std::fprintf(stderr, "the slot is not taken\n");
        return 1;
    }

    // Each change of state is an event of its own, as a click is: the queue's start of a
    // stopped job that must wait (its state changes, the row is told, the list is saved).
    QStringList keys;
    for (const JobStore::Entry& entry : entries) {
        if (entry.job.state != Job::State::Finished && keys.size() < changes)
            keys << entry.job.key;
    }
    QList<double> stateCosts;
    QList<double> stateCpu;
    for (const QString& key : std::as_const(keys)) {
        QCoreApplication::processEvents();
        const double cpu = threadCpuMs();
        clock.restart();
        queue.start(key);
        stateCosts << msSince(clock);
        stateCpu << threadCpuMs() - cpu;
    }
    // Reference for the wall times: the same loop around a look-up that changes nothing, so
    // that what the machine's other work adds shows.
    QList<double> lookupCosts;
    for (const QString& key : std::as_const(keys)) {
        QCoreApplication::processEvents();
        clock.restart();
        if (!queue.find(key))
            return 1;
        lookupCosts << msSince(clock);
    }
    // Progress without a change of state: a speed limit set on each of the same rows.
    QList<double> progressCosts;
    for (const QString& key : std::as_const(keys)) {
        QCoreApplication::processEvents();
        clock.restart();
        queue.setSpeedLimit(key, 512);
        progressCosts << msSince(clock);
    }
    clock.restart();
    queue.flushList();
    const double flushMs = msSince(clock);

    // The list on disk holds every change.
    int savedWaiting = 0;
    {
        QFile list(listPath);
        list.open(QIODevice::ReadOnly);
        const auto saved = JobStore::decode(list.readAll());
        if (saved) {
            for (const JobStore::Entry& entry : *saved)
                savedWaiting += entry.job.state == Job::State::Pending;
        }
    }

    // Reference: the whole list encoded and written atomically, on this thread.
    QList<JobStore::Entry> snapshot;
    for (int row = 0; row < queue.count(); ++row)
        snapshot.append({queue.at(row), QString()});
    double syncSaveMs = 1e9;
    for (int i = 0; i < 3; ++i) {
        clock.restart();
        const QByteArray data = JobStore::encode(snapshot);
        QSaveFile file(world.path() + QStringLiteral("/reference-jobs"));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
            return 2;
        syncSaveMs = std::min(syncSaveMs, msSince(clock));
    }

    const auto maxOf = [](const QList<double>& v) {
        return v.isEmpty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    std::printf("jobs=%d file_mib=%.2f parse_ms=%.1f open_ms=%.1f changes=%d "
                "state_p50_ms=%.3f state_p99_ms=%.3f state_max_ms=%.3f state_cpu_p99_ms=%.3f "
                "state_cpu_max_ms=%.3f progress_p99_ms=%.3f progress_max_ms=%.3f flush_ms=%.1f "
                "sync_save_ms=%.1f lookup_p99_ms=%.3f lookup_max_ms=%.3f saved_waiting=%d "
                "cells=%lld\n",
                jobs, double(listBytes.size()) / 1048576.0, parseMs, openMs, int(stateCosts.size()),
                percentile(stateCosts, 0.5), percentile(stateCosts, 0.99), maxOf(stateCosts),
                percentile(stateCpu, 0.99), maxOf(stateCpu), percentile(progressCosts, 0.99),
                maxOf(progressCosts), flushMs, syncSaveMs, percentile(lookupCosts, 0.99),
                maxOf(lookupCosts), savedWaiting, static_cast<long long>(cells));
    std::fflush(stdout);
    qDeleteAll(held);
    return savedWaiting == int(keys.size()) ? 0 : 1;
}
