/*
 * Tests IniFile, which reads one value from an INI file and writes values back into it. Reading
 * matches section and key names without regard to case and trims blanks and quotes. It cuts values
 * to 254 UTF-16 units and tolerates binary bytes, CR line ends and missing final line breaks. The
 * write tests check that setValue and setValues change only the affected lines, keep the file's
 * line ends and mode, leave no other file in the folder, and leave the file untouched when
 * anything fails. removeLeftovers is checked against names that do and do not look like an
 * interrupted write's temporary file. init gives every test row a fresh empty folder.
 */
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// QVERIFY and QCOMPARE return only from this helper; the calling test goes on, but it is already
// marked failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file and an empty one compare the
    // same.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 1,048,576 bytes with no line break, far longer than any value IniFile keeps.
const QByteArray MegabyteLine(1024 * 1024, 'x');

// The bytes of a literal, NUL characters included.
template <qsizetype N> QByteArray bytes(const char (&text)[N]) {
    // N counts the literal's terminating NUL, hence N - 1; the plain char pointer constructor
    // would stop at the first embedded NUL. For example, bytes("a\0b") has N = 4 and gives 3
    // bytes.
    return QByteArray(text, N - 1);
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row; replacing m_dir destroys the previous
    // QTemporaryDir, which removes its folder.
    void init();

    void read_data();
    void read();
    void readWithoutFile();
    void write_data();
    void write();
    void writeCreatesFile();
    void writeRefusesBrokenNames_data();
    void writeRefusesBrokenNames();
    void writeToUnusablePath();
    void writeFailureLeavesFileUnchanged_data();
    void writeFailureLeavesFileUnchanged();
    void batchWrite();
    void leftoversOfInterruptedWrites_data();
    void leftoversOfInterruptedWrites();

private:
    QString filePath(const QString& name) const { return m_dir->filePath(name); }
    QStringList folderEntries() const {
        // Hidden entries are listed too, so a leftover whose name starts with a dot would still
        // make the comparisons against {"setting.ini"} fail.
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestIniFile::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestIniFile::read_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray general = "[General]\nRunDay=07-15-2010\nRunDays=12\n";
    QTest::newRow("plain") << general << "General"
                           << "RunDays"
                           << "12";
    QTest::newRow("names without regard to case") << general << "GENERAL"
                                                  << "runday"
                                                  << "07-15-2010";
    QTest::newRow("non-ASCII names, same letters in other case")
        << QByteArray("[GRÜN]\nÄrger=ja\n") << "grün"
        << "ÄRGER"
        << "ja";
    // Blanks are trimmed around the section name, the key and the value, but the two blanks inside
    // the value are kept.
    QTest::newRow("blanks around lines, names and value")
        << QByteArray("  \t[ General ]  \n \t Key  =  two  words \t\n") << "General"
        << "Key"
        << "two  words";
    QTest::newRow("text after the bracket ignored")
        << QByteArray("[General] ; note\nKey=v\n") << "General"
        << "Key"
        << "v";
    // Blanks outside the quotes are trimmed before the quotes are stripped, so the blanks inside
    // them survive.
    QTest::newRow("quotes removed") << QByteArray("[S]\nK= \" padded \" \n") << "S"
                                    << "K"
                                    << " padded ";
    // Quotes are removed only when they come in a pair; a single opening quote, or a value that is
    // one quote, stays as written.
    QTest::newRow("one quote kept") << QByteArray("[S]\nK=\"open\n") << "S"
                                    << "K"
                                    << "\"open";
    QTest::newRow("lone quote kept") << QByteArray("[S]\nK=\"\n") << "S"
                                     << "K"
                                     << "\"";
    QTest::newRow("empty quotes") << QByteArray("[S]\nK=\"\"\n") << "S"
                                  << "K"
                                  << "";
    QTest::newRow("equals sign in value") << QByteArray("[S]\nK=a=b\n") << "S"
                                          << "K"
                                          << "a=b";
    QTest::newRow("empty value") << QByteArray("[S]\nK=\nL=1\n") << "S"
                                 << "K"
                                 << "";
    QTest::newRow("comment not a key") << QByteArray("[S]\n ;K=comment\nK=v\n") << "S"
                                       << "K"
                                       << "v";
    QTest::newRow("only a comment") << QByteArray("[S]\n;K=comment\n") << "S"
                                    << "K"
                                    << "";
    QTest::newRow("line without equals sign not a key") << QByteArray("[S]\nK\nK=v\n") << "S"
                                                        << "K"
                                                        << "v";
    // "[S]" and "[s]" are the same name, and only the first such section is searched, so B in the
    // second one is not found.
    QTest::newRow("first section of the name") << QByteArray("[S]\nA=1\n[s]\nB=2\n") << "S"
                                               << "B"
                                               << "";
    QTest::newRow("first key of the name") << QByteArray("[S]\nK=1\nk=2\n") << "S"
                                           << "K"
                                           << "1";
    QTest::newRow("key of another section") << QByteArray("[A]\nK=1\n[B]\nX=2\n") << "B"
                                            << "K"
                                            << "";
    // A key above the first section header belongs to no section.
    QTest::newRow("key before any section") << QByteArray("K=1\n[S]\n") << "S"
                                            << "K"
                                            << "";
    // "[T" lacks its closing bracket, so it is an ordinary line and L=2 still belongs to [S].
    QTest::newRow("unclosed bracket opens no section") << QByteArray("[S]\nK=1\n[T\nL=2\n") << "S"
                                                       << "L"
                                                       << "2";
    // A lone CR at the very end is taken as the end of the line, so the value carries no stray CR.
    QTest::newRow("CR LF cut after its CR at the end of the file")
        << QByteArray("[S]\r\nK=v\r") << "S"
        << "K"
        << "v";
    QTest::newRow("missing section") << general << "Monitor"
                                     << "RunDay"
                                     << "";
    QTest::newRow("missing key") << general << "General"
                                 << "FileSize"
                                 << "";
    QTest::newRow("empty file") << QByteArray() << "S"
                                << "K"
                                << "";
    QTest::newRow("CR LF") << QByteArray("[S]\r\nK=v\r\nL=w\r\n") << "S"
                           << "K"
                           << "v";
    QTest::newRow("no final line break") << QByteArray("[S]\nK=v") << "S"
                                         << "K"
                                         << "v";
    QTest::newRow("UTF-8 value") << QByteArray("[S]\nK=Grüße\n") << "S"
                                 << "K"
                                 << "Grüße";
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF[S]\nK=v\n") << "S"
                                           << "K"
                                           << "v";
    QTest::newRow("value of 254 characters") << "[S]\nK=" + QByteArray(254, 'a') << "S"
                                             << "K" << QString(254, u'a');
    // 300 characters are cut to the 254 that a value keeps at most.
    QTest::newRow("value of 300 characters cut") << "[S]\nK=" + QByteArray(300, 'a') << "S"
                                                 << "K" << QString(254, u'a');
    // The 302 characters between "=" and the line end lose their quotes first, giving 300, and are
    // then cut to 254.
    QTest::newRow("quoted value cut after the quotes are removed")
        << "[S]\nK=\"" + QByteArray(300, 'a') + "\""
        << "S"
        << "K" << QString(254, u'a');
    // 253 letters plus a four-byte UTF-8 character that needs a pair of UTF-16 units would make
    // 255 units. Cutting at 254 would split the pair, so the whole pair goes and 253 remain.
    QTest::newRow("cut never splits a character pair")
        << "[S]\nK=" + QByteArray(253, 'a') + "\xF0\x9F\x98\x80"
        << "S"
        << "K" << QString(253, u'a');
    QTest::newRow("NUL ends the value") << bytes("[S]\nK=ab\0cd\n") << "S"
                                        << "K"
                                        << "ab";
    // The literal is split so that "b" is not read as a third hex digit of the \xFF escape.
    QTest::newRow("invalid UTF-8 replaced") << QByteArray("[S]\nK=a\xFF"
                                                          "b\n")
                                            << "S"
                                            << "K" << QStringLiteral("a\uFFFDb");
    QTest::newRow("binary bytes around the section")
        << bytes("\x00\x01\xFF\n\x00[S\x00]\r\x00\n[S]\nK=v\n\xFE\x00") << "S"
        << "K"
        << "v";
    QTest::newRow("megabyte line before the key") << "[S]\n" + MegabyteLine + "\nK=v\n"
                                                  << "S"
                                                  << "K"
                                                  << "v";
    // A megabyte value without a line break is cut to 254 characters like any other value.
    QTest::newRow("megabyte value") << "[S]\nK=" + MegabyteLine << "S"
                                    << "K" << QString(254, u'x');
    QTest::newRow("empty section name asked") << general << ""
                                              << "RunDay"
                                              << "";
    QTest::newRow("empty key asked") << general << "General"
                                     << ""
                                     << "";
}

void TestIniFile::read() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    writeFile(filePath("setting.ini"), content);
    // A fresh IniFile opened on the path does the reading.
    const IniFile ini(filePath("setting.ini"));
    QCOMPARE(ini.value(section, key), expected);
}

// The three cases are no path, a path with no file behind it, and a path that names a folder; each
// must read as empty without failing.
void TestIniFile::readWithoutFile() {
    IniFile ini;
    QCOMPARE(ini.value("S", "K"), QString()); // no path at all
    ini.setPath(filePath("missing.ini"));
    QCOMPARE(ini.value("S", "K"), QString());
    ini.setPath(m_dir->path()); // a folder
    QCOMPARE(ini.value("S", "K"), QString());
}

void TestIniFile::write_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    // readBack can differ from value: written quotes are stripped on reading, and a written line
    // break ends the value.
    QTest::addColumn<QString>("readBack");

    QTest::newRow("replace") << QByteArray("[S]\nK=old\nL=1\n") << "S"
                             << "K"
                             << "new" << QByteArray("[S]\nK=new\nL=1\n") << "new";
    // The text up to "=" keeps its spelling and blanks, the old value and its trailing blanks are
    // replaced, and no final line break is added.
    QTest::newRow("replace keeps the key's spelling and line end")
        << QByteArray("[s]\r\n  kEy = old \r\nL=1") << "S"
        << "KEY"
        << "new" << QByteArray("[s]\r\n  kEy =new\r\nL=1") << "new";
    QTest::newRow("replace only the first key") << QByteArray("[S]\nK=1\nK=2\n") << "S"
                                                << "K"
                                                << "3" << QByteArray("[S]\nK=3\nK=2\n") << "3";
    QTest::newRow("replace with an empty value") << QByteArray("[S]\nK=old\n") << "S"
                                                 << "K"
                                                 << "" << QByteArray("[S]\nK=\n") << "";
    // The new key goes right after X=1, ahead of the blank lines that separate [A] from [B].
    QTest::newRow("append after the section's last filled line")
        << QByteArray("[A]\nX=1\n\n\n[B]\nY=2\n") << "A"
        << "K"
        << "v" << QByteArray("[A]\nX=1\nK=v\n\n\n[B]\nY=2\n") << "v";
    QTest::newRow("append after a comment in the section")
        << QByteArray("[S]\n;K=comment\n") << "S"
        << "K"
        << "v" << QByteArray("[S]\n;K=comment\nK=v\n") << "v";
    QTest::newRow("append to an empty section") << QByteArray("[A]\n[B]\n") << "A"
                                                << "K"
                                                << "v" << QByteArray("[A]\nK=v\n[B]\n") << "v";
    QTest::newRow("append in the first section of the name")
        << QByteArray("[S]\nA=1\n[S]\nK=2\n") << "S"
        << "K"
        << "v" << QByteArray("[S]\nA=1\nK=v\n[S]\nK=2\n") << "v";
    QTest::newRow("append to the last line without line break")
        << QByteArray("[A]\nX=1") << "A"
        << "K"
        << "v" << QByteArray("[A]\nX=1\nK=v\n") << "v";
    // The last line's cut CR is completed to CR LF, and the appended line ends in CR LF like the
    // rest of the file.
    QTest::newRow("append to the last line cut after its CR")
        << QByteArray("[A]\r\nX=1\r") << "A"
        << "K"
        << "v" << QByteArray("[A]\r\nX=1\r\nK=v\r\n") << "v";
    // The cut CR is completed to CR LF, but the blank line and the new section end in LF, as the
    // file's first line does.
    QTest::newRow("new section after a last line cut after its CR")
        << QByteArray("[A]\nX=1\r") << "S"
        << "K"
        << "v" << QByteArray("[A]\nX=1\r\n\n[S]\nK=v\n") << "v";
    QTest::newRow("append with CR LF")
        << QByteArray("[A]\r\nX=1\r\n\r\n[B]\r\n") << "A"
        << "K"
        << "v" << QByteArray("[A]\r\nX=1\r\nK=v\r\n\r\n[B]\r\n") << "v";
    QTest::newRow("new section after a blank line")
        << QByteArray("[A]\nX=1\n") << "S"
        << "K"
        << "v" << QByteArray("[A]\nX=1\n\n[S]\nK=v\n") << "v";
    // The file's own trailing blank line serves as the separator; no second one is added.
    QTest::newRow("new section when the file ends with a blank line")
        << QByteArray("[A]\nX=1\n\n") << "S"
        << "K"
        << "v" << QByteArray("[A]\nX=1\n\n[S]\nK=v\n") << "v";
    QTest::newRow("new section when the file lacks its last line break")
        << QByteArray("[A]\r\nX=1") << "S"
        << "K"
        << "v" << QByteArray("[A]\r\nX=1\r\n\r\n[S]\r\nK=v\r\n") << "v";
    QTest::newRow("new section into an empty file") << QByteArray() << "S"
                                                    << "K"
                                                    << "v" << QByteArray("[S]\nK=v\n") << "v";
    // The byte order mark stays in front, and no blank line is put between it and the new section.
    QTest::newRow("new section after a byte order mark")
        << QByteArray("\xEF\xBB\xBF") << "S"
        << "K"
        << "v" << QByteArray("\xEF\xBB\xBF[S]\nK=v\n") << "v";
    QTest::newRow("NUL characters removed")
        << QByteArray("[S]\nK=old\n") << "S"
        << "K" << QString::fromLatin1(bytes("a\0b\0\0c")) << QByteArray("[S]\nK=abc\n") << "abc";
    // The line break is written as it is. On reading, the value ends at it, and ".mp4;" becomes a
    // line without an equals sign, which is no key.
    QTest::newRow("line break in the value written as it is")
        << QByteArray("[S]\nK=old\nL=1\n") << "S"
        << "K"
        << ".flv;.f4v;\n.mp4;" << QByteArray("[S]\nK=.flv;.f4v;\n.mp4;\nL=1\n") << ".flv;.f4v;";
    QTest::newRow("UTF-8 value") << QByteArray("[S]\nK=old\n") << "S"
                                 << "K"
                                 << "Grüße" << QByteArray("[S]\nK=Grüße\n") << "Grüße";
    // The value is written without escaping, so reading it back strips the quotes it carries.
    QTest::newRow("value with blanks and quotes as given")
        << QByteArray("[S]\n") << "S"
        << "K"
        << "\"x\"" << QByteArray("[S]\nK=\"x\"\n") << "x";

    // binaryHead contains a broken section header, a stray line with "=" and invalid UTF-8; none
    // of it may change when the file is rewritten.
    const QByteArray binaryHead = bytes("\x00\x01\xFF\xFE\r\x00[bad\n\xC3(=\x80\n");
    const QByteArray binaryTail = bytes("\x00\x00tail\xFF");
    QTest::newRow("binary file: only the key's line changes")
        << binaryHead + "[S]\r\nK=old\r\n" + binaryTail << "S"
        << "K"
        << "new" << binaryHead + "[S]\r\nK=new\r\n" + binaryTail << "new";
    // binaryTail ends without a line break, so one "\n" completes it and a second gives the blank
    // line before [S].
    QTest::newRow("binary file: new section appended")
        << binaryHead + binaryTail << "S"
        << "K"
        << "v" << binaryHead + binaryTail + "\n\n[S]\nK=v\n"
        << "v";
    QTest::newRow("megabyte line kept") << "[S]\n" + MegabyteLine + "\nK=old\n"
                                        << "S"
                                        << "K"
                                        << "new"
                                        << "[S]\n" + MegabyteLine + "\nK=new\n"
                                        << "new";
}

void TestIniFile::write() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QFETCH(QString, readBack);

    writeFile(filePath("setting.ini"), before);
    // A known mode is set first, so the check after the write compares against something other
    // than the default the umask would give.
    const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                             QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(filePath("setting.ini"), permissions));
    IniFile ini(filePath("setting.ini"));
    QVERIFY(ini.setValue(section, key, value));
    QCOMPARE(readFile(ini.path()), after);
    QCOMPARE(QFile::permissions(ini.path()), permissions); // the replacement keeps the file's mode
    QCOMPARE(ini.value(section, key), readBack);
    // The folder holds only the ini file afterwards: nothing temporary is left behind after a
    // successful write.
    QCOMPARE(folderEntries(), QStringList{"setting.ini"});
}

void TestIniFile::writeCreatesFile() {
    IniFile ini(filePath("setting.ini"));
    QVERIFY(ini.setValue("General", "RunDay", "07-15-2010"));
    QVERIFY(ini.setValue("General", "RunDays", "1"));
    QVERIFY(ini.setValue("Download", "Download immediately", "0"));
    // The second key joins [General], and the new section starts after a blank line, as in the
    // append rows.
    QCOMPARE(readFile(ini.path()), QByteArray("[General]\nRunDay=07-15-2010\nRunDays=1\n\n"
                                              "[Download]\nDownload immediately=0\n"));
}

void TestIniFile::writeRefusesBrokenNames_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");

    QTest::newRow("empty section") << ""
                                   << "K";
    QTest::newRow("empty key") << "S"
                               << "";
    QTest::newRow("bracket in section") << "a]b"
                                        << "K";
    QTest::newRow("line break in section") << "a\nb"
                                           << "K";
    QTest::newRow("equals sign in key") << "S"
                                        << "a=b";
    QTest::newRow("key looking like a section") << "S"
                                                << "[T]";
    QTest::newRow("key looking like a comment") << "S"
                                                << ";K";
    QTest::newRow("line break in key") << "S"
                                       << "a\r\nb";
    QTest::newRow("NUL in key") << "S" << QString::fromLatin1(bytes("a\0b"));
    QTest::newRow("blank around key") << "S"
                                      << " K";
}

void TestIniFile::writeRefusesBrokenNames() {
    QFETCH(QString, section);
    QFETCH(QString, key);

    const QByteArray before = "[S]\nK=old\n";
    writeFile(filePath("setting.ini"), before);
    IniFile ini(filePath("setting.ini"));
    // setValue refuses the name before touching the file.
    QVERIFY(!ini.setValue(section, key, "x"));
    // One refused entry refuses the whole batch.
    QVERIFY(!ini.setValues({{"S", "K", "new"}, {section, key, "x"}}));
    QCOMPARE(readFile(ini.path()), before);
}

void TestIniFile::writeToUnusablePath() {
    IniFile ini;
    // With no path set, the write must fail instead of creating anything.
    QVERIFY(!ini.setValue("S", "K", "v")); // no path

    ini.setPath(filePath("missing/setting.ini"));
    QVERIFY(!ini.setValue("S", "K", "v"));
    // The missing parent folder must not be created on the way.
    QVERIFY(!QFileInfo::exists(m_dir->filePath("missing")));

    ini.setPath(m_dir->path());
    QVERIFY(!ini.setValue("S", "K", "v"));
    QVERIFY(QFileInfo(m_dir->path()).isDir());
    // A path that names a folder must neither be replaced nor leave a temporary file beside it.
    QVERIFY(folderEntries().isEmpty());
}

void TestIniFile::writeFailureLeavesFileUnchanged_data() {
    QTest::addColumn<QString>("cause");
    // Works for every user, root included: a write past the limit fails half way.
    QTest::newRow("file size limit reached while writing") << "limit";
    // geteuid() is 0 for root, which can write despite missing write bits, so those two causes
    // could not fail there.
    if (geteuid() != 0) { // root writes into read-only folders and files
        QTest::newRow("read-only folder") << "read-only folder";
        QTest::newRow("read-only file") << "read-only file";
    }
}

void TestIniFile::writeFailureLeavesFileUnchanged() {
    QFETCH(QString, cause);

    // The existing file is over 8 KB, so any complete rewrite exceeds the 4,096-byte limit set
    // below.
    const QByteArray before = "[S]\nK=old\n" + QByteArray(8192, ';') + "\n";
    writeFile(filePath("setting.ini"), before);
    IniFile ini(filePath("setting.ini"));

    bool written = true;
    if (cause == "limit") {
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = 4096;
        // With SIGXFSZ ignored, growing past RLIMIT_FSIZE makes the write call fail instead of
        // killing the test process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        written = ini.setValue("S", "K", "new");
        // The limit and the handler are put back before any check that could return early and
        // leave them in force.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    } else {
        // A read-only folder keeps a new file from being created beside the ini file. In the
        // read-only file row, the folder stays writable, yet the write is still expected to fail.
        QFile protectedFile(cause == "read-only folder" ? m_dir->path() : ini.path());
        const auto permissions = protectedFile.permissions();
        QVERIFY(
            protectedFile.setPermissions(permissions & ~(QFile::WriteOwner | QFile::WriteUser |
                                                         QFile::WriteGroup | QFile::WriteOther)));
        written = ini.setValue("S", "K", "new");
        // Write permission is restored before the checks, so an early return still leaves a folder
        // that QTemporaryDir can remove.
        protectedFile.setPermissions(permissions);
    }
    QVERIFY(!written);
    QCOMPARE(readFile(ini.path()), before);
    QCOMPARE(folderEntries(), QStringList{"setting.ini"});
    // Reading still gives the old value, so the failed write left nothing behind.
    QCOMPARE(ini.value("S", "K"), "old");
}

void TestIniFile::batchWrite() {
    const QByteArray before = "; options\r\n[S]\r\nK=old\r\n\r\n[T]\r\nX=1\r\n";
    // The last entry names S and K in other case, so it overwrites the first entry's value; a
    // batch has to apply its entries in order.
    const QList<IniFile::Entry> entries = {
        {"S", "K", "new"}, {"S", "L", "added"}, {"U", "Y", "section added"}, {"s", "k", "again"}};

    // One batch gives the same file as the writes one after another.
    writeFile(filePath("one.ini"), before);
    IniFile single(filePath("one.ini"));
    for (const IniFile::Entry& entry : entries)
        QVERIFY(single.setValue(entry.section, entry.key, entry.value));
    writeFile(filePath("batch.ini"), before);
    IniFile batch(filePath("batch.ini"));
    QVERIFY(batch.setValues(entries));
    QCOMPARE(readFile(batch.path()), readFile(single.path()));
    QCOMPARE(batch.value("S", "K"), "again");
    QCOMPARE(batch.value("U", "Y"), "section added");

    // A batch that fails half way leaves even its first entries unwritten.
    const QByteArray large = "[S]\nK=old\n" + QByteArray(4000, ';') + "\n";
    writeFile(filePath("batch.ini"), large);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = batch.setValues({{"S", "K", "new"}, {"T", "X", QString(300, u'x')}});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(!written);
    // Even the first entry, which on its own would fit, must not be written.
    QCOMPARE(readFile(batch.path()), large);
}

void TestIniFile::leftoversOfInterruptedWrites_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    // As the rows show, only a regular file named "setting.ini." plus exactly six letters, of
    // either case, counts as a leftover. Digits, five or seven letters, another suffix, another
    // case of the file's name, a prefix, a folder or a link are all kept.
    QTest::newRow("temporary file") << "setting.ini.aBcDeZ"
                                    << "file" << true;
    QTest::newRow("digits") << "setting.ini.abc123"
                            << "file" << false;
    QTest::newRow("five letters") << "setting.ini.abcde"
                                  << "file" << false;
    QTest::newRow("seven letters") << "setting.ini.abcdefg"
                                   << "file" << false;
    QTest::newRow("backup") << "setting.ini.bak"
                            << "file" << false;
    QTest::newRow("other case") << "Setting.ini.abcdef"
                                << "file" << false;
    QTest::newRow("other file's") << "other.ini.abcdef"
                                  << "file" << false;
    QTest::newRow("no dot") << "setting.iniXabcdef"
                            << "file" << false;
    QTest::newRow("prefix") << "xsetting.ini.abcdef"
                            << "file" << false;
    QTest::newRow("folder") << "setting.ini.abcdef"
                            << "folder" << false;
    QTest::newRow("link to a file") << "setting.ini.abcdef"
                                    << "link" << false;
}

void TestIniFile::leftoversOfInterruptedWrites() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const QString path = m_dir->filePath(QStringLiteral("setting.ini"));
    writeFile(path, "[S]\nK=v\n");
    // A link row points at target, so the test can check that following the link does not delete
    // or change what it points to.
    const QString target = m_dir->filePath(QStringLiteral("target"));
    writeFile(target, "kept");
    const QString candidate = m_dir->filePath(name);
    if (kind == QLatin1String("file"))
        writeFile(candidate, "[S]\nK=half");
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(candidate));
    else
        QVERIFY(QFile::link(target, candidate));

    IniFile ini(path);
    // removeLeftovers returns how many leftovers it deleted.
    QCOMPARE(ini.removeLeftovers(), removed ? 1 : 0);
    // QFileInfo::exists follows links, so isSymLink is checked as well, so that a kept link counts
    // as present however its target looks.
    QCOMPARE(QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(), !removed);
    QCOMPARE(readFile(path), QByteArray("[S]\nK=v\n"));
    QCOMPARE(readFile(target), QByteArray("kept"));
    // Without the file itself, what an interrupted first write left goes too.
    QVERIFY(QFile::remove(path));
    if (removed) {
        writeFile(candidate, "[S]\nK=half");
        QCOMPARE(ini.removeLeftovers(), 1);
        QVERIFY(!QFileInfo::exists(candidate));
    }
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
