#pragma once

#include "settings/Options.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class InstanceChannel;
class JobQueue;
class MainWindow;
class MediaOffers;
class OptionsStore;
class RequestAnalysis;
class TrafficMonitor;
class UpdateOffer;

// The start-up road: checks the application folder, loads the options, makes sure this is the
// only instance, builds the core (queue, capture, analysis, offers) and the main window, wires
// them together and loads the window.
class Startup : public QObject {
    Q_OBJECT
public:
    explicit Startup(QObject* parent = nullptr);
    ~Startup() override;

    // The monitored types when the options name none.
    static const QString DefaultMonitoredFileTypes;

    // Returns the exit code when the process must end at once, or -1 when the event loop
    // should run (a second start too: it ends through exitRequested once the running instance
    // has been asked to show itself; window() stays null then).
    int run();
    // Addresses from the command line: handed to the running instance, or offered by this one
    // once its window has loaded.
    void setAddresses(const QStringList& addresses) { m_addresses = addresses; }

    // Monitored extensions for this run, ";"-separated, each with its dot: fixed at start-up.
    QString monitoredFileTypes() const { return m_monitoredFileTypes; }

    // The core objects and the window, once run() has built them.
    OptionsStore* options() const { return m_options.get(); }
    JobQueue* queue() const { return m_queue.get(); }
    TrafficMonitor* capture() const { return m_capture.get(); }
    RequestAnalysis* analysis() const { return m_analysis.get(); }
    MediaOffers* offers() const { return m_offers.get(); }
    MainWindow* window() const { return m_window.get(); }
    UpdateOffer* updateOffer() const { return m_update.get(); }

signals:
    // The window has unloaded: the process ends with code.
    void exitRequested(int code);

private slots:
    // The options under keys changed: the analysis, the login autostart and the global speed
    // limit each follow their own.
    void applyOptions(const Options::KeySet& keys);
    void showQueueMessage(const QString& text);

private:
    void buildCore();

    QString m_monitoredFileTypes;
    QStringList m_addresses;
    // Declared in the order of building; destroyed window first.
    std::unique_ptr<OptionsStore> m_options;
    std::unique_ptr<JobQueue> m_queue;
    std::unique_ptr<TrafficMonitor> m_capture;
    std::unique_ptr<RequestAnalysis> m_analysis;
    std::unique_ptr<MediaOffers> m_offers;
    std::unique_ptr<MainWindow> m_window;
    InstanceChannel* m_channel = nullptr;
    std::unique_ptr<UpdateOffer> m_update;
};
