#pragma once

#include "settings/IniFile.h"
#include "settings/Options.h"

#include <QObject>
#include <QString>

// The running application's options: loaded from setting.ini through the INI class, applied
// (saved, then announced with the keys whose values changed) as a whole, read by everyone
// through current().
class OptionsStore : public QObject {
    Q_OBJECT
public:
    enum class LoadResult { Loaded, FileMissing };

    // iniPath: the options file, normally the application folder's setting.ini.
    explicit OptionsStore(const QString& iniPath, QObject* parent = nullptr);

    QString path() const { return m_path; }
    // The folder of the options file, ending in "/": the application folder "<app>/" names.
    QString folder() const;

    // Reads every key; a damaged or absent value gives its reset value. Counts the start day
    // (RunDay, RunDays). A missing file leaves the reset values and says so.
    LoadResult load();
    const Options& current() const { return m_current; }

    // Saves every key of the window's options, then makes them current and emits changed() for
    // the keys whose values differ. False (nothing current changes) when setting.ini cannot be
    // written; error() says why.
    bool apply(const Options& options);
    // Changes one value for this run only, without saving (the tray's monitor switch), and
    // emits changed() when the current value changes.
    void setLive(Options::Key key, const QVariant& value);
    // Saves one key at once (the new-download dialog's "Download immediately"); emits
    // changed() when the current value changes.
    bool saveOne(Options::Key key, const QVariant& value);
    QString error() const { return m_error; }

    // Days on which the application has started, counted at load.
    long runDays() const { return m_runDays; }
    // The automatic update check is due today.
    bool needCheckUpdate() const;

signals:
    // The current options changed; keys are those whose values differ from before (never
    // empty).
    void changed(const Options::KeySet& keys);

private:
    void countStartDay();
    void setCurrent(const Options& options);

    QString m_path;
    IniFile m_ini;
    Options m_current;
    QString m_error;
    long m_runDays = 0;
};
