#pragma once

#include "settings/Options.h"

#include <QObject>
#include <QString>

#include <memory>

class ContentTypeTables;
class JobQueue;
class MediaOffers;
class OptionsStore;
class OwnAddresses;
class PlaylistDetection;
class RequestAnalysis;
class RtmpDetection;
class SocketTable;
class TrafficMonitor;

// The application without its windows: hears the browsers' traffic, finds the media in it, turns
// the candidates into offers and runs the job list, with the tables and memories these share.
// Everything here is built once, complete, and handed to whoever needs it; nothing is
// process-wide. app/ builds one at start-up; tests and benchmarks build their own over a folder
// of their choosing.
class Session : public QObject {
    Q_OBJECT
public:
    struct Setup {
        // The application folder, ending in "/": the job list and the helper programs live
        // there.
        QString folder;
        // The job list is kept in the folder's "jobs" file; without, the list lives in memory.
        bool keepList = true;
        // The capture source (the hook library and the receiver's socket) is built; without,
        // texts reach the analysis only as the owner hands them in.
        bool capture = true;
    };

    // The monitored types when the options name none.
    static const QString DefaultMonitoredFileTypes;

    Session(const Setup& setup, OptionsStore& options, QObject* parent = nullptr);
    ~Session() override;

    QString folder() const { return m_folder; }
    // Monitored extensions for this run, ";"-separated, each with its dot: fixed when built.
    QString monitoredFileTypes() const { return m_monitoredFileTypes; }

    OptionsStore& options() const { return m_options; }
    const ContentTypeTables& contentTypes() const { return *m_tables; }
    SocketTable& sockets() const { return *m_sockets; }
    OwnAddresses& ownAddresses() const { return *m_ownAddresses; }
    RtmpDetection& rtmp() const { return *m_rtmp; }
    PlaylistDetection& playlists() const { return *m_playlists; }
    RequestAnalysis& analysis() const { return *m_analysis; }
    MediaOffers& offers() const { return *m_offers; }
    JobQueue& queue() const { return *m_queue; }
    // Null when built without the capture source.
    TrafficMonitor* capture() const { return m_capture.get(); }

private slots:
    // The analysis and the speed limit follow the options.
    void applyOptions(const Options::KeySet& keys);

private:
    void followJob(const QString& key);

    const QString m_folder;
    QString m_monitoredFileTypes;
    OptionsStore& m_options;
    // Declared in the order of building: whatever holds a reference goes first.
    std::unique_ptr<const ContentTypeTables> m_tables;
    std::unique_ptr<SocketTable> m_sockets;
    std::unique_ptr<OwnAddresses> m_ownAddresses;
    std::unique_ptr<RtmpDetection> m_rtmp;
    std::unique_ptr<PlaylistDetection> m_playlists;
    std::unique_ptr<RequestAnalysis> m_analysis;
    std::unique_ptr<MediaOffers> m_offers;
    std::unique_ptr<JobQueue> m_queue;
    std::unique_ptr<TrafficMonitor> m_capture;
};
