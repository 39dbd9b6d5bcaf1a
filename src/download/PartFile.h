#pragma once

#include <QFile>
#include <QString>

// The ".part" file a transfer writes into: opened without following a link at its name, sized
// at the whole length at once (a sparse file) so that every range lands at its offset, and
// written at any offset. A call that fails says why in errorString().
class PartFile {
public:
    // Opens path for reading and writing, emptied when truncate.
    bool open(const QString& path, bool truncate);
    bool isOpen() const { return m_file.isOpen(); }
    // Empties the file, then gives it length bytes (holes) when length > 0.
    bool reset(qint64 length);
    bool writeAt(qint64 offset, const char* data, qint64 size);
    // False when what was written could not be kept.
    bool close();
    QString fileName() const { return m_file.fileName(); }
    QString errorString() const { return m_error; }

private:
    // "writing ... failed" with the reason the last call failed for.
    void failedWriting(const QString& reason);

    QFile m_file;
    QString m_error;
};
