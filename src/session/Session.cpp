/*
 * Builds the application's components once and wires them together: the request analysis reports
 * candidates to the media offers and asks the RTMP detection, the job queue's changes keep the
 * own-address memory current, and with capture on the traffic monitor's texts flow into the
 * analysis. Options are applied once at construction with every key, then again for each change
 * the store reports. Components are owned through unique pointers; the options store is only
 * referenced and must outlive the session.
 */
#include "session/Session.h"

#include "download/SpeedLimit.h"
#include "jobs/JobQueue.h"
#include "monitor/ContentTypeTables.h"
#include "monitor/MediaOffers.h"
#include "monitor/OwnAddresses.h"
#include "monitor/PlaylistDetection.h"
#include "monitor/RequestAnalysis.h"
#include "monitor/RtmpDetection.h"
#include "monitor/SocketTable.h"
#include "monitor/TrafficMonitor.h"
#include "settings/OptionsStore.h"

// Used when the options name no types; each extension has its dot and a closing ";".
const QString Session::DefaultMonitoredFileTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;"
    ".wav;");

namespace {

// Ensures the trailing "/" that names are joined to: "/data" becomes "/data/", so the job list
// lands at /data/jobs.
QString withSlash(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

} // namespace

// Members are built in declaration order, not the order written here, so each component gets
// references only to ones already made; with keepList off the queue gets an empty path.
Session::Session(const Setup& setup, OptionsStore& options, QObject* parent)
    : QObject(parent), m_folder(withSlash(setup.folder)), m_options(options),
      m_tables(std::make_unique<ContentTypeTables>()), m_sockets(std::make_unique<SocketTable>()),
      m_ownAddresses(std::make_unique<OwnAddresses>()), m_rtmp(std::make_unique<RtmpDetection>()),
      m_playlists(std::make_unique<PlaylistDetection>(*m_ownAddresses)),
      m_analysis(std::make_unique<RequestAnalysis>(*m_sockets, *m_tables, *m_playlists)),
      m_offers(std::make_unique<MediaOffers>(options, *m_sockets, *m_tables, *m_ownAddresses,
                                             *m_playlists)),
      m_queue(std::make_unique<JobQueue>(options, setup.keepList ? m_folder + QStringLiteral("jobs")
                                                                 : QString())) {
    const QString types = options.current().fileTypes();
    // The types are read once; later option changes do not reach m_monitoredFileTypes.
    m_monitoredFileTypes = types.isEmpty() ? DefaultMonitoredFileTypes : types;

    MediaOffers* offers = m_offers.get();
    RtmpDetection* rtmp = m_rtmp.get();
    // The callbacks capture the component pointers rather than this.
    m_analysis->onCandidate = [offers](const QString& url, const QString& playPath,
                                       const RequestAnalysis::RequestHeaders& headers) {
        offers->candidate(url, playPath, headers);
    };
    m_analysis->detectRtmp = [rtmp](const QString& text, QString& url, QString& playPath) {
        return rtmp->detect(text, url, playPath);
    };

    // The capture sees the application's own downloads too: their addresses are no offers.
    connect(m_queue.get(), &JobQueue::jobAdded, this, &Session::followJob);
    connect(m_queue.get(), &JobQueue::jobUpdated, this,
            [this](const QString& key, Job::Changes what) {
                // Only a state change can change whether the job holds its address.
                if (what.testFlag(Job::Change::State))
                    followJob(key);
            });
    // A removed job is no longer found, so followJob releases its hold.
    connect(m_queue.get(), &JobQueue::jobRemoved, this, &Session::followJob);

    // Without capture no monitor exists and capture() stays null; the connections use this as
    // context, so they end with the session.
    if (setup.capture) {
        m_capture = std::make_unique<TrafficMonitor>(m_folder);
        RequestAnalysis* analysis = m_analysis.get();
        connect(m_capture.get(), &TrafficMonitor::headerTextReceived, this,
                [analysis](const QString& text) { analysis->analyseHeaderText(text); });
        connect(m_capture.get(), &TrafficMonitor::contentTypeReceived, this,
                [analysis](const QString& text) { analysis->analyseContentType(text); });
    }

    connect(&m_options, &OptionsStore::changed, this, &Session::applyOptions);
    // All keys at once bring the analysis and the speed limit to the options' present values.
    applyOptions(Options::allKeys());
}

// Members go in reverse: the capture stops feeding the analysis first, the queue's runs end
// before the memories they report to.
Session::~Session() = default;

void Session::followJob(const QString& key) {
    const Job* job = m_queue->find(key);
    // One holder name per job key, so hold and release pair up for the same job.
    const QString holder = QStringLiteral("job ") + key;
    // Only an active download holds its address; any other state, or a job no longer in the queue,
    // releases it.
    if (job && job->isDownload() && job->isActive())
        m_ownAddresses->hold(holder, job->address);
    else
        m_ownAddresses->release(holder, true);
}

void Session::applyOptions(const Options::KeySet& keys) {
    const Options& options = m_options.current();
    // Only listed keys act: a change of SpeedLimit alone leaves the analysis untouched.
    if (keys.contains(Options::EnableMonitor)) {
        m_analysis->setSites();
        m_analysis->setFileTypes(m_monitoredFileTypes, options.enableMonitor());
    }
    if (keys.contains(Options::SpeedLimit) || keys.contains(Options::SpeedLimitOn)) {
        // Both values are set whenever either key changed.
        SpeedLimit::global().setRate(options.speedLimitBytes());
        SpeedLimit::global().setEnabled(options.speedLimitOn());
    }
}
