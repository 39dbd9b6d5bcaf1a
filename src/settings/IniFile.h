#pragma once

#include <QList>
#include <QString>

// Reads and writes keys of a file in the Windows private-profile (INI) format. Section and key
// names match without regard to case; only the first section of a name counts.
class IniFile {
public:
    struct Entry {
        QString section;
        QString key;
        QString value;
    };

    explicit IniFile(const QString& path = QString());

    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }

    // The value of key in section: at most MaxValueLength characters, "" when absent.
    QString value(const QString& section, const QString& key) const;
    // Writes key = value (NUL characters removed) into section. The file is replaced
    // atomically; a failed write leaves it unchanged. Returns false on failure.
    bool setValue(const QString& section, const QString& key, const QString& value);
    // Writes every entry, in order, in one replacement of the file: all of them or none.
    bool setValues(const QList<Entry>& entries);

    // Removes what interrupted writes of earlier runs left beside the file: the temporary file
    // each write fills before renaming it into place. Only regular files named exactly like
    // one ("setting.ini." and six letters) go. Returns how many were removed.
    int removeLeftovers() const;

    // Longest value a read returns.
    static constexpr int MaxValueLength = 254;

private:
    QString m_path;
};
