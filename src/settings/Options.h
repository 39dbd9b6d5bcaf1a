#pragma once

#include <QSet>
#include <QString>
#include <QVariant>

#include <array>

// Every option of setting.ini as plain data. The options window edits a copy and hands it back
// to the store; everything else reads the store's current value.
class Options {
public:
    enum Key {
        EnableMonitor,    // [General] Enable video monitor engine, 0/1
        StartAtLogin,     // [General] Start on system statup, 0/1
        MinimiseToTray,   // [General] Minimise to system tray, 0/1
        CloseToTray,      // [General] Close to system tray, 0/1
        UpdateInterval,   // [General] Check for update automatically, 0..4 (Never .. 3Month)
        AdFilter,         // [Monitor] Enable Advertising Filter, 0/1
        MinimumSeconds,   // [Monitor] FileSize, 1..200
        FileTypes,        // [Monitor] Monitor file types, text
        DownloadFolder,   // [Download] Default location, text (placeholders expanded)
        FileExistsAction, // [Download] If the file already exists, 0 Rename / 1 Overwrite
        DeleteOriginal,   // [Download] Delete the original file after conversion, 0/1
        MaxJobs,          // [Download] Max simultaneous jobs, 1..20
        DownloadNow,      // [Download] Download immediately, 0/1 (the new-download dialog's tick)
        Connections,      // [Download] Connections per download, 1..16
        NotifyJobEnd,     // [General] Notify when a job ends, 0/1
        UpdateAddress,    // [Update] Version file address, text (https only; empty: no check)
        WatchClipboard,   // [General] Watch the clipboard for addresses, 0/1
        SpeedLimit,       // [Download] Limit download speed to, KiB/s 0..1048576 (0: no limit)
        RetryFailed,      // [Download] Retry failed downloads, 0/1
        ResumeAtStart,    // [Download] Resume unfinished downloads at start, 0/1
        SpeedLimitOn,     // [Download] Speed limit on, 0/1 (the switch of the tray and the window)
        KeyCount
    };
    enum class Type { Flag, Number, Text };
    // How a stored text is read.
    enum class Reading {
        // Flag, Number: a whole number in [min, max]; anything else gives the reset value.
        InRange,
        // Flag: blank gives the reset value, other text that is no number gives false, a
        // number gives whether it differs from 0.
        NonZero,
        // Text: as stored.
        Verbatim,
        // Text: blanks around it removed, blank gives the reset value, placeholders expanded;
        // stored with the application folder as "<app>/".
        Folder,
    };

    // One row of the key table: where the option lives in setting.ini, what it holds, and the
    // value that "Restore default settings" and a damaged stored value give.
    struct KeyInfo {
        Key key;
        QString section;
        QString name;
        Type type;
        int min;
        int max;
        QString reset;
        Reading reading = Reading::InRange;
        // Shown by the options window (and restored by its page's reset button); the others
        // belong to another window.
        bool inOptionsWindow = true;
    };
    static const std::array<KeyInfo, KeyCount>& keys();
    static const KeyInfo& keyInfo(Key key);

    // The value a key holds after a reset, placeholders expanded.
    static QVariant resetValue(Key key);
    // The value a stored text gives, read as the key's Reading says. appFolder: the
    // application folder (ending in "/") that "<app>/" stands for.
    static QVariant fromStored(Key key, const QString& stored, const QString& appFolder = {});
    // The text to store for a value; the application folder becomes "<app>/".
    static QString toStored(Key key, const QVariant& value, const QString& appFolder = {});

    // "<app>/" becomes appFolder, "<HomeDrive>/" the home folder and "/". Without an
    // application folder "<app>/" stays as it is.
    static QString expandPlaceholders(const QString& text, const QString& appFolder);
    // The application folder becomes "<app>/" again.
    static QString withAppPlaceholder(const QString& text, const QString& appFolder);

    // Reset values everywhere.
    Options();

    // Restores the reset value of one key, or of every options-window key in a section
    // (the window's "Restore default settings" of that page).
    void reset(Key key) { m_values[key] = resetValue(key); }
    void resetSection(const QString& section);

    bool flag(Key key) const { return m_values[key].toBool(); }
    int number(Key key) const { return m_values[key].toInt(); }
    QString text(Key key) const { return m_values[key].toString(); }
    QVariant value(Key key) const { return m_values[key]; }
    // The value is held as the key's type: bool, int or QString.
    void set(Key key, const QVariant& value);

    bool enableMonitor() const { return flag(EnableMonitor); }
    bool startAtLogin() const { return flag(StartAtLogin); }
    bool minimiseToTray() const { return flag(MinimiseToTray); }
    bool closeToTray() const { return flag(CloseToTray); }
    // 0 Never, 1 every week, 2 every two weeks, 3 every month, 4 every three months.
    int updateInterval() const { return number(UpdateInterval); }
    bool adFilter() const { return flag(AdFilter); }
    int minimumSeconds() const { return number(MinimumSeconds); }
    QString fileTypes() const { return text(FileTypes); }
    // Always ends in "/".
    QString downloadFolder() const;
    bool overwriteExisting() const { return number(FileExistsAction) == 1; }
    bool deleteOriginal() const { return flag(DeleteOriginal); }
    int maxJobs() const { return number(MaxJobs); }
    bool downloadNow() const { return flag(DownloadNow); }
    int connections() const { return number(Connections); }
    bool notifyJobEnd() const { return flag(NotifyJobEnd); }
    QString updateAddress() const { return text(UpdateAddress); }
    // Bytes per second all downloads together may take; 0: no limit.
    qint64 speedLimitBytes() const { return qint64(number(SpeedLimit)) * 1024; }
    bool retryFailed() const { return flag(RetryFailed); }
    bool resumeAtStart() const { return flag(ResumeAtStart); }
    // The switch that turns the global limit on and off.
    bool speedLimitOn() const { return flag(SpeedLimitOn); }

    bool operator==(const Options& other) const { return m_values == other.m_values; }

    // A set of keys: the ones a change touched.
    using KeySet = QSet<Key>;
    // The keys whose values differ between these options and other.
    KeySet differences(const Options& other) const;
    // Every key: what applying the options for the first time touches.
    static KeySet allKeys();

private:
    std::array<QVariant, KeyCount> m_values;
};
