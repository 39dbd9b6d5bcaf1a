/*
 * Owns the parts of a queue test and the order they are made and ended in. setUpQueue() builds a
 * fresh environment, download folder and local server. loadOptions() writes and loads a setting.
 * makeQueue() builds a queue over those options, so it needs them loaded first. endQueue() and
 * tearDownQueue() end the queue before the options and the server it uses.
 */
#include "support/QueueFixture.h"

#include "jobs/JobTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QueueFixture::QueueFixture() = default;

QueueFixture::~QueueFixture() {
    tearDownQueue();
}

bool QueueFixture::setUpQueue() {
    env = std::make_unique<TestEnvironment>();
    // false installs without Core.dll; the delivered setting.ini is still written.
    env->installApplication(false);
    env->useInProcess();
    folder = env->root() + QStringLiteral("/downloads/");
    if (!QDir().mkpath(folder))
        return false;
    server = std::make_unique<TestHttpServer>();
    return server->listen();
}

void QueueFixture::tearDownQueue() {
    // The queue and model hold references to *options, so they end first.
    endQueue();
    options.reset();
    server.reset();
}

bool QueueFixture::loadOptions(const OptionsBuilder& setting) {
    if (!setting.write(env->settingPath()))
        return false;
    options = std::make_unique<OptionsStore>(env->settingPath());
    // Only LoadResult::Loaded counts as success.
    return options->load() == OptionsStore::LoadResult::Loaded;
}

void QueueFixture::makeQueue(const QString& list, bool withModel) {
    // Dereferences options, so loadOptions() must have succeeded first.
    queue = std::make_unique<JobQueue>(*options, list);
    if (withModel)
        model = std::make_unique<JobListModel>(*queue);
}

void QueueFixture::endQueue() {
    model.reset();
    queue.reset();
    // Runs the deletions the ended queue scheduled with deleteLater, so none outlive the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

JobQueue::DownloadRequest QueueFixture::request(const QString& path, qint64 size) const {
    JobQueue::DownloadRequest r;
    r.address = server->url(path);
    r.folder = folder;
    // For "/a/b.tar.gz" the base name is "b.tar" and the extension "gz".
    r.baseName = QFileInfo(path).completeBaseName();
    r.extension = QFileInfo(path).suffix();
    r.format = JobTexts::noConversionCaption(r.extension);
    r.size = size;
    return r;
}

QByteArray QueueFixture::fileBytes(const QString& path) {
    QFile f(path);
    // The marker makes a missing file show up in a byte comparison instead of matching an empty
    // file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
