#pragma once

#include <QString>

// Reads and writes one key at a time of a file in the Windows private-profile (INI) format.
// Set Path once, then Section and Key, then read or assign the value.
class IniFile {
public:
    QString Path;
    QString Section;
    QString Key;

    // Reads Key of Section from Path: at most 254 characters, "" when absent.
    QString Value() const;
    // Writes Key = value (NUL characters removed) into Section of Path. The file is replaced
    // atomically; a failed write leaves it unchanged. Returns false on failure.
    bool setValue(const QString& value);

    // Downloads url (never from a cache) to localFileName, or to AppFolder + the part of url
    // after its last "/" when localFileName is empty. Blocks until done; returns the local
    // path, or "" on failure.
    QString DownloadFile(const QString& url, const QString& localFileName = QString());

    // Longest value a read returns.
    static constexpr int MaxValueLength = 254;
};
