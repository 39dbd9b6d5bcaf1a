/*
 * Describes every option by a table row (section, name, type, range, reset text, reading) and
 * converts between stored texts and typed values. fromStored and toStored pick their conversion
 * from the row's Reading and Type, and Folder rows swap the application and home folders with
 * placeholders. An Options object holds one QVariant per key, each converted by set() to its key's
 * type, and differences() compares them key by key. OptionsStore uses these conversions to load,
 * save and announce changes.
 */
#include "settings/Options.h"

#include "settings/OptionValues.h"

#include <QDir>

namespace {

const QString kAppPlaceholder = QStringLiteral("<app>/");
const QString kHomePlaceholder = QStringLiteral("<HomeDrive>/");

// Converts a value to the key's type as bool, int or QString; Text keys fall through to the string
// conversion.
QVariant typed(Options::Type type, const QVariant& value) {
    switch (type) {
    case Options::Type::Flag:
        return value.toBool();
    case Options::Type::Number:
        return value.toInt();
    case Options::Type::Text:
        break;
    }
    return value.toString();
}

} // namespace

// The table is built once, on the first call; its rows must stay in Key order because keyInfo()
// indexes it by key, so a new key needs its row at the same position.
const std::array<Options::KeyInfo, Options::KeyCount>& Options::keys() {
    using enum Type;
    const QString general = QStringLiteral("General");
    const QString monitor = QStringLiteral("Monitor");
    const QString download = QStringLiteral("Download");
    // In the order of Key: keyInfo(key) indexes this table.
    static const std::array<KeyInfo, KeyCount> table{{
        {EnableMonitor, general, QStringLiteral("Enable video monitor engine"), Flag, 0, 1,
         QStringLiteral("1")},
        {StartAtLogin, general, QStringLiteral("Start on system statup"), Flag, 0, 1,
         QStringLiteral("0")},
        {MinimiseToTray, general, QStringLiteral("Minimise to system tray"), Flag, 0, 1,
         QStringLiteral("0")},
        {CloseToTray, general, QStringLiteral("Close to system tray"), Flag, 0, 1,
         QStringLiteral("0")},
        {UpdateInterval, general, QStringLiteral("Check for update automatically"), Number, 0, 4,
         QStringLiteral("3")},
        {AdFilter, monitor, QStringLiteral("Enable Advertising Filter"), Flag, 0, 1,
         QStringLiteral("1")},
        {MinimumSeconds, monitor, QStringLiteral("FileSize"), Number, 1, 200, QStringLiteral("8")},
        {FileTypes, monitor, QStringLiteral("Monitor file types"), Text, 0, 0,
         QStringLiteral(".flv;.f4v;.iflv;.h264;.on2;.fid;.fll;.flh;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;"
                        ".rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;"),
         Reading::Verbatim},
        {DownloadFolder, download, QStringLiteral("Default location"), Text, 0, 0,
         kHomePlaceholder + QStringLiteral("Downloads/"), Reading::Folder},
        {FileExistsAction, download, QStringLiteral("If the file already exists"), Number, 0, 1,
         QStringLiteral("0")},
        {DeleteOriginal, download, QStringLiteral("Delete the original file after conversion"),
         Flag, 0, 1, QStringLiteral("0")},
        {MaxJobs, download, QStringLiteral("Max simultaneous jobs"), Number, 1, 20,
         QStringLiteral("3")},
        // Without a stored choice the new-download dialog's box is ticked.
        {DownloadNow, download, QStringLiteral("Download immediately"), Flag, 0, 1,
         QStringLiteral("1"), Reading::NonZero, false},
        {Connections, download, QStringLiteral("Connections per download"), Number, 1, 16,
         QStringLiteral("4")},
        {NotifyJobEnd, general, QStringLiteral("Notify when a job ends"), Flag, 0, 1,
         QStringLiteral("1")},
        // Set at build time; never shown by the options window, so a reset keeps it.
        {UpdateAddress, QStringLiteral("Update"), QStringLiteral("Version file address"), Text, 0,
         0, QStringLiteral(TESSALY_UPDATE_ADDRESS), Reading::Verbatim, false},
        {WatchClipboard, general, QStringLiteral("Watch the clipboard for addresses"), Flag, 0, 1,
         QStringLiteral("0")},
        {SpeedLimit, download, QStringLiteral("Limit download speed to"), Number, 0, 1048576,
         QStringLiteral("0")},
        {RetryFailed, download, QStringLiteral("Retry failed downloads"), Flag, 0, 1,
         QStringLiteral("1")},
        {ResumeAtStart, download, QStringLiteral("Resume unfinished downloads at start"), Flag, 0,
         1, QStringLiteral("1")},
        // Switched from the tray and the main window, never by the options window.
        {SpeedLimitOn, download, QStringLiteral("Speed limit on"), Flag, 0, 1, QStringLiteral("1"),
         Reading::InRange, false},
    }};
    return table;
}

const Options::KeyInfo& Options::keyInfo(Key key) {
    return keys()[key];
}

// The reset text goes through the same reading as a stored one, so "<HomeDrive>/Downloads/" comes
// back with the home folder expanded, while "<app>/" would stay because no application folder is
// passed.
QVariant Options::resetValue(Key key) {
    return fromStored(key, keyInfo(key).reset);
}

QVariant Options::fromStored(Key key, const QString& stored, const QString& appFolder) {
    const KeyInfo& s = keyInfo(key);
    switch (s.reading) {
    case Reading::InRange:
        // Example: MaxJobs stored as "25" lies outside 1..20 and gives the reset value 3.
        return typed(s.type, OptionValues::wholeNumberIn(stored, s.min, s.max, s.reset.toInt()));
    case Reading::NonZero: {
        const QString text = stored.trimmed();
        if (text.isEmpty())
            return typed(s.type, s.reset.toInt());
        bool number = false;
        const int value = text.toInt(&number);
        // Example: "2" gives true, "0" false, "yes" false; blank text returned the reset value
        // above.
        return typed(s.type, number && value != 0);
    }
    case Reading::Verbatim:
        return stored;
    case Reading::Folder: {
        const QString text = stored.trimmed();
        return expandPlaceholders(text.isEmpty() ? s.reset : text, appFolder);
    }
    }
    return {};
}

QString Options::toStored(Key key, const QVariant& value, const QString& appFolder) {
    const KeyInfo& s = keyInfo(key);
    // Folder is tested before the type because Folder keys are Text and need the application
    // folder turned back into "<app>/".
    if (s.reading == Reading::Folder)
        return withAppPlaceholder(value.toString(), appFolder);
    switch (s.type) {
    case Type::Flag:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case Type::Number:
        return QString::number(value.toInt());
    case Type::Text:
        break;
    }
    return value.toString();
}

QString Options::expandPlaceholders(const QString& text, const QString& appFolder) {
    QString expanded = text;
    if (!appFolder.isEmpty())
        expanded.replace(kAppPlaceholder, appFolder);
    // Example: with home folder "/home/u", "<HomeDrive>/Downloads/" becomes "/home/u/Downloads/".
    expanded.replace(kHomePlaceholder, QDir::homePath() + u'/');
    return expanded;
}

QString Options::withAppPlaceholder(const QString& text, const QString& appFolder) {
    QString stored = text;
    // Every occurrence of the folder is replaced; the length test keeps an empty or one-character
    // folder such as "/" from replacing each slash. Example: folder "/opt/x/" turns
    // "/opt/x/Downloads/" into "<app>/Downloads/".
    if (appFolder.size() > 1)
        stored.replace(appFolder, kAppPlaceholder);
    return stored;
}

Options::Options() {
    for (const KeyInfo& s : keys())
        m_values[s.key] = resetValue(s.key);
}

void Options::resetSection(const QString& section) {
    for (const KeyInfo& s : keys()) {
        // Only keys shown by the options window are reset, so UpdateAddress, DownloadNow and
        // SpeedLimitOn keep their values; the section name matches without regard to case.
        if (s.inOptionsWindow && s.section.compare(section, Qt::CaseInsensitive) == 0)
            reset(s.key);
    }
}

void Options::set(Key key, const QVariant& value) {
    // Each held value gets the key's type whatever type the caller passed: "5" given for a Number
    // key is held as the int 5.
    m_values[key] = typed(keyInfo(key).type, value);
}

Options::KeySet Options::differences(const Options& other) const {
    KeySet keys;
    for (int key = 0; key < KeyCount; ++key) {
        if (m_values[key] != other.m_values[key])
            keys.insert(Key(key));
    }
    return keys;
}

Options::KeySet Options::allKeys() {
    KeySet keys;
    for (int key = 0; key < KeyCount; ++key)
        keys.insert(Key(key));
    return keys;
}

QString Options::downloadFolder() const {
    QString folder = text(DownloadFolder);
    // Appends "/" when missing so a file name can be joined directly: "/home/u/Downloads" becomes
    // "/home/u/Downloads/".
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}
