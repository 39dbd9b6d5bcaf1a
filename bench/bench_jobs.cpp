// Twenty downloads run at once in the job queue, shown by the job list model, while a hundred
// more files are offered through the request analysis and their size probes, and a timer
// measures how late the event loop serves it. Prints one line of figures.
//
//   bench_jobs BASE_URL JOBS OFFERS SETTING_INI OUT_DIR
//
// The server at BASE_URL serves /jobs/file<i>.flv (i = 0 .. JOBS-1) and /offers/offer<i>.flv
// (i = 0 .. OFFERS-1), each offer of a different size above the advertising limit.
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "monitor/MediaOffers.h"
#include "monitor/RequestAnalysis.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int TickMs = 5;

double percentile(QList<double> samples, double p) {
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const qsizetype index = qMin(samples.size() - 1, qsizetype(p * double(samples.size())));
    return samples[index];
}

// Runs the event loop, as the application does, until done() holds or the time is up.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: bench_jobs BASE_URL JOBS OFFERS SETTING_INI OUT_DIR\n");
        return 2;
    }
    const QString base = args[1];
    const int jobs = args[2].toInt();
    const int offers = args[3].toInt();
    const QString outDir = QDir(args[5]).absolutePath() + u'/';

    // A world of its own: application folder, home and runtime folder.
    QTemporaryDir world;
    const QString appFolder = world.path() + QStringLiteral("/app/");
    QDir().mkpath(appFolder);
    qputenv("HOME", world.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (world.path() + QStringLiteral("/config")).toLocal8Bit());
    QFile delivered(args[4]);
    if (!delivered.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[4]));
        return 2;
    }
    QByteArray ini = delivered.readAll();
    ini.replace("Max simultaneous jobs=3", "Max simultaneous jobs=" + QByteArray::number(jobs));
    // BENCH_CONNECTIONS: connections per download (the options' default when not set).
    const QByteArray connections = qgetenv("BENCH_CONNECTIONS");
    if (!connections.isEmpty())
        ini.replace("[Download]", "[Download]\nConnections per download=" + connections);
    QFile setting(appFolder + QStringLiteral("setting.ini"));
    if (!setting.open(QIODevice::WriteOnly) || setting.write(ini) != ini.size())
        return 2;
    setting.close();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    OptionsStore options(appFolder + QStringLiteral("setting.ini"));
    if (options.load() != OptionsStore::LoadResult::Loaded) {
        std::fprintf(stderr, "the options did not load\n");
        return 1;
    }
    // The application's core as start-up builds it, without the capture: the texts are handed
    // to its analysis here.
    Session session(Session::Setup{appFolder, false, false}, options);
    JobQueue& queue = session.queue();
    JobListModel model(queue);
    // A view reads every text of a changed row to draw it.
    qint64 cellsRead = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int row = from.row(); row <= to.row(); ++row) {
                             for (int column = 0; column < JobListModel::ColumnCount; ++column)
                                 cellsRead += model.index(row, column).data().toString().size();
                         }
                     });

    // The offers' way in: the session's analysis, then its size probes and judgement.
    RequestAnalysis& analysis = session.analysis();
    analysis.enabled = true;
    QSet<QString> judgedOffers;
    QObject::connect(&session.offers(), &MediaOffers::offered, &app,
                     [&](const Offer& offer) { judgedOffers.insert(offer.address); });

    // The event loop's lateness: a timer due every TickMs.
    QList<double> lateness;
    QElapsedTimer tickClock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(TickMs);
    qint64 lastTick = -1;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tickClock.nsecsElapsed();
        if (lastTick >= 0)
            lateness << qMax(0.0, double(now - lastTick) / 1e6 - TickMs);
        lastTick = now;
    });

    // Offers arrive over the first second of the downloads, as message texts, each an event of
    // its own as a frame from the receiver socket is.
    const QUrl baseUrl(base);
    const QString host = baseUrl.host() + u':' + QString::number(baseUrl.port());
    int offered = 0;
    auto offerOne = [&](int i) {
        analysis.analyseHeaderText(
            QStringLiteral(
                "GET /offers/offer%1.flv HTTP/1.1\r\nHost: %2\r\n\r\nsocketHandle: %3\r\n")
                .arg(i)
                .arg(host)
                .arg(5000 + i));
        ++offered;
    };

    QElapsedTimer clock;
    clock.start();
    tickClock.start();
    ticker.start();
    // The user accepts the offered jobs one after another, each an event of its own.
    for (int i = 0; i < jobs; ++i) {
        QTimer::singleShot(i * 10, &queue, [&, i] {
            JobQueue::DownloadRequest request;
            request.address = base + QStringLiteral("/jobs/file%1.flv").arg(i);
            request.folder = outDir;
            request.baseName = QStringLiteral("0_file%1").arg(i);
            request.extension = QStringLiteral("flv");
            request.format = JobTexts::noConversionCaption(request.extension);
            queue.addDownload(request);
        });
    }
    for (int i = 0; i < offers; ++i)
        QTimer::singleShot(i * 1000 / qMax(1, offers), &app, [&offerOne, i] { offerOne(i); });

    auto ended = [&] {
        int done = 0;
        for (int row = 0; row < queue.count(); ++row)
            done += queue.at(row).isEnded();
        return done;
    };
    const bool allDone = waitFor([&] { return queue.count() == jobs && ended() >= jobs; }, 600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // Every offer delivered and analysed, every probe settled.
    waitFor([&] { return offered >= offers && analysis.pendingCount() == 0; }, 120000);
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(1000);
    waitFor([&] { return !settle.isActive(); }, 5000);
    ticker.stop();

    qint64 bytes = 0;
    int complete = 0;
    for (int row = 0; row < queue.count(); ++row) {
        const Job& job = queue.at(row);
        if (job.state != Job::State::Finished) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(job.name), qPrintable(job.failureReason));
            continue;
        }
        ++complete;
        bytes += QFileInfo(job.folder + job.name).size();
    }
    // offer_dialogs: the offers that passed the size judgement, each of which the user would
    // be asked about.
    std::printf("jobs=%d complete=%d bytes=%lld seconds=%.3f mib_per_s=%.1f offers=%d "
                "offer_dialogs=%d ticks=%d p50_ms=%.2f p99_ms=%.2f max_ms=%.2f cells_read=%lld\n",
                jobs, complete, static_cast<long long>(bytes), seconds,
                double(bytes) / 1048576.0 / seconds, offered, int(judgedOffers.size()),
                int(lateness.size()), percentile(lateness, 0.50), percentile(lateness, 0.99),
                lateness.isEmpty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()),
                static_cast<long long>(cellsRead));
    std::fflush(stdout);
    return allDone && complete == jobs ? 0 : 1;
}
