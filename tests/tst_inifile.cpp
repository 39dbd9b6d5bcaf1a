/*
 * Qt Test cases for IniFile: reading a value by section and key, writing one back in place, and
 * downloading a file over HTTP from a local TestHttpServer. init gives each test function, and
 * each data row, an empty QTemporaryDir. The helpers filePath and folderEntries then check that no
 * extra file remains beside setting.ini or version.ini. initTestCase turns off any proxy, saves
 * Application::folder() and starts the server. cleanupTestCase restores that folder, which
 * downloadToAppFolder changes. Read rows set the parsing rules, write rows give the exact bytes
 * before and after, and download rows cover framing, redirects and failures.
 */
#include "app/Startup.h"
#include "platform/Application.h"
#include "settings/IniFile.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The QTest macros here only return from this helper when they fail, but they still mark the
// running test as failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as empty bytes, so a check against expected content fails
    // rather than stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One line of 1024 * 1024 'x' characters, used to check that very long lines are skipped when
// reading and kept whole when writing.
const QByteArray MegabyteLine(1024 * 1024, 'x');

// The bytes of a literal, NUL characters included.
template <qsizetype N> QByteArray bytes(const char (&text)[N]) {
    // N counts the literal's terminating NUL, so N - 1 keeps every character, including embedded
    // NULs that a plain const char* would stop at.
    return QByteArray(text, N - 1);
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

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

    void download_data();
    void download();
    void downloadFailure_data();
    void downloadFailure();
    void downloadToUnwritableTarget();
    void downloadToAppFolder();

private:
    QString filePath(const QString& name) const { return m_dir->filePath(name); }
    // Hidden entries are listed too, so a leftover temporary file with a dot name after a write or
    // download shows up in the comparisons.
    QStringList folderEntries() const {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Replaced in init before every test and row, which deletes the previous folder and its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Saved once so cleanupTestCase and downloadToAppFolder can set the application folder back.
    QString m_appFolder;
    // One server for the whole run: each test sets its own routes, and init clears the requests it
    // recorded.
    TestHttpServer m_server;
};

void TestIniFile::initTestCase() {
    // The server on 127.0.0.1 is reached directly whatever the environment says about proxies.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Read before any test changes the folder.
    m_appFolder = Application::folder();
    QVERIFY(m_server.listen());
}

void TestIniFile::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server.clearRequests();
}

void TestIniFile::cleanupTestCase() {
    Application::setFolder(m_appFolder);
}

void TestIniFile::read_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray general = "[General]\nRunDay=07-15-2010\nRunDays=12\n";
    // A whole key must match, so "RunDays" is not confused with "RunDay".
    QTest::newRow("plain") << general << "General"
                           << "RunDays"
                           << "12";
    // Section and key names match without regard to case.
    QTest::newRow("names without regard to case") << general << "GENERAL"
                                                  << "runday"
                                                  << "07-15-2010";
    // Case folding covers non-ASCII letters too: "grün" finds [GRÜN] and "ÄRGER" finds Ärger.
    QTest::newRow("non-ASCII names, same letters in other case")
        << QByteArray("[GRÜN]\nÄrger=ja\n") << "grün"
        << "ÄRGER"
        << "ja";
    // Blanks and tabs around the line, inside the brackets and around '=' are trimmed, but the
    // double blank inside the value is kept.
    QTest::newRow("blanks around lines, names and value")
        << QByteArray("  \t[ General ]  \n \t Key  =  two  words \t\n") << "General"
        << "Key"
        << "two  words";
    // Only the text between '[' and ']' names the section, and anything after ']' is ignored.
    QTest::newRow("text after the bracket ignored")
        << QByteArray("[General] ; note\nKey=v\n") << "General"
        << "Key"
        << "v";
    // After trimming, one pair of surrounding quotes is removed, and the blanks inside them are
    // kept.
    QTest::newRow("quotes removed") << QByteArray("[S]\nK= \" padded \" \n") << "S"
                                    << "K"
                                    << " padded ";
    // A quote without a partner, including a lone one, stays in the value, while "" gives an empty
    // value.
    QTest::newRow("one quote kept") << QByteArray("[S]\nK=\"open\n") << "S"
                                    << "K"
                                    << "\"open";
    QTest::newRow("lone quote kept") << QByteArray("[S]\nK=\"\n") << "S"
                                     << "K"
                                     << "\"";
    QTest::newRow("empty quotes") << QByteArray("[S]\nK=\"\"\n") << "S"
                                  << "K"
                                  << "";
    // Only the first '=' splits the line, so the value may contain more of them.
    QTest::newRow("equals sign in value") << QByteArray("[S]\nK=a=b\n") << "S"
                                          << "K"
                                          << "a=b";
    QTest::newRow("empty value") << QByteArray("[S]\nK=\nL=1\n") << "S"
                                 << "K"
                                 << "";
    // A ';' after leading blanks still marks a comment, so it is skipped and the real K=v is
    // found.
    QTest::newRow("comment not a key") << QByteArray("[S]\n ;K=comment\nK=v\n") << "S"
                                       << "K"
                                       << "v";
    QTest::newRow("only a comment") << QByteArray("[S]\n;K=comment\n") << "S"
                                    << "K"
                                    << "";
    // A line without '=' is not taken as the key, even if it holds exactly the key's name.
    QTest::newRow("line without equals sign not a key") << QByteArray("[S]\nK\nK=v\n") << "S"
                                                        << "K"
                                                        << "v";
    // Only the first section of a name is searched, so B in the later [s] is not found, because
    // [s] and [S] are the same name.
    QTest::newRow("first section of the name") << QByteArray("[S]\nA=1\n[s]\nB=2\n") << "S"
                                               << "B"
                                               << "";
    // The first matching key wins, so K=1 is returned even though k=2 matches too.
    QTest::newRow("first key of the name") << QByteArray("[S]\nK=1\nk=2\n") << "S"
                                           << "K"
                                           << "1";
    QTest::newRow("key of another section") << QByteArray("[A]\nK=1\n[B]\nX=2\n") << "B"
                                            << "K"
                                            << "";
    // Keys above every section header belong to no section.
    QTest::newRow("key before any section") << QByteArray("K=1\n[S]\n") << "S"
                                            << "K"
                                            << "";
    // "[T" without ']' opens no section, so L=2 still counts as part of [S].
    QTest::newRow("unclosed bracket opens no section") << QByteArray("[S]\nK=1\n[T\nL=2\n") << "S"
                                                       << "L"
                                                       << "2";
    QTest::newRow("missing section") << general << "Monitor"
                                     << "RunDay"
                                     << "";
    QTest::newRow("missing key") << general << "General"
                                 << "FileSize"
                                 << "";
    QTest::newRow("empty file") << QByteArray() << "S"
                                << "K"
                                << "";
    // The CR of a CR LF line end is not part of the value.
    QTest::newRow("CR LF") << QByteArray("[S]\r\nK=v\r\nL=w\r\n") << "S"
                           << "K"
                           << "v";
    QTest::newRow("no final line break") << QByteArray("[S]\nK=v") << "S"
                                         << "K"
                                         << "v";
    QTest::newRow("UTF-8 value") << QByteArray("[S]\nK=Grüße\n") << "S"
                                 << "K"
                                 << "Grüße";
    // A UTF-8 byte order mark at the start does not hide the first section header.
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF[S]\nK=v\n") << "S"
                                           << "K"
                                           << "v";
    // Values are capped at 254 characters, so 300 'a' give 254.
    QTest::newRow("value of 254 characters") << "[S]\nK=" + QByteArray(254, 'a') << "S"
                                             << "K" << QString(254, u'a');
    QTest::newRow("value of 300 characters cut") << "[S]\nK=" + QByteArray(300, 'a') << "S"
                                                 << "K" << QString(254, u'a');
    // The cap is applied after removing quotes: the quoted 300 'a' give 254 'a', not a quote and
    // 253 'a'.
    QTest::newRow("quoted value cut after the quotes are removed")
        << "[S]\nK=\"" + QByteArray(300, 'a') + "\""
        << "S"
        << "K" << QString(254, u'a');
    // The four-byte UTF-8 character becomes two UTF-16 units, which would fill places 254 and 255.
    // Cutting at 254 would split the pair, so the whole pair is dropped and 253 characters remain.
    QTest::newRow("cut never splits a character pair")
        << "[S]\nK=" + QByteArray(253, 'a') + "\xF0\x9F\x98\x80"
        << "S"
        << "K" << QString(253, u'a');
    // A NUL byte ends the value even before the line break.
    QTest::newRow("NUL ends the value") << bytes("[S]\nK=ab\0cd\n") << "S"
                                        << "K"
                                        << "ab";
    // A byte that is not valid UTF-8 becomes U+FFFD, and the text around it is kept.
    QTest::newRow("invalid UTF-8 replaced") << QByteArray("[S]\nK=a\xFF"
                                                          "b\n")
                                            << "S"
                                            << "K" << QStringLiteral("a\uFFFDb");
    // Binary bytes, a lone CR and "[S\x00]" match nothing, and the real [S] below them is still
    // found.
    QTest::newRow("binary bytes around the section")
        << bytes("\x00\x01\xFF\n\x00[S\x00]\r\x00\n[S]\nK=v\n\xFE\x00") << "S"
        << "K"
        << "v";
    // A megabyte-long line does not stop the key below it from being found.
    QTest::newRow("megabyte line before the key") << "[S]\n" + MegabyteLine + "\nK=v\n"
                                                  << "S"
                                                  << "K"
                                                  << "v";
    // The megabyte value is cut to the same 254 characters as any other.
    QTest::newRow("megabyte value") << "[S]\nK=" + MegabyteLine << "S"
                                    << "K" << QString(254, u'x');
    // Empty section or key names match nothing and give empty.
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

    // Each row writes its bytes to a fresh setting.ini and then reads through Path, Section and
    // Key.
    writeFile(filePath("setting.ini"), content);
    IniFile ini;
    ini.Path = filePath("setting.ini");
    ini.Section = section;
    ini.Key = key;
    QCOMPARE(ini.Value(), expected);
}

void TestIniFile::readWithoutFile() {
    IniFile ini;
    ini.Section = "S";
    ini.Key = "K";
    // No path, a missing file and a folder all read as empty.
    QCOMPARE(ini.Value(), QString()); // no path at all
    ini.Path = filePath("missing.ini");
    QCOMPARE(ini.Value(), QString());
    ini.Path = m_dir->path(); // a folder
    QCOMPARE(ini.Value(), QString());
}

// before and after are the exact file bytes around setValue. readBack is what Value() returns
// afterwards, which differs from value when the written text does not read back as written.
void TestIniFile::write_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("replace") << QByteArray("[S]\nK=old\nL=1\n") << "S"
                             << "K"
                             << "new" << QByteArray("[S]\nK=new\nL=1\n") << "new";
    // Only the value part changes: the file's own key spelling, its leading blanks and the blank
    // before '=' stay, the old value's blanks go, and the CR LF and the missing final line break
    // are kept.
    QTest::newRow("replace keeps the key's spelling and line end")
        << QByteArray("[s]\r\n  kEy = old \r\nL=1") << "S"
        << "KEY"
        << "new" << QByteArray("[s]\r\n  kEy =new\r\nL=1") << "new";
    // Only the first matching key is replaced, and the second K=2 stays.
    QTest::newRow("replace only the first key") << QByteArray("[S]\nK=1\nK=2\n") << "S"
                                                << "K"
                                                << "3" << QByteArray("[S]\nK=3\nK=2\n") << "3";
    QTest::newRow("replace with an empty value") << QByteArray("[S]\nK=old\n") << "S"
                                                 << "K"
                                                 << "" << QByteArray("[S]\nK=\n") << "";
    // A missing key goes after the section's last non-blank line, before the blank lines that come
    // before the next section.
    QTest::newRow("append after the section's last filled line")
        << QByteArray("[A]\nX=1\n\n\n[B]\nY=2\n") << "A"
        << "K"
        << "v" << QByteArray("[A]\nX=1\nK=v\n\n\n[B]\nY=2\n") << "v";
    // A comment counts as a filled line, so the new key goes below it.
    QTest::newRow("append after a comment in the section")
        << QByteArray("[S]\n;K=comment\n") << "S"
        << "K"
        << "v" << QByteArray("[S]\n;K=comment\nK=v\n") << "v";
    QTest::newRow("append to an empty section") << QByteArray("[A]\n[B]\n") << "A"
                                                << "K"
                                                << "v" << QByteArray("[A]\nK=v\n[B]\n") << "v";
    // As in reading, only the first section of the name takes the new key.
    QTest::newRow("append in the first section of the name")
        << QByteArray("[S]\nA=1\n[S]\nK=2\n") << "S"
        << "K"
        << "v" << QByteArray("[S]\nA=1\nK=v\n[S]\nK=2\n") << "v";
    // A line break is added to the last line first, so the new key starts on a line of its own.
    QTest::newRow("append to the last line without line break")
        << QByteArray("[A]\nX=1") << "A"
        << "K"
        << "v" << QByteArray("[A]\nX=1\nK=v\n") << "v";
    // The new line uses the CR LF line end that the file already has.
    QTest::newRow("append with CR LF")
        << QByteArray("[A]\r\nX=1\r\n\r\n[B]\r\n") << "A"
        << "K"
        << "v" << QByteArray("[A]\r\nX=1\r\nK=v\r\n\r\n[B]\r\n") << "v";
    // A missing section goes at the end, after one blank line.
    QTest::newRow("new section after a blank line")
        << QByteArray("[A]\nX=1\n") << "S"
        << "K"
        << "v" << QByteArray("[A]\nX=1\n\n[S]\nK=v\n") << "v";
    // If the file already ends with a blank line, no second one is added.
    QTest::newRow("new section when the file ends with a blank line")
        << QByteArray("[A]\nX=1\n\n") << "S"
        << "K"
        << "v" << QByteArray("[A]\nX=1\n\n[S]\nK=v\n") << "v";
    // The missing line break is added first, then the blank line, all in the file's CR LF style.
    QTest::newRow("new section when the file lacks its last line break")
        << QByteArray("[A]\r\nX=1") << "S"
        << "K"
        << "v" << QByteArray("[A]\r\nX=1\r\n\r\n[S]\r\nK=v\r\n") << "v";
    // In an empty file, or one holding only a byte order mark, the section starts at once with no
    // blank line, and the mark is kept.
    QTest::newRow("new section into an empty file") << QByteArray() << "S"
                                                    << "K"
                                                    << "v" << QByteArray("[S]\nK=v\n") << "v";
    QTest::newRow("new section after a byte order mark")
        << QByteArray("\xEF\xBB\xBF") << "S"
        << "K"
        << "v" << QByteArray("\xEF\xBB\xBF[S]\nK=v\n") << "v";
    // NUL characters in the value are dropped before writing.
    QTest::newRow("NUL characters removed")
        << QByteArray("[S]\nK=old\n") << "S"
        << "K" << QString::fromLatin1(bytes("a\0b\0\0c")) << QByteArray("[S]\nK=abc\n") << "abc";
    // A line break in the value is written raw, so ".mp4;" ends up on a line of its own and only
    // ".flv;.f4v;" reads back.
    QTest::newRow("line break in the value written as it is")
        << QByteArray("[S]\nK=old\nL=1\n") << "S"
        << "K"
        << ".flv;.f4v;\n.mp4;" << QByteArray("[S]\nK=.flv;.f4v;\n.mp4;\nL=1\n") << ".flv;.f4v;";
    QTest::newRow("UTF-8 value") << QByteArray("[S]\nK=old\n") << "S"
                                 << "K"
                                 << "Grüße" << QByteArray("[S]\nK=Grüße\n") << "Grüße";
    // Quotes are written as given, but reading removes the pair, so "x" reads back.
    QTest::newRow("value with blanks and quotes as given")
        << QByteArray("[S]\n") << "S"
        << "K"
        << "\"x\"" << QByteArray("[S]\nK=\"x\"\n") << "x";

    const QByteArray binaryHead = bytes("\x00\x01\xFF\xFE\r\x00[bad\n\xC3(=\x80\n");
    const QByteArray binaryTail = bytes("\x00\x00tail\xFF");
    // Binary bytes before and after stay unchanged, and only the line of the key is rewritten.
    QTest::newRow("binary file: only the key's line changes")
        << binaryHead + "[S]\r\nK=old\r\n" + binaryTail << "S"
        << "K"
        << "new" << binaryHead + "[S]\r\nK=new\r\n" + binaryTail << "new";
    // A file whose last line lacks a line break gets "\n\n" before the new section, with LF line
    // ends here.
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

// A narrow file mode is set first, so the check after setValue shows the replaced file keeps it.
// folderEntries shows that no temporary file is left.
void TestIniFile::write() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QFETCH(QString, readBack);

    writeFile(filePath("setting.ini"), before);
    const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                             QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(filePath("setting.ini"), permissions));
    IniFile ini;
    ini.Path = filePath("setting.ini");
    ini.Section = section;
    ini.Key = key;
    QVERIFY(ini.setValue(value));
    QCOMPARE(readFile(ini.Path), after);
    QCOMPARE(QFile::permissions(ini.Path), permissions); // the replacement keeps the file's mode
    QCOMPARE(ini.Value(), readBack);
    QCOMPARE(folderEntries(), QStringList{"setting.ini"});
}

// Creates the file on the first call. The second key joins [General], and [Download] follows after
// one blank line.
void TestIniFile::writeCreatesFile() {
    IniFile ini;
    ini.Path = filePath("setting.ini");
    ini.Section = "General";
    ini.Key = "RunDay";
    QVERIFY(ini.setValue("07-15-2010"));
    ini.Key = "RunDays";
    QVERIFY(ini.setValue("1"));
    ini.Section = "Download";
    ini.Key = "Download immediately";
    QVERIFY(ini.setValue("0"));
    QCOMPARE(readFile(ini.Path), QByteArray("[General]\nRunDay=07-15-2010\nRunDays=1\n\n"
                                            "[Download]\nDownload immediately=0\n"));
}

// Names that could not be written as one section header or one key line are refused: empty names,
// ']' or a line break in a section, or '=', a leading '[' or ';', a line break, a NUL or a blank
// around a key.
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

// A refused name must return false and leave the file's bytes exactly as they were.
void TestIniFile::writeRefusesBrokenNames() {
    QFETCH(QString, section);
    QFETCH(QString, key);

    const QByteArray before = "[S]\nK=old\n";
    writeFile(filePath("setting.ini"), before);
    IniFile ini;
    ini.Path = filePath("setting.ini");
    ini.Section = section;
    ini.Key = key;
    QVERIFY(!ini.setValue("x"));
    QCOMPARE(readFile(ini.Path), before);
}

// A failed write creates nothing: no missing parent folder, and nothing inside a folder given as
// the path.
void TestIniFile::writeToUnusablePath() {
    IniFile ini;
    ini.Section = "S";
    ini.Key = "K";
    QVERIFY(!ini.setValue("v")); // no path

    ini.Path = filePath("missing/setting.ini");
    QVERIFY(!ini.setValue("v"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("missing")));

    ini.Path = m_dir->path();
    QVERIFY(!ini.setValue("v"));
    QVERIFY(QFileInfo(m_dir->path()).isDir());
    QVERIFY(folderEntries().isEmpty());
}

void TestIniFile::writeFailureLeavesFileUnchanged_data() {
    QTest::addColumn<QString>("cause");
    // Works for every user, root included: a write past the limit fails half way.
    QTest::newRow("file size limit reached while writing") << "limit";
    if (geteuid() != 0) { // root writes into read-only folders and files
        QTest::newRow("read-only folder") << "read-only folder";
        QTest::newRow("read-only file") << "read-only file";
    }
}

// The file holds 10 + 8192 + 1 = 8203 bytes, so a 4096-byte size limit stops any rewrite of it
// part way through.
void TestIniFile::writeFailureLeavesFileUnchanged() {
    QFETCH(QString, cause);

    const QByteArray before = "[S]\nK=old\n" + QByteArray(8192, ';') + "\n";
    writeFile(filePath("setting.ini"), before);
    IniFile ini;
    ini.Path = filePath("setting.ini");
    ini.Section = "S";
    ini.Key = "K";

    bool written = true;
    if (cause == "limit") {
        // RLIMIT_FSIZE caps how large a file may grow. SIGXFSZ is ignored so that going past the
        // cap makes the write report an error instead of ending the process. The old limit and
        // handler are put back right after the call.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = 4096;
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        written = ini.setValue("new");
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    } else {
        // The "read-only folder" row removes write permission from the folder, so no new file can
        // be made beside setting.ini. The other row removes it from setting.ini itself. The old
        // mode is restored after the call.
        QFile protectedFile(cause == "read-only folder" ? m_dir->path() : ini.Path);
        const auto permissions = protectedFile.permissions();
        QVERIFY(
            protectedFile.setPermissions(permissions & ~(QFile::WriteOwner | QFile::WriteUser |
                                                         QFile::WriteGroup | QFile::WriteOther)));
        written = ini.setValue("new");
        protectedFile.setPermissions(permissions);
    }
    // A failed write returns false, keeps the old bytes, leaves no temporary file and still reads
    // back "old".
    QVERIFY(!written);
    QCOMPARE(readFile(ini.Path), before);
    QCOMPARE(folderEntries(), QStringList{"setting.ini"});
    QCOMPARE(ini.Value(), "old");
}

// The framing is stored as an int column and turned back into TestHttpServer::Framing in download.
void TestIniFile::download_data() {
    QTest::addColumn<int>("framing");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("redirects");

    const int length = int(TestHttpServer::Framing::ContentLength);
    QTest::newRow("small body") << length << qint64(300) << 0;
    QTest::newRow("empty body") << length << qint64(0) << 0;
    QTest::newRow("large body") << length << qint64(3 * 1024 * 1024 + 17) << 0;
    // These rows use no Content-Length: one body ends when the server closes the connection, the
    // other is sent in chunks.
    QTest::newRow("no length, ended by closing")
        << int(TestHttpServer::Framing::Close) << qint64(200000) << 0;
    QTest::newRow("chunked") << int(TestHttpServer::Framing::Chunked) << qint64(200000) << 0;
    // Two redirect hops must be followed before the file arrives.
    QTest::newRow("redirects followed") << length << qint64(1000) << 2;
}

void TestIniFile::download() {
    QFETCH(int, framing);
    QFETCH(qint64, size);
    QFETCH(int, redirects);

    // The body is generatedSize bytes made by the server and sent in pieces of chunkSize.
    TestHttpServer::Response response;
    response.generatedSize = size;
    response.framing = TestHttpServer::Framing(framing);
    response.chunkSize = 50000;
    m_server.setRoute("/krmdata/version.ini", response);
    QString path = "/krmdata/version.ini";
    // Builds the chain backwards. With redirects = 2, /hop0 points to the relative path
    // "/krmdata/version.ini" and /hop1 to the full URL of /hop0. The download starts at /hop1, so
    // both forms of redirect target are followed.
    for (int i = 0; i < redirects; ++i) {
        const QString from = QStringLiteral("/hop%1").arg(i);
        m_server.setRedirect(from, i == 0 ? path : m_server.url(path));
        path = from;
    }
    // An older copy is replaced.
    writeFile(filePath("version.ini"), "old copy");

    IniFile ini;
    // On success the target path is returned, and the file holds exactly the generated body.
    QCOMPARE(ini.DownloadFile(m_server.url(path), filePath("version.ini")),
             filePath("version.ini"));
    QCOMPARE(readFile(filePath("version.ini")), TestHttpServer::generatedBytes(0, size));
    // The old copy is replaced, and no temporary file remains beside it.
    QCOMPARE(folderEntries(), QStringList{"version.ini"});

    const QList<TestHttpServer::Request> requests = m_server.requests();
    // Qt may send a request again on a fresh connection when a kept-alive one closes.
    QVERIFY(requests.size() >= redirects + 1);
    // Whatever the number of requests, the last one must be a GET of the final path.
    QCOMPARE(requests.back().method, QByteArray("GET"));
    QCOMPARE(requests.back().path(), "/krmdata/version.ini");
    // Asks for the newest version, past any cache on the way.
    QVERIFY(requests.front().header("Cache-Control").contains("no-cache"));
}

// Each row must fail: an error status, a body shorter than announced, a redirect to itself, a
// local port that serves no HTTP, or a string that is not a URL.
void TestIniFile::downloadFailure_data() {
    QTest::addColumn<QString>("path");

    QTest::newRow("not found") << "/missing.ini";
    QTest::newRow("server error") << "/error.ini";
    QTest::newRow("cut before the announced length") << "/cut.ini";
    QTest::newRow("redirect loop") << "/loop.ini";
    QTest::newRow("refused connection") << "refused";
    QTest::newRow("not an address") << "::::";
}

void TestIniFile::downloadFailure() {
    QFETCH(QString, path);

    // The routes are set every row, though each row uses only the one its path names.
    m_server.setRoute("/error.ini", 500, {}, "failure page");
    m_server.setRoute("/missing.ini", 404, {}, "not found page");
    TestHttpServer::Response cut;
    cut.generatedSize = 100000;
    // The server announces 100000 bytes but stops after 40000, so the download is short of its
    // length.
    cut.cutAfter = 40000;
    cut.chunkSize = 10000;
    m_server.setRoute("/cut.ini", cut);
    m_server.setRedirect("/loop.ini", "/loop.ini");

    QString url = m_server.url(path);
    if (path == "refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/v.ini").arg(closed.serverPort());
    } else if (path == "::::") {
        // "::::" is passed to DownloadFile unchanged, as the whole URL.
        url = path;
    }

    IniFile ini;
    const QString target = filePath("version.ini");
    // A failed download returns empty and creates no file in the folder.
    QCOMPARE(ini.DownloadFile(url, target), QString());
    QVERIFY(folderEntries().isEmpty());

    // An earlier copy survives a failed download.
    writeFile(target, "earlier copy");
    QCOMPARE(ini.DownloadFile(url, target), QString());
    QCOMPARE(readFile(target), QByteArray("earlier copy"));
    QCOMPARE(folderEntries(), QStringList{"version.ini"});
}

// A target inside a missing folder, or a target that is a folder, returns empty and creates
// nothing.
void TestIniFile::downloadToUnwritableTarget() {
    m_server.setRoute("/v.ini", 200, {}, "content");
    IniFile ini;
    QCOMPARE(ini.DownloadFile(m_server.url("/v.ini"), filePath("missing/v.ini")), QString());
    QCOMPARE(ini.DownloadFile(m_server.url("/v.ini"), m_dir->path()), QString());
    QVERIFY(folderEntries().isEmpty());
}

// The one-argument DownloadFile saves into Application::folder() under the name after the URL's
// last '/': here m_dir plus "/version.ini". The downloaded file is then read as an INI file.
void TestIniFile::downloadToAppFolder() {
    Application::setFolder(m_dir->path());
    m_server.setRoute("/krmdata/version.ini", 200, {}, "[Update]\nVersion=2.0.0\n");

    IniFile ini;
    const QString expected = m_dir->path() + "/version.ini";
    QCOMPARE(ini.DownloadFile(m_server.url("/krmdata/version.ini")), expected);
    ini.Path = expected;
    ini.Section = "Update";
    ini.Key = "Version";
    QCOMPARE(ini.Value(), "2.0.0");

    // An address without a name after its last "/" gives no file name.
    QCOMPARE(ini.DownloadFile(m_server.url("/krmdata/")), QString());
    // The failed call left only the earlier version.ini behind.
    QCOMPARE(folderEntries(), QStringList{"version.ini"});
    // Restored here as well as in cleanupTestCase, so later tests see the original folder.
    Application::setFolder(m_appFolder);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
