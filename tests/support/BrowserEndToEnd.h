#pragma once

#include "support/MainWindowFixture.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class NewDownloadDialog;

// The whole road from a real browser, under Xvfb, with the extension from the application
// folder and the native host registered by "tessaly --install-browser-integration": an .mp4
// played on an HTTPS page and on a plain HTTP one opens "Creat New Download" with the page's own
// address, and the download, which the server allows only with the page's Referer and cookie,
// arrives byte for byte. A node script in tests/browser drives the browser and serves the pages;
// each browser's test says how its account is laid out and which script drives it.
class BrowserEndToEnd : public QObject {
    Q_OBJECT
public:
    struct Browser {
        // For messages.
        QString name;
        // The program, unless the environment variable names another.
        QString program;
        QString programVariable;
        // In the driver folder: the script and the node package it drives the browser with.
        QString script;
        QString package;
        // The extension's subfolder in the application folder, and how the driver's "ready"
        // report names the extension it loaded.
        QString extension;
        QString extensionPrefix;
    };

protected:
    BrowserEndToEnd(Browser browser, QString driverFolder);

    // Lays out the account the way the browser finds it, adjusting the environment of the
    // install and the browser; returns the profile folder handed to the driver, or nothing when
    // the layout failed.
    virtual QString prepareAccount(QProcessEnvironment& env) = 0;
    // Where the install must have written the manifest the browser reads.
    virtual QString expectedManifest() = 0;

    MainWindowFixture& app() { return *m_app; }
    // Runs "tessaly FLAG" in the test account; false with its output as failure when it fails.
    bool runTessaly(const QString& flag, QByteArray* output = nullptr);
    void send(const QByteArray& command);
    QJsonObject lastEvent(const QString& name) const;
    // Asks for the badge's title until it is the one given (or time runs out); returns the last.
    QString waitForBadge(const QString& title);

private slots:
    void initTestCase();
    void cleanupTestCase();
    // The extension reaches the running application through its host.
    void badgeShowsConnected();
    void pageVideoIsDownloaded_data();
    void pageVideoIsDownloaded();

private:
    void readDriver();
    QString program() const;
    QPointer<NewDownloadDialog> dialogFor(const QString& address) const;
    int jobFor(const QString& address) const;
    QString seen() const;

    Browser m_browser;
    QString m_driverFolder;
    std::unique_ptr<MainWindowFixture> m_app;
    QProcessEnvironment m_env;
    QProcess m_driver;
    QByteArray m_driverOutput;
    QList<QJsonObject> m_events;
    QStringList m_received;
};
