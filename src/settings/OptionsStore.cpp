/*
 * Keeps the running options: load() reads each key from setting.ini through IniFile and counts
 * start days, apply() and saveOne() write texts and then make current what those texts read back
 * as, and setLive() changes a value without writing. Every path ends in setCurrent(), which emits
 * changed() only with the keys that differ, so listeners never see an empty change.
 */
#include "settings/OptionsStore.h"

#include "settings/OptionValues.h"

#include <QDate>
#include <QFileInfo>

#include <climits>

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kRunDay = QStringLiteral("RunDay");
const QString kRunDays = QStringLiteral("RunDays");

} // namespace

OptionsStore::OptionsStore(const QString& iniPath, QObject* parent)
    : QObject(parent), m_path(iniPath), m_ini(iniPath) {}

QString OptionsStore::folder() const {
    const QString folder = QFileInfo(m_path).absolutePath();
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

OptionsStore::LoadResult OptionsStore::load() {
    // Leftovers of interrupted writes are removed before anything is read or written, also when
    // the file is missing.
    m_ini.removeLeftovers();
    if (!QFileInfo(m_path).isFile()) {
        m_runDays = 0;
        setCurrent(Options());
        // A missing file is not created here, and no start day is counted.
        return LoadResult::FileMissing;
    }
    Options loaded;
    for (const Options::KeyInfo& info : Options::keys())
        loaded.set(info.key,
                   Options::fromStored(info.key, m_ini.value(info.section, info.name), folder()));
    countStartDay();
    setCurrent(loaded);
    return LoadResult::Loaded;
}

// A start on a new day counts one more day; a damaged count starts again.
void OptionsStore::countStartDay() {
    const QString today = QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy"));
    QString runDay = m_ini.value(kGeneral, kRunDay);
    // First start with this file: today becomes RunDay and RunDays becomes 1.
    if (runDay.isEmpty()) {
        m_ini.setValue(kGeneral, kRunDay, today);
        m_runDays = 1;
        m_ini.setValue(kGeneral, kRunDays, QStringLiteral("1"));
        return;
    }
    // A count that is no whole number of days (negative, text) starts again from zero.
    m_runDays = OptionValues::wholeNumberIn(m_ini.value(kGeneral, kRunDays), 0, INT_MAX, 0);
    if (m_runDays == 0)
        runDay = QStringLiteral("1");
    if (runDay != today) {
        m_ini.setValue(kGeneral, kRunDay, today);
        m_runDays += 1;
        m_ini.setValue(kGeneral, kRunDays, QString::number(m_runDays));
    }
}

bool OptionsStore::apply(const Options& options) {
    QList<IniFile::Entry> entries;
    Options stored;
    for (const Options::KeyInfo& info : Options::keys()) {
        const QString text = Options::toStored(info.key, options.value(info.key), folder());
        entries.append({info.section, info.name, text});
        // Current is what the next load reads back.
        stored.set(info.key, Options::fromStored(info.key, text, folder()));
    }
    if (!m_ini.setValues(entries)) {
        m_error = QStringLiteral("Cannot save the options to %1.").arg(m_path);
        return false;
    }
    m_error.clear();
    setCurrent(stored);
    return true;
}

void OptionsStore::setLive(Options::Key key, const QVariant& value) {
    Options next = m_current;
    next.set(key, value);
    setCurrent(next);
}

bool OptionsStore::saveOne(Options::Key key, const QVariant& value) {
    const Options::KeyInfo& info = Options::keyInfo(key);
    const QString text = Options::toStored(key, value, folder());
    if (!m_ini.setValue(info.section, info.name, text)) {
        m_error = QStringLiteral("Cannot save the options to %1.").arg(m_path);
        return false;
    }
    m_error.clear();
    Options next = m_current;
    // Current takes the read-back value, so a value outside its range becomes its reset value
    // here, just as at the next load.
    next.set(key, Options::fromStored(key, text, folder()));
    setCurrent(next);
    return true;
}

bool OptionsStore::needCheckUpdate() const {
    static const int periods[] = {0, 7, 14, 30, 90};
    const int position = m_current.updateInterval();
    if (position < 1 || position > 4)
        return false;
    // Example: position 3 means every 30 days, so the check is due on run days 30, 60, 90;
    // position 0 or a number outside 1..4 never is.
    return m_runDays % periods[position] == 0;
}

void OptionsStore::setCurrent(const Options& options) {
    const Options::KeySet keys = m_current.differences(options);
    if (keys.isEmpty())
        return;
    m_current = options;
    emit changed(keys);
}
