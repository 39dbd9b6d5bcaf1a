#pragma once

#include "settings/IniFile.h"
#include "settings/Options.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// The setting.ini a test starts from: the delivered file (or another content) with the options
// the test names, stored as the options store stores them and written by the program's own INI
// writer, so that a test never depends on the delivered file's exact lines.
class OptionsBuilder {
public:
    // Starts from the delivered setting.ini.
    OptionsBuilder();
    // Starts from content, e.g. a setting.ini the program wrote.
    explicit OptionsBuilder(const QByteArray& content);

    // The option's value, stored as the key table says (a folder under the application folder
    // as "<app>/").
    OptionsBuilder& set(Options::Key key, const QVariant& value);
    // A key the options table does not hold (the start-day counters "RunDay" and "RunDays").
    OptionsBuilder& set(const QString& section, const QString& name, const QString& text);

    // Writes the file at path; false when it cannot be written.
    bool write(const QString& path) const;
    // What write() puts into the file.
    QByteArray content() const;

private:
    QByteArray m_base;
    QList<IniFile::Entry> m_entries;
};
