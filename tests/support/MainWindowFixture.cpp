#include "support/MainWindowFixture.h"

#include "jobs/JobQueue.h"
#include "monitor/MediaOffers.h"
#include "platform/SingleInstance.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QTimer>

MainWindowFixture::MainWindowFixture() : m_env(std::make_unique<TestEnvironment>()) {
    MessageBox::setAutomatic(true);
    MessageBox::clearShown();
    m_env->installApplication();
    m_env->useInProcess();
}

MainWindowFixture::~MainWindowFixture() {
    m_startup.reset();
    SingleInstance::release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QByteArray MainWindowFixture::setting(int maxJobs, const QByteArray& downloadNow) {
    QByteArray ini = TestEnvironment::deliveredSetting();
    ini.replace("Max simultaneous jobs=3", "Max simultaneous jobs=" + QByteArray::number(maxJobs));
    ini.replace("Download immediately=0", "Download immediately=" + downloadNow);
    return ini;
}

QByteArray MainWindowFixture::withLocation(const QByteArray& location) {
    return setting().replace("Default location=<HomeDrive>/Downloads/",
                             "Default location=" + location);
}

int MainWindowFixture::start(const QByteArray& ini, bool keepCapture) {
    m_env->writeSetting(ini);
    m_startup = std::make_unique<Startup>(m_env->appFolder());
    QObject::connect(m_startup.get(), &Startup::exitRequested, m_startup.get(),
                     [this](int code) { exitCodes << code; });
    const int code = m_startup->run();
    if (code == -1 && !keepCapture && m_startup->window()) {
        if (auto* timer = m_startup->window()->findChild<QTimer*>(QStringLiteral("tmrStart")))
            timer->stop();
    }
    return code;
}

int MainWindowFixture::restart() {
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
