/*
 * Table-driven checks that ContentDisposition, built from a raw header value, yields the
 * disposition type in lower case and a file name. fileName_data lists the header bytes with the
 * expected type and name, and fileName builds a parser for each row and compares both results. The
 * rows cover quoting and escapes, the extended filename* form with its charsets and its fallback
 * to the plain filename, raw byte encodings, removal of folder parts, and malformed or empty
 * input, where the results are empty strings.
 */
#include "download/ContentDisposition.h"

#include <QTest>

class tst_ContentDisposition : public QObject {
    Q_OBJECT
private slots:
    void fileName_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("fileName");

        QTest::newRow("token") << QByteArray("attachment; filename=clip.mp4")
                               << QStringLiteral("attachment") << QStringLiteral("clip.mp4");
        // Parameter names match regardless of case, the type comes back in lower case, a quoted
        // value may hold a semicolon, and backslash escapes are removed.
        QTest::newRow("quoted with a semicolon and escapes")
            << QByteArray("Attachment; FileName=\"a;b \\\"c\\\".flv\"")
            << QStringLiteral("attachment") << QStringLiteral("a;b \"c\".flv");
        // Spaces around ';' and '=' are dropped, those inside quotes kept, and an unrelated
        // trailing parameter is ignored.
        QTest::newRow("spaces around the parts")
            << QByteArray("inline ;  filename =  \"my clip.mp4\"  ; size=3")
            << QStringLiteral("inline") << QStringLiteral("my clip.mp4");
        // filename* is preferred over filename whether it comes first, as here, or second, as in
        // the next row.
        QTest::newRow("extended UTF-8 wins, in either order")
            << QByteArray("attachment; filename*=UTF-8''%e2%82%ac%20rates.mp4; filename=rates.mp4")
            << QStringLiteral("attachment") << QStringLiteral("\u20ac rates.mp4");
        QTest::newRow("extended with a language")
            << QByteArray("attachment; filename=\"x.mp4\"; filename*=utf-8'en'%C3%A9t%C3%A9.flv")
            << QStringLiteral("attachment") << QStringLiteral("\u00e9t\u00e9.flv");
        QTest::newRow("extended Latin-1")
            << QByteArray("attachment; filename*=ISO-8859-1''%E9t%E9.mp3")
            << QStringLiteral("attachment") << QStringLiteral("\u00e9t\u00e9.mp3");
        // filename* is used only with a known charset, complete percent escapes, bytes valid in
        // that charset and the charset''value form; when any of these fails, as in the next four
        // rows, the plain filename is used.
        QTest::newRow("unknown charset falls back")
            << QByteArray("attachment; filename*=koi8-r''%C1.mp4; filename=plain.mp4")
            << QStringLiteral("attachment") << QStringLiteral("plain.mp4");
        QTest::newRow("broken percent falls back")
            << QByteArray("attachment; filename*=UTF-8''a%2.mp4; filename=plain.mp4")
            << QStringLiteral("attachment") << QStringLiteral("plain.mp4");
        QTest::newRow("invalid UTF-8 in the extended value falls back")
            << QByteArray("attachment; filename*=UTF-8''%FF.mp4; filename=plain.mp4")
            << QStringLiteral("attachment") << QStringLiteral("plain.mp4");
        QTest::newRow("extended without its quotes falls back")
            << QByteArray("attachment; filename*=clip.mp4; filename=plain.mp4")
            << QStringLiteral("attachment") << QStringLiteral("plain.mp4");
        // Percent decoding applies only to filename*.
        QTest::newRow("plain name is never percent-decoded")
            << QByteArray("attachment; filename=\"a%20b.mp4\"") << QStringLiteral("attachment")
            << QStringLiteral("a%20b.mp4");
        // Raw bytes that form valid UTF-8 are read as UTF-8.
        QTest::newRow("raw UTF-8 bytes")
            << QByteArray("attachment; filename=\"\xc3\xa9.mp4\"") << QStringLiteral("attachment")
            << QStringLiteral("\u00e9.mp4");
        // A lone byte that is not valid UTF-8 is read as Latin-1 and gives the same character as
        // the previous row.
        QTest::newRow("raw Latin-1 bytes")
            << QByteArray("attachment; filename=\"\xe9.mp4\"") << QStringLiteral("attachment")
            << QStringLiteral("\u00e9.mp4");
        // Only the part after the last '/' or '\\' is kept.
        QTest::newRow("unix path stripped")
            << QByteArray("attachment; filename=\"../../.config/autostart/x.desktop\"")
            << QStringLiteral("attachment") << QStringLiteral("x.desktop");
        QTest::newRow("windows path stripped")
            << QByteArray("attachment; filename=\"C:\\\\temp\\\\v.wmv\"")
            << QStringLiteral("attachment") << QStringLiteral("v.wmv");
        // Folder parts are removed after percent decoding, so an encoded slash is treated as a
        // real one.
        QTest::newRow("encoded path stripped")
            << QByteArray("attachment; filename*=UTF-8''%2Fetc%2Fpasswd")
            << QStringLiteral("attachment") << QStringLiteral("passwd");
        // A value with nothing after its folder parts gives an empty name.
        QTest::newRow("folder only") << QByteArray("attachment; filename=\"a/..\"")
                                     << QStringLiteral("attachment") << QString();
        // In filename*, the same case falls back to the plain filename.
        QTest::newRow("folder in the extended value falls back")
            << QByteArray("attachment; filename*=UTF-8''a%2F; filename=b.mp4")
            << QStringLiteral("attachment") << QStringLiteral("b.mp4");
        // When a parameter repeats, its first value is used.
        QTest::newRow("first of a name counts")
            << QByteArray("attachment; filename=one.mp4; filename=two.mp4")
            << QStringLiteral("attachment") << QStringLiteral("one.mp4");
        // Without a type, the first part is read as a parameter and the type is empty.
        QTest::newRow("no type") << QByteArray("filename=\"x.flv\"") << QString()
                                 << QStringLiteral("x.flv");
        // An unclosed quote takes the rest of the value.
        QTest::newRow("unterminated quote")
            << QByteArray("attachment; filename=\"x.flv") << QStringLiteral("attachment")
            << QStringLiteral("x.flv");
        // Parameter names must match as a whole.
        QTest::newRow("name-like parameter") << QByteArray("attachment; xfilename=x.flv")
                                             << QStringLiteral("attachment") << QString();
        // A parameter with no '=' gives no name, and "name" is not taken as the file name.
        QTest::newRow("parameter without value") << QByteArray("attachment; filename; name=x")
                                                 << QStringLiteral("attachment") << QString();
        QTest::newRow("type only") << QByteArray("inline") << QStringLiteral("inline") << QString();
        QTest::newRow("empty") << QByteArray() << QString() << QString();
    }
    void fileName() {
        QFETCH(QByteArray, value);
        QFETCH(QString, type);
        QFETCH(QString, fileName);
        const ContentDisposition disposition(value);
        QCOMPARE(disposition.type(), type);
        QCOMPARE(disposition.fileName(), fileName);
    }
};

QTEST_GUILESS_MAIN(tst_ContentDisposition)
#include "tst_contentdisposition.moc"
