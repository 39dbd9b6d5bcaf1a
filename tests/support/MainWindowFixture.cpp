/*
 * Starts the whole application for UI tests and takes it down again. The constructor makes message
 * boxes answer themselves and points the in-process application at a private TestEnvironment.
 * start() writes setting.ini and runs a new Startup, and every accessor reaches the window, queue,
 * options or offers through that Startup, giving nullptr while none exists. restart() and the
 * destructor share one teardown order: drop the Startup, release the single-instance hold, then
 * run pending deferred deletions.
 */
#include "support/MainWindowFixture.h"

#include "jobs/JobQueue.h"
#include "monitor/MediaOffers.h"
#include "platform/SingleInstance.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "support/MessageAnswers.h"
#include "support/OptionsBuilder.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QTimer>

MainWindowFixture::MainWindowFixture() : m_env(std::make_unique<TestEnvironment>()) {
    MessageAnswers::setAutomatic(true);
    // The record of shown messages is process-wide, so it is emptied here; otherwise messages from
    // an earlier test would appear in this test's record.
    MessageAnswers::clearShown();
    m_env->installApplication();
    m_env->useInProcess();
}

MainWindowFixture::~MainWindowFixture() {
    // The Startup goes first, so the deferred-delete flush below also removes objects that its
    // destruction scheduled with deleteLater.
    m_startup.reset();
    SingleInstance::release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QByteArray MainWindowFixture::setting(int maxJobs, const QByteArray& downloadNow) {
    return OptionsBuilder()
        .set(Options::MaxJobs, maxJobs)
        .set(Options::DownloadNow, downloadNow.toInt() != 0)
        .content();
}

QByteArray MainWindowFixture::withLocation(const QByteArray& location) {
    // The base is setting() with its defaults: 3 jobs and download now on.
    return OptionsBuilder(setting())
        .set(Options::DownloadFolder, QString::fromUtf8(location))
        .content();
}

int MainWindowFixture::start(const QByteArray& ini, bool keepCapture) {
    m_env->writeSetting(ini);
    m_startup = std::make_unique<Startup>(m_env->appFolder());
    // The Startup is the context object, so the connection ends when restart() or the destructor
    // drops it, and codes from an earlier run stay in exitCodes.
    QObject::connect(m_startup.get(), &Startup::exitRequested, m_startup.get(),
                     [this](int code) { exitCodes << code; });
    const int code = m_startup->run();
    // The timer is stopped only when run() returned -1 and a window was built; any other code
    // leaves everything as run() left it.
    if (code == -1 && !keepCapture && m_startup->window()) {
        if (auto* timer = m_startup->window()->findChild<QTimer*>(QStringLiteral("tmrStart")))
            timer->stop();
    }
    return code;
}

int MainWindowFixture::restart() {
    // The file is read before the old application ends, so the new start gets whatever the first
    // run wrote back into setting.ini.
    const QByteArray ini = m_env->readSetting();
    m_startup.reset();
    SingleInstance::release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return start(ini);
}

MainWindow* MainWindowFixture::window() const {
    return m_startup ? m_startup->window() : nullptr;
}

JobQueue* MainWindowFixture::queue() const {
    // Both the queue and the offers need a Startup and also a session; either one missing gives
    // nullptr.
    return m_startup && m_startup->session() ? &m_startup->session()->queue() : nullptr;
}

OptionsStore* MainWindowFixture::options() const {
    return m_startup ? m_startup->options() : nullptr;
}

MediaOffers* MainWindowFixture::offers() const {
    return m_startup && m_startup->session() ? &m_startup->session()->offers() : nullptr;
}

QObject* MainWindowFixture::findChildObject(const QString& name) const {
    MainWindow* w = window();
    return w ? w->findChild<QObject*>(name) : nullptr;
}
