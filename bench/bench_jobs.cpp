// Twenty downloads run at once in the real main window while a hundred more files are offered,
// and a timer measures how late the event loop serves it. Prints one line of figures.
//
//   bench_jobs BASE_URL JOBS OFFERS SETTING_INI OUT_DIR
//
// The server at BASE_URL serves /jobs/file<i>.flv (i = 0 .. JOBS-1) and /offers/offer<i>.flv
// (i = 0 .. OFFERS-1), each offer of a different size above the advertising limit.
#include "app/Startup.h"
#include "download/HttpDownloader.h"
#include "platform/Application.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/NewDownloadDialog.h"
#include "ui/OptionsWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int TickMs = 5;

QList<NewDownloadDialog*> openDialogs(MainWindow* main) {
    QList<NewDownloadDialog*> list;
    for (NewDownloadDialog* d : main->findChildren<NewDownloadDialog*>()) {
        if (d->IsLoaded() && d->isVisible())
            list << d;
    }
    return list;
}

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
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: bench_jobs BASE_URL JOBS OFFERS SETTING_INI OUT_DIR\n");
        return 2;
    }
    const QString base = args[1];
    const int jobs = args[2].toInt();
    const int offers = args[3].toInt();
    QString outDir = QDir(args[5]).absolutePath() + u'/';

    // A world of its own: application folder, home and runtime folder.
    QTemporaryDir world;
    const QString appFolder = world.path() + QStringLiteral("/app/");
    QDir().mkpath(appFolder);
    QDir().mkpath(world.path() + QStringLiteral("/run"));
    QFile::setPermissions(world.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", world.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (world.path() + QStringLiteral("/run")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (world.path() + QStringLiteral("/config")).toLocal8Bit());
    QFile delivered(args[4]);
    if (!delivered.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[4]));
        return 2;
    }
    QByteArray ini = delivered.readAll();
    ini.replace("Max simultaneous jobs=3", "Max simultaneous jobs=" + QByteArray::number(jobs));
    ini.replace("Download immediately=0", "Download immediately=1");
    ini.replace("Default location=<HomeDrive>/Downloads/", "Default location=" + outDir.toUtf8());
    QFile setting(appFolder + QStringLiteral("setting.ini"));
    if (!setting.open(QIODevice::WriteOnly) || setting.write(ini) != ini.size())
        return 2;
    setting.close();
    Application::setFolder(appFolder);
    MessageBox::setAutomatic(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    // As at start-up: the monitored types for this run.
    const QString types = OptionsWindow::instance()->txtFileTypes->toPlainText();
    Startup::MonitoredFileTypes = types.isEmpty() ? Startup::DefaultMonitoredFileTypes : types;
    MainWindow* main = MainWindow::instance();
    if (main->Form_Load() != -1) {
        std::fprintf(stderr, "the main window did not load\n");
        return 1;
    }
    main->tmrStart->stop(); // no capture: the offers are fed in below

    // The jobs' files are offered first, each in its dialog. One at a time: a sixth probe in a
    // row would take the engine of the first before it has reported.
    for (int i = 0; i < jobs; ++i) {
        main->PopDownloadWindow(base + QStringLiteral("/jobs/file%1.flv").arg(i), QString());
        if (!waitFor([&] { return openDialogs(main).size() > i; }, 10000)) {
            std::fprintf(stderr, "no dialog opened for job %d\n", i);
            return 1;
        }
    }
    const QList<NewDownloadDialog*> jobDialogs = openDialogs(main);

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

    // Offers arrive over the first second of the downloads, as message texts. Each is an event
    // of its own, as a frame from the receiver socket is, so one may arrive while the analysis of
    // another lets the event loop run.
    const QUrl baseUrl(base);
    const QString host = baseUrl.host() + u':' + QString::number(baseUrl.port());
    int offered = 0;
    auto offerOne = [&, main](int i) {
        main->Sniffer1_OnPacket(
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
    // The user accepts the dialogs one after another, each click an event of its own.
    for (int i = 0; i < jobDialogs.size(); ++i) {
        const QPointer<NewDownloadDialog> dialog = jobDialogs[i];
        QTimer::singleShot(i * 10, main, [dialog] {
            if (dialog)
                dialog->CmdStartDownload->click();
        });
    }
    for (int i = 0; i < offers; ++i)
        QTimer::singleShot(i * 1000 / qMax(1, offers), main, [&offerOne, i] { offerOne(i); });

    QTreeWidget* list = main->listviewDownload;
    auto finished = [&] {
        int done = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QString status = list->topLevelItem(i)->text(3);
            done += status == u"Finished! " || status == u"Cancelled!";
        }
        return done;
    };
    const bool allDone = waitFor([&] { return finished() >= jobs; }, 600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // Every offer delivered and analysed, every probe settled.
    waitFor([&] { return offered >= offers && main->Analysis.pendingCount() == 0; }, 120000);
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(1000);
    waitFor([&] { return !settle.isActive(); }, 5000);
    ticker.stop();

    qint64 bytes = 0;
    int complete = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        if (row->text(3) != u"Finished! ")
            continue;
        ++complete;
        bytes += QFileInfo(row->text(5) + row->text(0)).size();
    }
    const int offerDialogs = int(openDialogs(main).size());
    std::printf("jobs=%d complete=%d bytes=%lld seconds=%.3f mib_per_s=%.1f offers=%d "
                "offer_dialogs=%d ticks=%d p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
                jobs, complete, static_cast<long long>(bytes), seconds,
                double(bytes) / 1048576.0 / seconds, offered, offerDialogs, int(lateness.size()),
                percentile(lateness, 0.50), percentile(lateness, 0.99),
                lateness.isEmpty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
    std::fflush(stdout);
    MainWindow::destroy();
    return allDone && complete == jobs ? 0 : 1;
}
