#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool isBlankLine(QByteArrayView text) {
    return trimmed(text).isEmpty();
}

// One line of the file as offsets into its bytes. The line break (LF, or CR LF) lies between
// contentEnd and end; the last line of a file may have none, or only the CR of a CR LF whose LF
// was cut off.
struct Line {
    qsizetype begin = 0;
    qsizetype contentEnd = 0;
    qsizetype end = 0;
};

QList<Line> splitLines(const QByteArray& data) {
    QList<Line> lines;
    qsizetype begin = 0;
    // A UTF-8 byte order mark is not part of the first line's text; it stays in the file.
    if (data.startsWith("\xEF\xBB\xBF"))
        begin = 3;
    while (begin < data.size()) {
        const qsizetype lf = data.indexOf('\n', begin);
        Line line;
        line.begin = begin;
        if (lf < 0) {
            line.end = data.size();
            line.contentEnd = data.endsWith('\r') ? line.end - 1 : line.end;
        } else {
            line.contentEnd = (lf > begin && data[lf - 1] == '\r') ? lf - 1 : lf;
            line.end = lf + 1;
        }
        lines.append(line);
        begin = line.end;
    }
    return lines;
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QByteArrayView name;
    // Key lines: offset of the first byte after "=" within the line's text.
    qsizetype valueOffset = 0;
};

ParsedLine parseLine(QByteArrayView text) {
    ParsedLine parsed;
    qsizetype start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    if (start == text.size() || text[start] == ';')
        return parsed;
    if (text[start] == '[') {
        const qsizetype close = text.indexOf(']', start + 1);
        if (close >= 0) {
            parsed.kind = LineKind::Section;
            parsed.name = trimmed(text.sliced(start + 1, close - start - 1));
        }
        return parsed;
    }
    const qsizetype equals = text.indexOf('=', start);
    if (equals >= 0) {
        parsed.kind = LineKind::Key;
        parsed.name = trimmed(text.sliced(start, equals - start));
        parsed.valueOffset = equals + 1;
    }
    return parsed;
}

bool sameName(QByteArrayView fileName, const QString& name) {
    return QString::fromUtf8(fileName).compare(name, Qt::CaseInsensitive) == 0;
}

// Where Key of Section lies in the file: only the first section of that name counts.
struct Location {
    qsizetype sectionLine = -1;
    qsizetype keyLine = -1;
    qsizetype keyValueOffset = 0;
    // Last line of the section that is not blank (the section line itself at least).
    qsizetype lastFilledLine = -1;
};

Location locate(const QByteArray& data, const QList<Line>& lines, const QString& section,
                const QString& key) {
    Location location;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArrayView text =
            QByteArrayView(data).sliced(lines[i].begin, lines[i].contentEnd - lines[i].begin);
        const ParsedLine parsed = parseLine(text);
        if (location.sectionLine < 0) {
            if (parsed.kind == LineKind::Section && sameName(parsed.name, section))
                location.sectionLine = location.lastFilledLine = i;
            continue;
        }
        if (parsed.kind == LineKind::Section)
            break;
        if (!isBlankLine(text))
            location.lastFilledLine = i;
        if (parsed.kind == LineKind::Key && sameName(parsed.name, key)) {
            location.keyLine = i;
            location.keyValueOffset = parsed.valueOffset;
            break;
        }
    }
    return location;
}

QByteArray lineBreakOf(const QByteArray& data) {
    const qsizetype lf = data.indexOf('\n');
    return (lf > 0 && data[lf - 1] == '\r') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// What ends the line so that another may follow it: nothing when it ends in LF, the LF when it
// ends in a lone CR, the file's line break when it has none.
QByteArray completion(const QByteArray& data, const Line& line, const QByteArray& lineBreak) {
    if (line.end == line.contentEnd)
        return lineBreak;
    return data[line.end - 1] == '\n' ? QByteArray() : QByteArrayLiteral("\n");
}

// Names that would not read back as themselves, or would break the file's structure, are
// refused rather than written.
bool isWritableName(const QString& name) {
    if (name.isEmpty() || name.front().isSpace() || name.back().isSpace())
        return false;
    for (const QChar c : name) {
        if (c == u'\n' || c == u'\r' || c == QChar(0))
            return false;
    }
    return true;
}

bool isWritableSection(const QString& section) {
    return isWritableName(section) && !section.contains(u']');
}

bool isWritableKey(const QString& key) {
    return isWritableName(key) && !key.contains(u'=') && !key.startsWith(u'[') &&
           !key.startsWith(u';');
}

// QSaveFile::commit() of Qt 6.4 renames even when the final flush of its buffer wrote only
// part of it (a full disk, a file size limit), so the flush is checked here first.
bool commitCompletely(QSaveFile& file) {
    if (!file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The file's bytes with key = value in section: an existing key keeps its spelling and the
// rest of its line, a new key closes its section's filled lines, a new section ends the file.
QByteArray withValue(const QByteArray& data, const QString& section, const QString& key,
                     const QString& value) {
    QString cleanValue = value;
    cleanValue.remove(QChar(0));
    const QByteArray valueBytes = cleanValue.toUtf8();
    const QByteArray lineBreak = lineBreakOf(data);
    const QByteArray keyLine = key.toUtf8() + '=' + valueBytes;

    const QList<Line> lines = splitLines(data);
    const Location location = locate(data, lines, section, key);
    QByteArray result;
    if (location.keyLine >= 0) {
        const Line& line = lines[location.keyLine];
        result = data.left(line.begin + location.keyValueOffset) + valueBytes +
                 data.mid(line.contentEnd);
    } else if (location.sectionLine >= 0) {
        const Line& line = lines[location.lastFilledLine];
        result = data.left(line.end) + completion(data, line, lineBreak);
        result += keyLine + lineBreak + data.mid(line.end);
    } else {
        result = data;
        if (!lines.isEmpty()) {
            const Line& last = lines.back();
            result += completion(data, last, lineBreak);
            if (!isBlankLine(QByteArrayView(data).sliced(last.begin, last.contentEnd - last.begin)))
                result += lineBreak;
        }
        result += '[' + section.toUtf8() + ']' + lineBreak + keyLine + lineBreak;
    }
    return result;
}

} // namespace

IniFile::IniFile(const QString& path) : m_path(path) {}

QString IniFile::value(const QString& section, const QString& key) const {
    if (m_path.isEmpty() || section.isEmpty() || key.isEmpty())
        return {};
    // Only a regular file is read: a device or pipe could deliver without end.
    if (!QFileInfo(m_path).isFile())
        return {};
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    const QList<Line> lines = splitLines(data);
    const Location location = locate(data, lines, section, key);
    if (location.keyLine < 0)
        return {};

    const Line& line = lines[location.keyLine];
    QByteArrayView raw =
        QByteArrayView(data).sliced(line.begin + location.keyValueOffset,
                                    line.contentEnd - line.begin - location.keyValueOffset);
    // The value is a C string for the Windows reader: a NUL ends it.
    const qsizetype nul = raw.indexOf('\0');
    if (nul >= 0)
        raw = raw.first(nul);
    raw = trimmed(raw);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
        raw = raw.sliced(1, raw.size() - 2);

    QString text = QString::fromUtf8(raw);
    if (text.size() > MaxValueLength) {
        qsizetype length = MaxValueLength;
        // Never keep half of a surrogate pair.
        if (text.at(length - 1).isHighSurrogate())
            --length;
        text.truncate(length);
    }
    return text;
}

int IniFile::removeLeftovers() const {
    if (m_path.isEmpty())
        return 0;
    const QFileInfo ini(m_path);
    // QSaveFile fills "<name>.XXXXXX", the X replaced by ASCII letters, and renames it.
    const QRegularExpression temporary(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(ini.fileName()) + QStringLiteral("\\.[A-Za-z]{6}")));
    const QDir folder = ini.absoluteDir();
    int removed = 0;
    const QStringList candidates =
        folder.entryList({ini.fileName() + QStringLiteral(".??????")},
                         QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::CaseSensitive);
    for (const QString& name : candidates) {
        const QFileInfo candidate(folder.filePath(name));
        if (!temporary.match(name).hasMatch() || candidate.isSymLink() || !candidate.isFile())
            continue;
        if (QFile::remove(candidate.filePath()))
            ++removed;
    }
    return removed;
}

bool IniFile::setValue(const QString& section, const QString& key, const QString& value) {
    return setValues({{section, key, value}});
}

bool IniFile::setValues(const QList<Entry>& entries) {
    if (m_path.isEmpty())
        return false;
    for (const Entry& entry : entries) {
        if (!isWritableSection(entry.section) || !isWritableKey(entry.key))
            return false;
    }

    QByteArray data;
    const QFileInfo info(m_path);
    if (info.exists()) {
        // The rename would replace a read-only file too; a file the user protected stays as it is.
        if (!info.isFile() || !info.isWritable())
            return false;
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return false;
    }

    for (const Entry& entry : entries)
        data = withValue(data, entry.section, entry.key, entry.value);

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return commitCompletely(file);
}
