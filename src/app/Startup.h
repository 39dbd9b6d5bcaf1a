#pragma once

#include "settings/Options.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class InstanceChannel;
class MainWindow;
class OptionsStore;
class Session;
class UpdateOffer;

// The start-up road: checks the application folder, loads the options, makes sure this is the
// only instance, builds the core (the Session) and the main window over it, and loads the
// window.
class Startup : public QObject {
    Q_OBJECT
public:
    // folder: the application folder, where setting.ini, the job list and the helpers are.
    explicit Startup(const QString& folder, QObject* parent = nullptr);
    ~Startup() override;

    // Returns the exit code when the process must end at once, or -1 when the event loop
    // should run (a second start too: it ends through exitRequested once the running instance
    // has been asked to show itself; window() stays null then).
    int run();
    // Addresses from the command line: handed to the running instance, or offered by this one
    // once its window has loaded.
    void setAddresses(const QStringList& addresses) { m_addresses = addresses; }

    // The core and the window, once run() has built them.
    OptionsStore* options() const { return m_options.get(); }
    Session* session() const { return m_session.get(); }
    MainWindow* window() const { return m_window.get(); }
    UpdateOffer* updateOffer() const { return m_update.get(); }

signals:
    // The window has unloaded: the process ends with code.
    void exitRequested(int code);

private slots:
    // The options under keys changed: the login autostart follows its own only.
    void applyOptions(const Options::KeySet& keys);
    void showQueueMessage(const QString& text);

private:
    void buildCore();

    const QString m_folder;
    QStringList m_addresses;
    // Declared in the order of building; destroyed window first.
    std::unique_ptr<OptionsStore> m_options;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<MainWindow> m_window;
    InstanceChannel* m_channel = nullptr;
    std::unique_ptr<UpdateOffer> m_update;
};
