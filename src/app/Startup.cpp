/*
 * Drives the start of the application. It checks the folder for Core.dll, loads the options and
 * refuses to run without a runtime folder. It then either hands the command-line addresses to an
 * instance already running, or builds the Session, the main window and the update offer. Each
 * fatal problem is shown in a message box before run() returns a code of zero or more. Later
 * events from the options, the queue, the window and the update offer come back through the slots
 * and exitRequested.
 */
#include "app/Startup.h"

#include "app/UpdateOffer.h"
#include "jobs/JobQueue.h"
#include "platform/Application.h"
#include "platform/InstanceChannel.h"
#include "platform/SingleInstance.h"
#include "platform/SystemIntegration.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/OptionsWindow.h"

#include <QFileInfo>

// A trailing '/' is added when it is missing, so "/opt/app" becomes "/opt/app/" and each file name
// below can be appended directly.
Startup::Startup(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder.endsWith(u'/') ? folder : folder + u'/') {}

Startup::~Startup() = default;

int Startup::run() {
    const QString& folder = m_folder;
    // Exit code 1 ends the process before any options or windows exist.
    if (!QFileInfo(folder + QStringLiteral("Core.dll")).isFile()) {
        MessageBox::show(QStringLiteral("Missed requisite file!"), QMessageBox::Critical,
                         QMessageBox::Ok, Application::title());
        return 1;
    }
    m_options = std::make_unique<OptionsStore>(folder + QStringLiteral("setting.ini"));
    // A missing setting file is only reported, and the start goes on with whatever load() left in
    // the store.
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
        // Parented to this object so it lives until the running instance has answered. The -1
        // below keeps the event loop going until finished() becomes exitRequested(0).
        auto* channel = new InstanceChannel(this);
        connect(channel, &InstanceChannel::finished, this, [this] { emit exitRequested(0); });
        channel->askRunningInstance(m_addresses);
        return -1;
    }
    buildCore();
    // The window's load() returns zero or more when the process must end, and a negative value
    // when the start goes on.
    const int code = m_window->load();
    if (code >= 0)
        return code;
    // All keys at once, so the login autostart is set from the loaded options on every full start.
    applyOptions(Options::allKeys());
    // Both connections are made before listen(), so an activation or address from a later start
    // cannot arrive unhandled.
    m_channel = new InstanceChannel(this);
    connect(m_channel, &InstanceChannel::activationRequested, m_window.get(),
            &MainWindow::bringToFront);
    connect(m_channel, &InstanceChannel::addressReceived, m_window.get(),
            &MainWindow::newDownloadFor);
    m_channel->listen();
    // The addresses from this start's command line are offered only once the window has loaded and
    // the channel is listening.
    for (const QString& address : std::as_const(m_addresses))
        m_window->newDownloadFor(address);
    if (m_options->needCheckUpdate())
        m_update->checkAtStart(m_options->current().updateAddress());
    return -1;
}

void Startup::buildCore() {
    m_session = std::make_unique<Session>(Session::Setup{m_folder}, *m_options);
    JobQueue& queue = m_session->queue();
    m_window =
        std::make_unique<MainWindow>(*m_options, queue, m_session->offers(), *m_session->capture());

    // Later option changes reach applyOptions with only the keys that changed.
    connect(m_options.get(), &OptionsStore::changed, this, &Startup::applyOptions);
    connect(&queue, &JobQueue::message, this, &Startup::showQueueMessage);
    connect(&queue, &JobQueue::listNotSaved, this, [](const QString& text) {
        MessageBox::show(text, QMessageBox::Warning, QMessageBox::Ok, Application::title());
    });
    // Queued: the question is asked once the command that led to it has returned.
    connect(
        &queue, &JobQueue::restartAsked, this,
        [&queue](const QString& key, const QString& question) {
            if (MessageBox::show(question, QMessageBox::Question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 Application::title()) == QMessageBox::Yes)
                queue.restartFinished(key);
        },
        Qt::QueuedConnection);
    connect(m_window.get(), &MainWindow::exitRequested, this, &Startup::exitRequested);

    // The window is passed in so the offer can bring it back when the user leaves the wizard or is
    // told there is no new version.
    m_update = std::make_unique<UpdateOffer>(m_folder, m_window.get());
    connect(m_update.get(), &UpdateOffer::exitRequested, this, &Startup::exitRequested);
    connect(m_window->optionsWindow(), &OptionsWindow::checkForUpdateRequested, this,
            [this] { m_update->checkOnRequest(m_options->current().updateAddress()); });
}

void Startup::applyOptions(const Options::KeySet& keys) {
    // The entry is the user's to remove or edit too: it is written only when its option changes.
    if (keys.contains(Options::StartAtLogin))
        SystemIntegration::setAutoStart(m_options->current().flag(Options::StartAtLogin));
}

void Startup::showQueueMessage(const QString& text) {
    MessageBox::show(text, QMessageBox::Critical, QMessageBox::Ok, Application::title());
}
