/*
 * Qt Test cases for the FileNaming helpers, driven by data tables: each *_data slot adds named
 * rows, and its paired slot fetches one row and compares the helper's result with the expected
 * value. initTestCase puts MessageBox into automatic mode and fills the shared ContentTypeTables
 * once. init empties the record read through MessageBox::shown(), so a test sees only the boxes
 * its own call raised. The GetFileNameFromURL rows build their own tables per row, while one test
 * goes through the shared SocketTable. The GetUniqueFileName rows create real files, folders and
 * dangling links in a fresh temporary folder before asking for a name.
 */
#include "download/FileNaming.h"
#include "monitor/ContentTypeTables.h"
#include "monitor/SocketTable.h"
#include "ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace FileNaming;

// Each private slot is run by QTest, and every name ending in _data supplies the rows for the slot
// of the same name without it.
class TestFileNaming : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void replaceIllegalFileChars_data();
    void replaceIllegalFileChars();
    void normalizeFolderPath_data();
    void normalizeFolderPath();
    void excludeBackSlash_data();
    void excludeBackSlash();
    void excludeBackSlashOfEmptyText();
    void getNamePart_data();
    void getNamePart();
    void getFileExtension_data();
    void getFileExtension();
    void getSiteName_data();
    void getSiteName();
    void getFileNameFromURL_data();
    void getFileNameFromURL();
    void getFileNameFromURLUsesSharedTables();
    void getUniqueFileName_data();
    void getUniqueFileName();
};

// Runs once before all tests. The shared tables filled here back the one-argument
// GetFileNameFromURL call in getFileNameFromURLUsesSharedTables, which is given no tables of its
// own.
void TestFileNaming::initTestCase() {
    MessageBox::setAutomatic(true);
    ContentTypeTables& tables = ContentTypeTables::shared();
    tables.SetContentTypeLeft();
    tables.SetContentType();
    tables.SetRegularSuffix();
}

// QTest calls this before every test function and, for data-driven ones, before every row, so the
// MessageBox checks never count a box left over from an earlier call.
void TestFileNaming::init() {
    MessageBox::clearShown();
}

void TestFileNaming::replaceIllegalFileChars_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("every character")
        << QStringLiteral("a:b/c*d?e<f>g|h\uFF1Ai") << QStringLiteral("a_b_c_d_e_f_g_h_i");
    QTest::newRow("repeated") << QStringLiteral("??::") << QStringLiteral("____");
    // Backslash and double quote are outside the replaced set, so they pass through unchanged.
    QTest::newRow("backslash and quote stay")
        << QStringLiteral("a\\b\"c") << QStringLiteral("a\\b\"c");
    // QCOMPARE treats a null and an empty QString as equal, so this only checks that nothing is
    // added to empty input.
    QTest::newRow("empty") << QString() << QString();
}

void TestFileNaming::replaceIllegalFileChars() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ReplaceIllegalFileChars(text), expected);
}

void TestFileNaming::normalizeFolderPath_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // A single '/' is appended only when the path does not already end in one.
    QTest::newRow("separator appended")
        << QStringLiteral("/home/u/Video") << QStringLiteral("/home/u/Video/");
    QTest::newRow("already ends in separator")
        << QStringLiteral("/home/u/Video/") << QStringLiteral("/home/u/Video/");
    // Empty input still gets the separator, giving "/" rather than an empty path.
    QTest::newRow("empty") << QString() << QStringLiteral("/");
    QTest::newRow("colon and separators kept")
        << QStringLiteral("/m:n/x*y?z<a>b|c\uFF1Ad") << QStringLiteral("/m:n/x_y_z_a_b_c_d/");
}

void TestFileNaming::normalizeFolderPath() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(NormalizeFolderPath(text), expected);
}

void TestFileNaming::excludeBackSlash_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("trailing separator")
        << QStringLiteral("/home/u/Downloads/") << QStringLiteral("/home/u/Downloads");
    QTest::newRow("no trailing separator")
        << QStringLiteral("/home/u/Downloads") << QStringLiteral("/home/u/Downloads");
    // Only one trailing separator is chopped, so "/a//" keeps one.
    QTest::newRow("only one removed") << QStringLiteral("/a//") << QStringLiteral("/a/");
    // The root path loses its only character and becomes empty, and unlike empty input it raises
    // no message.
    QTest::newRow("root") << QStringLiteral("/") << QString();
}

void TestFileNaming::excludeBackSlash() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ExcludeBackSlash(text), expected);
    // None of these rows may raise a message box; only empty input does, which is checked
    // separately.
    QVERIFY(MessageBox::shown().isEmpty());
}

// Empty input is the error case: the result is empty and exactly one critical box captioned "Error
// in ExcludeBackSlash", with some text, is recorded.
void TestFileNaming::excludeBackSlashOfEmptyText() {
    QCOMPARE(ExcludeBackSlash(QString()), QString());
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().caption, QStringLiteral("Error in ExcludeBackSlash"));
    QCOMPARE(shown.first().icon, QMessageBox::Critical);
    QVERIFY(!shown.first().text.isEmpty());
}

void TestFileNaming::getNamePart_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Only text before the first dot is kept: "clip.part1.flv" gives "clip", not "clip.part1".
    QTest::newRow("first dot") << QStringLiteral("clip.part1.flv") << QStringLiteral("clip");
    // No dot, or a dot at the very start, both give an empty name part.
    QTest::newRow("no dot") << QStringLiteral("clip") << QString();
    QTest::newRow("leading dot") << QStringLiteral(".flv") << QString();
}

void TestFileNaming::getNamePart() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(GetNamePart(text), expected);
}

void TestFileNaming::getFileExtension_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Text after the last dot, lower-cased, so "clip.part1.Mp4" gives "mp4".
    QTest::newRow("lower-cased") << QStringLiteral("Clip.FLV") << QStringLiteral("flv");
    QTest::newRow("last dot") << QStringLiteral("clip.part1.Mp4") << QStringLiteral("mp4");
    // Without a dot the whole text is returned lower-cased, while a trailing dot gives empty.
    QTest::newRow("no dot") << QStringLiteral("NoDot") << QStringLiteral("nodot");
    QTest::newRow("ends in dot") << QStringLiteral("clip.") << QString();
    // Query strings are not stripped, so the result runs from the last dot to the end: "mp3?x=1".
    QTest::newRow("query stays") << QStringLiteral("http://h.example/a.mp3?x=1")
                                 << QStringLiteral("mp3?x=1");
}

void TestFileNaming::getFileExtension() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(GetFileExtension(text), expected);
}

void TestFileNaming::getSiteName_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    QTest::newRow("three labels") << QStringLiteral("http://www.videosite.net/watch?v=1")
                                  << QStringLiteral("videosite");
    QTest::newRow("four labels") << QStringLiteral("http://a.b.c.d/") << QStringLiteral("c");
    QTest::newRow("port") << QStringLiteral("http://www.site.example:8080/x")
                          << QStringLiteral("site");
    // Each address below gives empty: a host of one or two labels, no path after the host, no
    // scheme, dots only in the path, or an empty first label.
    QTest::newRow("two labels") << QStringLiteral("http://videosite.net/x") << QString();
    QTest::newRow("one label") << QStringLiteral("http://localhost/x") << QString();
    QTest::newRow("no path") << QStringLiteral("http://www.videosite.net") << QString();
    QTest::newRow("no scheme") << QStringLiteral("www.videosite.net/x") << QString();
    QTest::newRow("dot only in path") << QStringLiteral("http://host/a.b.c") << QString();
    QTest::newRow("leading dot") << QStringLiteral("http://.net/x") << QString();
}

void TestFileNaming::getSiteName() {
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(GetSiteName(address), expected);
}

// Each row may record a URL and content type under one socket. The removed column says whether a
// successful lookup must drop that record. Empty expected means no file name could be made.
void TestFileNaming::getFileNameFromURL_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("recordedUrl"); // "" records nothing
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("removed");

    const QString flv = QStringLiteral("video/flv");
    // A name whose last path segment already ends in a known suffix is returned as is, and the
    // socket record stays.
    QTest::newRow("suffix kept") << QStringLiteral("http://h.example/movie.MP4")
                                 << QStringLiteral("http://h.example/movie.MP4") << flv
                                 << QStringLiteral("movie.MP4") << false;
    // "clipflv" is accepted with no record at all, so the suffix match here does not need a dot
    // before it.
    QTest::newRow("suffix without dot") << QStringLiteral("http://h.example/clipflv") << QString()
                                        << QString() << QStringLiteral("clipflv") << false;
    // The '?' of the query becomes '_' and the ".mp3" inside the query counts as the suffix.
    QTest::newRow("suffix in query") << QStringLiteral("http://h.example/get?f=a.mp3") << QString()
                                     << QString() << QStringLiteral("get_f=a.mp3") << false;
    // With no known suffix, the recorded type supplies ".flv": "get_video?id=7" becomes
    // "get_video_id=7.flv", and the record is dropped.
    QTest::newRow("type recorded") << QStringLiteral("http://h.example/get_video?id=7")
                                   << QStringLiteral("http://h.example/get_video?id=7") << flv
                                   << QStringLiteral("get_video_id=7.flv") << true;
    // The recorded URL and the content type are matched without regard to case, so "Video/X-MP4"
    // still gives ".mp4".
    QTest::newRow("type and url in other case")
        << QStringLiteral("http://h.example/watch") << QStringLiteral("HTTP://H.EXAMPLE/WATCH")
        << QStringLiteral("Video/X-MP4") << QStringLiteral("watch.mp4") << true;
    // An address without '/' is used whole as the name part.
    QTest::newRow("no slash") << QStringLiteral("clip") << QStringLiteral("clip")
                              << QStringLiteral("video/mp4") << QStringLiteral("clip.mp4") << true;
    // A recorded type that maps to no suffix gives empty and leaves the record in place, as does a
    // missing record or one for another URL.
    QTest::newRow("unknown type") << QStringLiteral("http://h.example/page")
                                  << QStringLiteral("http://h.example/page")
                                  << QStringLiteral("text/html") << QString() << false;
    QTest::newRow("no record") << QStringLiteral("http://h.example/page") << QString() << QString()
                               << QString() << false;
    QTest::newRow("record of another url")
        << QStringLiteral("http://h.example/page") << QStringLiteral("http://h.example/other")
        << flv << QString() << false;
    // A last segment of "." or ".." is turned into "_" before the type's suffix is added; without
    // a record, ".." gives empty.
    QTest::newRow("dot name") << QStringLiteral("http://h.example/.")
                              << QStringLiteral("http://h.example/.") << flv
                              << QStringLiteral("_.flv") << true;
    QTest::newRow("dot-dot name") << QStringLiteral("http://h.example/..")
                                  << QStringLiteral("http://h.example/..") << flv
                                  << QStringLiteral("_.flv") << true;
    QTest::newRow("dot-dot name, no record")
        << QStringLiteral("http://h.example/..") << QString() << QString() << QString() << false;
}

void TestFileNaming::getFileNameFromURL() {
    QFETCH(QString, address);
    QFETCH(QString, recordedUrl);
    QFETCH(QString, contentType);
    QFETCH(QString, expected);
    QFETCH(bool, removed);

    // Fresh tables for each row keep one row's socket records from reaching another. They are
    // filled like the shared ones in initTestCase.
    ContentTypeTables tables;
    tables.SetContentTypeLeft();
    tables.SetContentType();
    tables.SetRegularSuffix();
    SocketTable sockets;
    // The same id files both the URL and its content type, tying them together as one socket's
    // record.
    const qint64 socket = 512;
    if (!recordedUrl.isEmpty()) {
        sockets.AddSocketURL(socket, recordedUrl);
        sockets.AddSocketContentType(socket, contentType);
    }

    QCOMPARE(GetFileNameFromURL(address, sockets, tables), expected);

    // Rows that recorded nothing have no record to inspect after the call.
    if (recordedUrl.isEmpty())
        return;
    // A dropped record must clear both the socket's URL and the URL's content type, and the id
    // must then accept a new URL.
    if (removed) {
        QCOMPARE(sockets.GetSocketURL(socket), QString());
        QCOMPARE(sockets.GetURLContentType(recordedUrl), QString());
        // The socket is free for the next request.
        sockets.AddSocketURL(socket, QStringLiteral("http://h.example/next"));
        QCOMPARE(sockets.GetSocketURL(socket), QStringLiteral("http://h.example/next"));
    } else {
        // Otherwise both lookups must still return exactly what was recorded.
        QCOMPARE(sockets.GetSocketURL(socket), recordedUrl);
        QCOMPARE(sockets.GetURLContentType(recordedUrl), contentType);
    }
}

// The one-argument overload is expected to read the shared SocketTable and the tables filled in
// initTestCase. The type padded with blanks still yields ".flv", and the record is dropped. A
// second call on the same address therefore finds nothing and returns empty.
void TestFileNaming::getFileNameFromURLUsesSharedTables() {
    const QString address = QStringLiteral("http://shared.example/stream?id=9");
    SocketTable::shared().AddSocketURL(4242, address);
    SocketTable::shared().AddSocketContentType(4242, QStringLiteral(" video/x-flv "));

    QCOMPARE(GetFileNameFromURL(address), QStringLiteral("stream_id=9.flv"));
    QCOMPARE(SocketTable::shared().GetSocketURL(4242), QString());
    QCOMPARE(GetFileNameFromURL(address), QString());
}

// Numbers go in parentheses before the extension, and the lowest free number from 1 up is chosen.
// withExtension only decides whether the extension appears in the result, since files are always
// checked with it.
void TestFileNaming::getUniqueFileName_data() {
    QTest::addColumn<QStringList>("files"); // a trailing "/" makes a folder, "@" a dangling link
    QTest::addColumn<bool>("folderEndsInSeparator");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("withExtension");
    QTest::addColumn<QString>("expected");

    const QStringList taken = {QStringLiteral("clip.flv"), QStringLiteral("clip(1).flv")};
    // clip.flv and clip(1).flv are taken, so the answer is number 2, returned without ".flv"
    // because withExtension is false.
    QTest::newRow("second number") << taken << true << QStringLiteral("clip")
                                   << QStringLiteral("flv") << false << QStringLiteral("clip(2)");
    QTest::newRow("with extension")
        << taken << true << QStringLiteral("clip") << QStringLiteral("flv") << true
        << QStringLiteral("clip(2).flv");
    // A leading dot on the extension is not doubled, and a folder path without a trailing '/'
    // works the same.
    QTest::newRow("extension with dot, folder without separator")
        << taken << false << QStringLiteral("clip") << QStringLiteral(".flv") << true
        << QStringLiteral("clip(2).flv");
    QTest::newRow("plain name never proposed")
        << QStringList{QStringLiteral("clip.flv")} << true << QStringLiteral("clip")
        << QStringLiteral("flv") << true << QStringLiteral("clip(1).flv");
    // Only files with the same extension block a number, so clip(1).mp4 is free despite
    // clip(1).flv.
    QTest::newRow("other extension does not count")
        << taken << true << QStringLiteral("clip") << QStringLiteral("mp4") << true
        << QStringLiteral("clip(1).mp4");
    // With 1 and 3 taken, the gap 2 is returned rather than 4.
    QTest::newRow("gap is filled")
        << QStringList{QStringLiteral("clip(1).flv"), QStringLiteral("clip(3).flv")} << true
        << QStringLiteral("clip") << QStringLiteral("flv") << true << QStringLiteral("clip(2).flv");
    // An empty extension adds no dot, so the plain file "clip(1)" blocks number 1.
    QTest::newRow("empty extension")
        << QStringList{QStringLiteral("clip(1)")} << true << QStringLiteral("clip") << QString()
        << true << QStringLiteral("clip(2)");
    // A folder or a symbolic link whose target is missing also blocks its number, not only a
    // regular file.
    QTest::newRow("folder of that name")
        << QStringList{QStringLiteral("clip(1).flv/")} << true << QStringLiteral("clip")
        << QStringLiteral("flv") << true << QStringLiteral("clip(2).flv");
    QTest::newRow("dangling link")
        << QStringList{QStringLiteral("@clip(1).flv")} << true << QStringLiteral("clip")
        << QStringLiteral("flv") << false << QStringLiteral("clip(2)");
}

void TestFileNaming::getUniqueFileName() {
    QFETCH(QStringList, files);
    QFETCH(bool, folderEndsInSeparator);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(bool, withExtension);
    QFETCH(QString, expected);

    // QTemporaryDir deletes the folder and everything created in it when it goes out of scope at
    // the end of the row.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir folder(dir.path());
    for (const QString& file : files) {
        if (file.endsWith(u'/')) {
            // chopped(1) drops the trailing '/' marker, so "clip(1).flv/" becomes a folder named
            // "clip(1).flv".
            QVERIFY(folder.mkdir(file.chopped(1)));
        } else if (file.startsWith(u'@')) {
            // The link points at "missing-target", which is never created, so only a dangling link
            // of that name exists.
            QVERIFY(QFile::link(folder.filePath(QStringLiteral("missing-target")),
                                folder.filePath(file.mid(1))));
        } else {
            QFile f(folder.filePath(file));
            // Opening for writing creates an empty file, which is enough to occupy the name.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

    // Both spellings of the folder path are tried, with and without the final '/'.
    const QString path = folderEndsInSeparator ? dir.path() + u'/' : dir.path();
    QCOMPARE(GetUniqueFileName(path, name, extension, withExtension), expected);
}

QTEST_GUILESS_MAIN(TestFileNaming)
#include "tst_filenaming.moc"
