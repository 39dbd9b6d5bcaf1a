#include "app/Startup.h"

#include "app/UpdateOffer.h"
#include "download/SpeedLimit.h"
#include "jobs/JobQueue.h"
#include "jobs/JobStore.h"
#include "monitor/ContentTypeTables.h"
#include "monitor/MediaOffers.h"
#include "monitor/OwnAddresses.h"
#include "monitor/RequestAnalysis.h"
#include "monitor/RtmpDetection.h"
#include "monitor/TrafficMonitor.h"
#include "platform/Application.h"
#include "platform/InstanceChannel.h"
#include "platform/SingleInstance.h"
#include "platform/SystemIntegration.h"
#include "settings/OptionsStore.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/OptionsWindow.h"

#include <QFileInfo>

const QString Startup::DefaultMonitoredFileTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;"
    ".wav;");

Startup::Startup(QObject* parent) : QObject(parent) {}

Startup::~Startup() = default;

int Startup::run() {
    const QString folder = Application::folder();
    if (!QFileInfo(folder + QStringLiteral("Core.dll")).isFile()) {
        MessageBox::show(QStringLiteral("Missed requisite file!"), QMessageBox::Critical,
                         QMessageBox::Ok, Application::title());
        return 1;
    }
    m_monitoredFileTypes = DefaultMonitoredFileTypes;
    m_options = std::make_unique<OptionsStore>(folder + QStringLiteral("setting.ini"));
    if (m_options->load() == OptionsStore::LoadResult::FileMissing)
        MessageBox::show(QStringLiteral("missed Setting file!"), QMessageBox::Critical,
                         QMessageBox::Ok, Application::title());
    // Without its own runtime folder the application could not tell a second start, nor hear
    // the browsers: said at once instead of running half deaf.
    if (const QString runtime = SystemIntegration::runtimeFolderError(); !runtime.isEmpty()) {
        MessageBox::show(runtime, QMessageBox::Critical, QMessageBox::Ok, Application::title());
        return 1;
    }
    // A second start has counted its day already (the load did); it shows the running window
    // and ends.
    if (SingleInstance::anotherInstanceRunning()) {
        auto* channel = new InstanceChannel(this);
        connect(channel, &InstanceChannel::finished, this, [this] { emit exitRequested(0); });
        channel->askRunningInstance(m_addresses);
        return -1;
    }
    const QString types = m_options->current().fileTypes();
    if (!types.isEmpty())
        m_monitoredFileTypes = types;

    buildCore();
    const int code = m_window->load();
    if (code >= 0)
        return code;
    applyOptions(Options::allKeys());
    m_channel = new InstanceChannel(this);
    connect(m_channel, &InstanceChannel::activationRequested, m_window.get(),
            &MainWindow::bringToFront);
    connect(m_channel, &InstanceChannel::addressReceived, m_window.get(),
            &MainWindow::newDownloadFor);
    m_channel->listen();
    for (const QString& address : std::as_const(m_addresses))
        m_window->newDownloadFor(address);
    ContentTypeTables& tables = ContentTypeTables::shared();
    tables.setContentTypeLeft();
    tables.setContentType();
    tables.setRegularSuffix();
    if (m_options->needCheckUpdate())
        m_update->checkAtStart(m_options->current().updateAddress());
    return -1;
}

void Startup::buildCore() {
    m_queue = std::make_unique<JobQueue>(*m_options, JobStore::defaultPath());
    m_capture = std::make_unique<TrafficMonitor>();
    m_analysis = std::make_unique<RequestAnalysis>();
    m_offers = std::make_unique<MediaOffers>(*m_options);
    m_window = std::make_unique<MainWindow>(*m_options, *m_queue, *m_offers, *m_capture);

    RequestAnalysis* analysis = m_analysis.get();
    MediaOffers* offers = m_offers.get();
    analysis->onCandidate = [offers](const QString& url, const QString& playPath,
                                     const RequestAnalysis::RequestHeaders& headers) {
        offers->candidate(url, playPath, headers);
    };
    analysis->detectRtmp = [](const QString& text, QString& url, QString& playPath) {
        return RtmpDetection::shared().detect(text, url, playPath);
    };
    connect(m_capture.get(), &TrafficMonitor::headerTextReceived, this,
            [analysis](const QString& text) { analysis->analyseHeaderText(text); });
    connect(m_capture.get(), &TrafficMonitor::contentTypeReceived, this,
            [analysis](const QString& text) { analysis->analyseContentType(text); });
    // The capture sees the application's own downloads too: their addresses are no offers.
    JobQueue* queue = m_queue.get();
    const auto follow = [queue](const QString& key) {
        const Job* job = queue->find(key);
        const QString holder = QStringLiteral("job ") + key;
        if (job && job->isDownload() && job->isActive())
            OwnAddresses::shared().hold(holder, job->address);
        else
            OwnAddresses::shared().release(holder, true);
    };
    connect(queue, &JobQueue::jobAdded, this, follow);
    connect(queue, &JobQueue::jobUpdated, this, [follow](const QString& key, Job::Changes what) {
        if (what.testFlag(Job::Change::State))
            follow(key);
    });
    connect(queue, &JobQueue::jobRemoved, this, follow);
    connect(m_options.get(), &OptionsStore::changed, this, &Startup::applyOptions);
    connect(m_queue.get(), &JobQueue::message, this, &Startup::showQueueMessage);
    connect(m_queue.get(), &JobQueue::listNotSaved, this, [](const QString& text) {
        MessageBox::show(text, QMessageBox::Warning, QMessageBox::Ok, Application::title());
    });
    // Queued: the question is asked once the command that led to it has returned.
    connect(
        m_queue.get(), &JobQueue::restartAsked, this,
        [this](const QString& key, const QString& question) {
            if (MessageBox::show(question, QMessageBox::Question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 Application::title()) == QMessageBox::Yes)
                m_queue->restartFinished(key);
        },
        Qt::QueuedConnection);
    connect(m_window.get(), &MainWindow::exitRequested, this, &Startup::exitRequested);

    m_update = std::make_unique<UpdateOffer>(m_window.get());
    connect(m_update.get(), &UpdateOffer::exitRequested, this, &Startup::exitRequested);
    connect(m_window->optionsWindow(), &OptionsWindow::checkForUpdateRequested, this,
            [this] { m_update->checkOnRequest(m_options->current().updateAddress()); });
}

void Startup::applyOptions(const Options::KeySet& keys) {
    const Options& options = m_options->current();
    if (keys.contains(Options::EnableMonitor)) {
        m_analysis->setSites();
        m_analysis->setFileTypes(m_monitoredFileTypes, options.enableMonitor());
    }
    // The entry is the user's to remove or edit too: it is written only when its option changes.
    if (keys.contains(Options::StartAtLogin))
        SystemIntegration::setAutoStart(options.flag(Options::StartAtLogin));
    if (keys.contains(Options::SpeedLimit) || keys.contains(Options::SpeedLimitOn)) {
        SpeedLimit::global().setRate(options.speedLimitBytes());
        SpeedLimit::global().setEnabled(options.speedLimitOn());
    }
}

void Startup::showQueueMessage(const QString& text) {
    MessageBox::show(text, QMessageBox::Critical, QMessageBox::Ok, Application::title());
}
