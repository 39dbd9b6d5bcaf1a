#pragma once

#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "settings/OptionsStore.h"
#include "support/OptionsBuilder.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QByteArray>
#include <QString>

#include <memory>

// What a queue test stands on: a private application folder (the program installed without
// the capture library, used in process), a download folder, a local HTTP server, the options
// loaded from a setting.ini the test builds, and the queue with, where asked, its list model.
// A test class derives from it after QObject, calls setUpQueue() from init() and
// tearDownQueue() from cleanup().
class QueueFixture {
protected:
    QueueFixture();
    ~QueueFixture();

    // A new environment, download folder and listening server; false when one is missing.
    [[nodiscard]] bool setUpQueue();
    // Ends the queue, then the options and the server; the environment stays for inspection
    // until the next setUpQueue().
    void tearDownQueue();

    // The job list beside setting.ini.
    QString listPath() const { return env->appFolder() + QStringLiteral("jobs"); }
    // Writes setting and loads it; false when the store did not read the file.
    [[nodiscard]] bool loadOptions(const OptionsBuilder& setting = OptionsBuilder());
    // A queue over the loaded options keeping its list at list (none when empty), with a list
    // model over it when withModel.
    void makeQueue(const QString& list, bool withModel);
    // Ends the queue (and its model) and whatever it left to be deleted later.
    void endQueue();

    // A plain download of path on the server into folder, named as the path's file.
    JobQueue::DownloadRequest request(const QString& path, qint64 size = -1) const;
    const Job& job(const QString& key) const { return *queue->find(key); }
    // A file's bytes, "<missing>" when it cannot be read.
    static QByteArray fileBytes(const QString& path);

    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<OptionsStore> options;
    std::unique_ptr<JobQueue> queue;
    std::unique_ptr<JobListModel> model;
    // The download folder; ends in "/".
    QString folder;
};
