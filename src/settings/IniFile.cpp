#include "settings/IniFile.h"
#include "platform/Application.h"

#include "app/Startup.h"
#include "download/AnnouncedLength.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace {

// A download that receives nothing for this long is given up.
constexpr int TransferTimeoutMs = 30000;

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
// contentEnd and end; the last line of a file may have none.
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
            line.contentEnd = line.end = data.size();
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

} // namespace

QString IniFile::Value() const {
    if (Path.isEmpty() || Section.isEmpty() || Key.isEmpty())
        return {};
    // Only a regular file is read: a device or pipe could deliver without end.
    if (!QFileInfo(Path).isFile())
        return {};
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    const QList<Line> lines = splitLines(data);
    const Location location = locate(data, lines, Section, Key);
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

    QString value = QString::fromUtf8(raw);
    if (value.size() > MaxValueLength) {
        qsizetype length = MaxValueLength;
        // Never keep half of a surrogate pair.
        if (value.at(length - 1).isHighSurrogate())
            --length;
        value.truncate(length);
    }
    return value;
}

bool IniFile::setValue(const QString& value) {
    if (Path.isEmpty() || !isWritableSection(Section) || !isWritableKey(Key))
        return false;

    QByteArray data;
    const QFileInfo info(Path);
    if (info.exists()) {
        // The rename would replace a read-only file too; a file the user protected stays as it is.
        if (!info.isFile() || !info.isWritable())
            return false;
        QFile file(Path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return false;
    }

    QString cleanValue = value;
    cleanValue.remove(QChar(0));
    const QByteArray valueBytes = cleanValue.toUtf8();
    const QByteArray lineBreak = lineBreakOf(data);
    const QByteArray keyLine = Key.toUtf8() + '=' + valueBytes;

    const QList<Line> lines = splitLines(data);
    const Location location = locate(data, lines, Section, Key);
    QByteArray result;
    if (location.keyLine >= 0) {
        // Everything up to "=" stays as it is, so the key keeps the file's spelling.
        const Line& line = lines[location.keyLine];
        result = data.left(line.begin + location.keyValueOffset) + valueBytes +
                 data.mid(line.contentEnd);
    } else if (location.sectionLine >= 0) {
        const Line& line = lines[location.lastFilledLine];
        result = data.left(line.end);
        if (line.end == line.contentEnd)
            result += lineBreak;
        result += keyLine + lineBreak + data.mid(line.end);
    } else {
        result = data;
        if (!lines.isEmpty()) {
            const Line& last = lines.back();
            if (last.end == last.contentEnd)
                result += lineBreak;
            if (!isBlankLine(QByteArrayView(data).sliced(last.begin, last.contentEnd - last.begin)))
                result += lineBreak;
        }
        result += '[' + Section.toUtf8() + ']' + lineBreak + keyLine + lineBreak;
    }

    QSaveFile file(Path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(result) != result.size()) {
        file.cancelWriting();
        return false;
    }
    return commitCompletely(file);
}

QString IniFile::DownloadFile(const QString& url, const QString& localFileName) {
    QString target = localFileName;
    if (target.isEmpty()) {
        const QString name = url.mid(url.lastIndexOf(u'/') + 1);
        if (name.isEmpty() || name == u"." || name == u"..")
            return {};
        target = Application::folder() + name;
    }
    const QUrl address(url);
    if (!address.isValid() || address.isRelative() || !QCoreApplication::instance())
        return {};

    // The body goes to a temporary file that replaces the target only when all went well.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return {};

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(TransferTimeoutMs);
    QNetworkReply* reply = manager.get(request);

    bool writeFailed = false;
    qint64 received = 0;
    const auto store = [&] {
        if (writeFailed)
            return;
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (!chunk.isEmpty() && file.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
        }
    };

    {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, store);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    store();

    bool ok = !writeFailed && reply->error() == QNetworkReply::NoError;
    // A body cut short of its announced length may be reported as complete; after a redirect
    // the length shown may still be the redirect's own, so only a shortfall counts.
    const qint64 announced = AnnouncedLength(*reply);
    ok = ok && (announced < 0 || received >= announced);
    const QString scheme = reply->url().scheme();
    if (scheme == u"http" || scheme == u"https") {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        ok = ok && status >= 200 && status < 300;
    }
    if (!ok) {
        file.cancelWriting();
        return {};
    }
    return commitCompletely(file) ? target : QString();
}
