#pragma once

#include "app/Startup.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class JobQueue;
class MainWindow;
class MediaOffers;
class OptionsStore;

// The application as start-up builds it, in a private environment laid out like the
// application folder: the fixture the window, dialog and capture tests start from. Messages are
// answered automatically and the exit is recorded instead of ending the test.
class MainWindowFixture {
public:
    MainWindowFixture();
    ~MainWindowFixture();

    // The delivered setting.ini with a few values replaced.
    static QByteArray setting(int maxJobs = 3, const QByteArray& downloadNow = "1");
    static QByteArray withLocation(const QByteArray& location);

    // Writes ini and runs start-up; the capture start timer is left as it is when keepCapture,
    // else stopped (tests feed the texts themselves). Returns what start-up returned.
    int start(const QByteArray& ini = setting(), bool keepCapture = false);

    // Ends the application and starts it again on the same folders and setting.ini.
    int restart();

    TestEnvironment& env() { return *m_env; }
    Startup& startup() { return *m_startup; }
    MainWindow* window() const;
    JobQueue* queue() const;
    OptionsStore* options() const;
    MediaOffers* offers() const;
    // A named child of the main window (a control, a menu entry), or nullptr.
    template <typename T> T* child(const QString& name) const;
    QObject* findChildObject(const QString& name) const;

    // Exit codes the window asked for.
    QList<int> exitCodes;

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<Startup> m_startup;
};

template <typename T> T* MainWindowFixture::child(const QString& name) const {
    return qobject_cast<T*>(findChildObject(name));
}
