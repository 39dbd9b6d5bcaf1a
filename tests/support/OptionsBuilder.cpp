/*
 * Builds setting.ini content in two steps: the base bytes are written out unchanged, then the
 * collected entries are applied by the program's IniFile in the order they were set. content()
 * runs this in a scratch folder and reads the file back.
 */
#include "support/OptionsBuilder.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

OptionsBuilder::OptionsBuilder() : m_base(TestEnvironment::deliveredSetting()) {}

OptionsBuilder::OptionsBuilder(const QByteArray& content) : m_base(content) {}

OptionsBuilder& OptionsBuilder::set(Options::Key key, const QVariant& value) {
    const Options::KeyInfo& info = Options::keyInfo(key);
    return set(info.section, info.name, Options::toStored(key, value));
}

OptionsBuilder& OptionsBuilder::set(const QString& section, const QString& name,
                                    const QString& text) {
    // Entries are only collected here; nothing touches a file until write().
    m_entries.append({section, name, text});
    return *this;
}

bool OptionsBuilder::write(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(m_base) != m_base.size())
        return false;
    file.close();
    // With no entries, the file is the base byte for byte.
    return m_entries.isEmpty() || IniFile(path).setValues(m_entries);
}

QByteArray OptionsBuilder::content() const {
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("setting.ini"));
    // Any failure ends the test run through qFatal instead of returning empty content that a test
    // would take for a setting.
    if (!scratch.isValid() || !write(path))
        qFatal("cannot build a setting.ini in a temporary folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read back the built setting.ini");
    return file.readAll();
}
