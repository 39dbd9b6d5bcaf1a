/*
 * Data-driven Qt tests fix the behaviour of the FileNaming string helpers and of its search for a
 * free numbered file name. Each _data slot fills a table whose rows pair an input with the
 * expected output. QTest then runs the slot of the same name once per row, fetching the columns by
 * name and comparing the helper's result. The unique-name tests create real files, folders and
 * dangling links in a fresh temporary folder, because the search looks at the disk. One of them
 * also passes a predicate to see which candidates get asked about.
 */
#include "platform/FileNaming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFileNaming : public QObject {
    Q_OBJECT

private slots:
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
    void getUniqueFileName_data();
    void getUniqueFileName();
    void getUniqueFileNameSkipsTakenNames();
};

void TestFileNaming::replaceIllegalFileChars_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The colon, slash, asterisk, question mark, angle brackets, pipe and the fullwidth colon
    // U+FF1A each become one underscore.
    QTest::newRow("every character")
        << QStringLiteral("a:b/c*d?e<f>g|h\uFF1Ai") << QStringLiteral("a_b_c_d_e_f_g_h_i");
    // Each occurrence is replaced on its own; runs are not merged into a single underscore.
    QTest::newRow("repeated") << QStringLiteral("??::") << QStringLiteral("____");
    // Backslash and double quote are outside the replaced set and pass through.
    QTest::newRow("backslash and quote stay")
        << QStringLiteral("a\\b\"c") << QStringLiteral("a\\b\"c");
    // A null input compares equal to an empty result, since QString treats null and empty as
    // equal.
    QTest::newRow("empty") << QString() << QString();
    // A NUL is removed rather than turned into an underscore, so the parts on both sides join up:
    // "victim", NUL, ".mp4" gives "victim.mp4".
    QTest::newRow("NUL dropped") << QStringLiteral("victim") + QChar(0) + QStringLiteral(".mp4")
                                 << QStringLiteral("victim.mp4");
    // The literal is split after \x01 so that the following b is not read as a further hex digit.
    // Traced: \x01, tab, newline, \x1F and DEL are dropped while the colon becomes an underscore,
    // leaving "abcd_e".
    QTest::newRow("control characters dropped") << QStringLiteral("a\x01"
                                                                  "b\tc\nd\x1F:e\x7F")
                                                << QStringLiteral("abcd_e");
    // Space and characters past DEL, U+0080 included, are neither dropped nor replaced.
    QTest::newRow("space and beyond ASCII stay")
        << QStringLiteral("a b\u0080\u00e9") << QStringLiteral("a b\u0080\u00e9");
}

void TestFileNaming::replaceIllegalFileChars() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(FileNaming::replaceIllegalFileChars(text), expected);
}

void TestFileNaming::normalizeFolderPath_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // normalizeFolderPath appends a '/' only when the text does not already end in one.
    QTest::newRow("separator appended")
        << QStringLiteral("/home/u/Video") << QStringLiteral("/home/u/Video/");
    QTest::newRow("already ends in separator")
        << QStringLiteral("/home/u/Video/") << QStringLiteral("/home/u/Video/");
    // Even an empty path gets the separator, yielding "/".
    QTest::newRow("empty") << QString() << QStringLiteral("/");
    // Unlike replaceIllegalFileChars, colon and '/' survive here so the path keeps its structure,
    // while the rest of the set, fullwidth colon included, still becomes underscores.
    QTest::newRow("colon and separators kept")
        << QStringLiteral("/m:n/x*y?z<a>b|c\uFF1Ad") << QStringLiteral("/m:n/x_y_z_a_b_c_d/");
    // NUL, \x01 and DEL are removed before the separator is added, so the pieces join into
    // "/home/u/Video/".
    QTest::newRow("control characters dropped")
        << QStringLiteral("/home/u/Vi") + QChar(0) + QStringLiteral("de\x01o\x7F")
        << QStringLiteral("/home/u/Video/");
}

void TestFileNaming::normalizeFolderPath() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(FileNaming::normalizeFolderPath(text), expected);
}

void TestFileNaming::excludeBackSlash_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // excludeBackSlash strips a trailing '/' and leaves other text as it is.
    QTest::newRow("trailing separator")
        << QStringLiteral("/home/u/Downloads/") << QStringLiteral("/home/u/Downloads");
    QTest::newRow("no trailing separator")
        << QStringLiteral("/home/u/Downloads") << QStringLiteral("/home/u/Downloads");
    // Only the last separator goes, so "/a//" keeps one.
    QTest::newRow("only one removed") << QStringLiteral("/a//") << QStringLiteral("/a/");
    // The root loses its only character, and this empty result does not count as an error, unlike
    // empty input.
    QTest::newRow("root") << QStringLiteral("/") << QString();
}

void TestFileNaming::excludeBackSlash() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Pre-filling the out-parameter proves a successful call clears it rather than leaving an
    // earlier message in place.
    QString error = QStringLiteral("stale");
    QCOMPARE(FileNaming::excludeBackSlash(text, &error), expected);
    QCOMPARE(error, QString());
}

// Empty input is the failing case: the result is empty and both the message and the caption
// constant are fixed texts.
void TestFileNaming::excludeBackSlashOfEmptyText() {
    QString error;
    QCOMPARE(FileNaming::excludeBackSlash(QString(), &error), QString());
    QCOMPARE(error, QStringLiteral("Invalid procedure call or argument"));
    QCOMPARE(QLatin1String(FileNaming::ExcludeBackSlashCaption),
             QLatin1String("Error in ExcludeBackSlash"));
    // A caller that does not ask for the error gets the same result.
    QCOMPARE(FileNaming::excludeBackSlash(QString()), QString());
}

void TestFileNaming::getNamePart_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // getNamePart returns what precedes the first dot, so later dots stay out of the name.
    QTest::newRow("first dot") << QStringLiteral("clip.part1.flv") << QStringLiteral("clip");
    // Without a dot the result is empty, not the whole text.
    QTest::newRow("no dot") << QStringLiteral("clip") << QString();
    QTest::newRow("leading dot") << QStringLiteral(".flv") << QString();
}

void TestFileNaming::getNamePart() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(FileNaming::getNamePart(text), expected);
}

void TestFileNaming::getFileExtension_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // getFileExtension returns the text after the last dot in lower case.
    QTest::newRow("lower-cased") << QStringLiteral("Clip.FLV") << QStringLiteral("flv");
    QTest::newRow("last dot") << QStringLiteral("clip.part1.Mp4") << QStringLiteral("mp4");
    // With no dot the whole text comes back lower-cased, unlike getNamePart's empty result.
    QTest::newRow("no dot") << QStringLiteral("NoDot") << QStringLiteral("nodot");
    // A trailing dot leaves an empty extension.
    QTest::newRow("ends in dot") << QStringLiteral("clip.") << QString();
    // The address is not parsed, so a query string after the last dot stays in the extension.
    QTest::newRow("query stays") << QStringLiteral("http://h.example/a.mp3?x=1")
                                 << QStringLiteral("mp3?x=1");
}

void TestFileNaming::getFileExtension() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(FileNaming::getFileExtension(text), expected);
}

void TestFileNaming::getSiteName_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    QTest::newRow("three labels") << QStringLiteral("http://www.videosite.net/watch?v=1")
                                  << QStringLiteral("videosite");
    // With four labels it is still the second-to-last, c, not the second label.
    QTest::newRow("four labels") << QStringLiteral("http://a.b.c.d/") << QStringLiteral("c");
    // The port after the colon does not become part of a label.
    QTest::newRow("port") << QStringLiteral("http://www.site.example:8080/x")
                          << QStringLiteral("site");
    // A host with fewer than three labels yields an empty string.
    QTest::newRow("two labels") << QStringLiteral("http://videosite.net/x") << QString();
    QTest::newRow("one label") << QStringLiteral("http://localhost/x") << QString();
    // Without a '/' after the host nothing is found.
    QTest::newRow("no path") << QStringLiteral("http://www.videosite.net") << QString();
    QTest::newRow("no scheme") << QStringLiteral("www.videosite.net/x") << QString();
    // Dots after the host's '/' do not count as labels.
    QTest::newRow("dot only in path") << QStringLiteral("http://host/a.b.c") << QString();
    QTest::newRow("leading dot") << QStringLiteral("http://.net/x") << QString();
}

void TestFileNaming::getSiteName() {
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(FileNaming::getSiteName(address), expected);
}

void TestFileNaming::getUniqueFileName_data() {
    QTest::addColumn<QStringList>("files"); // a trailing "/" makes a folder, "@" a dangling link
    // Tells whether the folder path handed to getUniqueFileName ends in '/', so both spellings are
    // exercised.
    QTest::addColumn<bool>("folderEndsInSeparator");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("withExtension");
    QTest::addColumn<QString>("expected");

    // With clip.flv and clip(1).flv present the first free number is 2.
    const QStringList taken = {QStringLiteral("clip.flv"), QStringLiteral("clip(1).flv")};
    // withExtension false returns the bare numbered name, although the files checked carry the
    // extension.
    QTest::newRow("second number") << taken << true << QStringLiteral("clip")
                                   << QStringLiteral("flv") << false << QStringLiteral("clip(2)");
    QTest::newRow("with extension")
        << taken << true << QStringLiteral("clip") << QStringLiteral("flv") << true
        << QStringLiteral("clip(2).flv");
    // A leading dot on the extension and a folder without a trailing separator still give
    // clip(2).flv, so neither is doubled nor lost in the checked path.
    QTest::newRow("extension with dot, folder without separator")
        << taken << false << QStringLiteral("clip") << QStringLiteral(".flv") << true
        << QStringLiteral("clip(2).flv");
    // Numbering starts at 1 and the un-numbered name is not a candidate, so clip(1).flv is
    // returned.
    QTest::newRow("plain name never proposed")
        << QStringList{QStringLiteral("clip.flv")} << true << QStringLiteral("clip")
        << QStringLiteral("flv") << true << QStringLiteral("clip(1).flv");
    // Only files with the same extension block a number, so clip(1).mp4 is free.
    QTest::newRow("other extension does not count")
        << taken << true << QStringLiteral("clip") << QStringLiteral("mp4") << true
        << QStringLiteral("clip(1).mp4");
    // The search climbs from 1 and takes the first free number, filling the gap at 2 rather than
    // going past 3.
    QTest::newRow("gap is filled")
        << QStringList{QStringLiteral("clip(1).flv"), QStringLiteral("clip(3).flv")} << true
        << QStringLiteral("clip") << QStringLiteral("flv") << true << QStringLiteral("clip(2).flv");
    // An empty extension adds no dot, so the file clip(1) blocks 1 and clip(2) is returned.
    QTest::newRow("empty extension")
        << QStringList{QStringLiteral("clip(1)")} << true << QStringLiteral("clip") << QString()
        << true << QStringLiteral("clip(2)");
    // A folder under the candidate name blocks it like a file.
    QTest::newRow("folder of that name")
        << QStringList{QStringLiteral("clip(1).flv/")} << true << QStringLiteral("clip")
        << QStringLiteral("flv") << true << QStringLiteral("clip(2).flv");
    // A link whose target is missing still blocks the name, so a check that followed the link
    // would not be enough.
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

    // A fresh folder per row keeps rows apart; QTemporaryDir removes it when the test returns.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir folder(dir.path());
    for (const QString& file : files) {
        // Entries follow the column's markers: trailing '/' a folder, leading '@' a link to a
        // target that is never created, anything else an empty file.
        if (file.endsWith(u'/')) {
            QVERIFY(folder.mkdir(file.chopped(1)));
        } else if (file.startsWith(u'@')) {
            QVERIFY(QFile::link(folder.filePath(QStringLiteral("missing-target")),
                                folder.filePath(file.mid(1))));
        } else {
            // Opening for writing creates the empty file; it closes when f leaves the loop body.
            QFile f(folder.filePath(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

    const QString path = folderEndsInSeparator ? dir.path() + u'/' : dir.path();
    QCOMPARE(FileNaming::getUniqueFileName(path, name, extension, withExtension), expected);
}

// Passes a predicate so names can count as taken without existing on disk.
void TestFileNaming::getUniqueFileNameSkipsTakenNames() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // clip(2).flv exists on disk only, while the predicate covers numbers 1 and 3.
    QFile existing(dir.filePath(QStringLiteral("clip(2).flv")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    QStringList asked;
    // Records every name it is asked about, extension included, and reports 1 and 3 as taken.
    const auto taken = [&asked](const QString& name) {
        asked << name;
        return name == u"clip(1).flv" || name == u"clip(3).flv";
    };
    // Traced: 1 is rejected by the predicate, 2 by the disk without asking, 3 by the predicate,
    // and 4 passes both, giving clip(4).flv.
    QCOMPARE(FileNaming::getUniqueFileName(dir.path(), QStringLiteral("clip"),
                                           QStringLiteral("flv"), true, taken),
             QStringLiteral("clip(4).flv"));
    // A file on disk is skipped without asking.
    QCOMPARE(asked, (QStringList{"clip(1).flv", "clip(3).flv", "clip(4).flv"}));
}

// QTEST_GUILESS_MAIN builds a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFileNaming)
#include "tst_filenaming.moc"
