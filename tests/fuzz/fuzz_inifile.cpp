// libFuzzer target over the INI reader and writer. The input is the file's bytes. Every name the
// file seems to hold is read back, then a few of them (and names it does not hold) are written
// with values of every kind, on a scratch file in memory:
// - a read never returns more than the longest value, a line break, a NUL or half a pair;
// - a written value reads back as written, and no other value of the file changes;
// - writing all entries at once gives the same bytes as writing them one by one;
// - writing the same entries again changes nothing;
// - a refused write leaves the file as it was.
#include "FuzzRequire.h"
#include "settings/IniFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString scratchFolder;

QString scratchPath(const char* name) {
    return scratchFolder + u'/' + QLatin1String(name);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    FUZZ_REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(file.write(bytes) == bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    FUZZ_REQUIRE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QByteArray blankTrimmed(QByteArray text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Candidate names, found by a rough look at the lines; a wrong guess only reads "".
struct Names {
    QList<QString> sections;
    QList<QString> keys;
};

Names namesIn(const QByteArray& data) {
    Names names;
    for (QByteArray line : data.split('\n')) {
        if (names.sections.size() >= 4 && names.keys.size() >= 4)
            break;
        line = blankTrimmed(line.endsWith('\r') ? line.chopped(1) : line);
        const qsizetype close = line.indexOf(']');
        const qsizetype equals = line.indexOf('=');
        if (line.startsWith('[') && close > 0) {
            if (names.sections.size() < 4)
                names.sections.append(QString::fromUtf8(blankTrimmed(line.mid(1, close - 1))));
        } else if (equals > 0 && !line.startsWith(';') && names.keys.size() < 4) {
            names.keys.append(QString::fromUtf8(blankTrimmed(line.left(equals))));
        }
    }
    names.sections += {QStringLiteral("General"), QStringLiteral("Absent section")};
    names.keys += {QStringLiteral("Language"), QStringLiteral("Absent key")};
    return names;
}

// What a value written by the writer reads back as.
QString readBack(QString value) {
    value.remove(QChar(0));
    while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
        value.remove(0, 1);
    while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
        value.chop(1);
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
        value = value.mid(1, value.size() - 2);
    if (value.size() > IniFile::MaxValueLength)
        value.truncate(value.at(IniFile::MaxValueLength - 1).isHighSurrogate()
                           ? IniFile::MaxValueLength - 1
                           : IniFile::MaxValueLength);
    return value;
}

void checkRead(const QString& value) {
    FUZZ_REQUIRE(value.size() <= IniFile::MaxValueLength);
    FUZZ_REQUIRE(!value.contains(u'\n') && !value.contains(QChar(0)));
    FUZZ_REQUIRE(value.isEmpty() || !value.back().isHighSurrogate());
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where there is such a file system: every run writes the file several times.
    const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString prefix = QStringLiteral("tessaly-fuzz-ini-");
    // A crash leaves its folder behind: those of ended runs go.
    for (const QString& name : QDir(base).entryList({prefix + u'*'}, QDir::Dirs)) {
        if (!QDir(QStringLiteral("/proc/") + name.mid(prefix.size())).exists())
            QDir(base + u'/' + name).removeRecursively();
    }
    scratchFolder = base + u'/' + prefix + QString::number(getpid());
    FUZZ_REQUIRE(QDir().mkpath(scratchFolder));
    std::atexit([] { QDir(scratchFolder).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = scratchPath("setting.ini");
    writeFile(path, bytes);
    IniFile ini(path);

    const Names names = namesIn(bytes);
    struct Read {
        QString section;
        QString key;
        QString value;
    };
    QList<Read> reads;
    for (const QString& section : names.sections) {
        for (const QString& key : names.keys) {
            const QString value = ini.value(section, key);
            checkRead(value);
            reads.append({section, key, value});
        }
    }

    // Values that read back as themselves apart from blanks, quotes and length: no line breaks.
    QList<QString> values = {QString(), QStringLiteral(" \t\"quoted\" "), QString(300, u'\xe9'),
                             QString(253, u'x') + QChar(0xd83d) + QChar(0xde00)};
    for (const Read& read : reads) {
        if (!read.value.isEmpty() && !read.value.contains(u'\r') && values.size() < 6)
            values.append(read.value + u'1');
    }

    const qsizetype s = names.sections.size();
    const qsizetype k = names.keys.size();
    const QList<IniFile::Entry> entries = {
        {names.sections[0], names.keys[0], values[size % values.size()]},
        {names.sections[s - 1], names.keys[k - 1], values[(size / 2) % values.size()]},
        {names.sections[size % s], names.keys[size % k], values[(size / 3) % values.size()]},
    };

    if (!ini.setValues(entries)) {
        FUZZ_REQUIRE(readFile(path) == bytes);
        return 0;
    }
    const QByteArray written = readFile(path);

    for (const Read& read : reads) {
        QString expected = read.value;
        for (const IniFile::Entry& entry : entries) {
            if (sameName(entry.section, read.section) && sameName(entry.key, read.key))
                expected = readBack(entry.value);
        }
        const QString now = ini.value(read.section, read.key);
        if (now != expected)
            std::fprintf(stderr, "[%s] %s: read \"%s\", expected \"%s\"\n",
                         qPrintable(read.section), qPrintable(read.key), qPrintable(now),
                         qPrintable(expected));
        FUZZ_REQUIRE(now == expected);
    }

    FUZZ_REQUIRE(ini.setValues(entries));
    FUZZ_REQUIRE(readFile(path) == written);

    const QString onebyone = scratchPath("onebyone.ini");
    writeFile(onebyone, bytes);
    IniFile single(onebyone);
    for (const IniFile::Entry& entry : entries)
        FUZZ_REQUIRE(single.setValue(entry.section, entry.key, entry.value));
    FUZZ_REQUIRE(readFile(onebyone) == written);
    return 0;
}
