/*
 * Tests SocketTable, which links socket numbers to request URLs and response content types, and
 * the fixed vocabularies of ContentTypeTables. The tests feed the table in the order a kept-alive
 * HTTP connection produces: addSocketUrl for a request, then addSocketContentType for its
 * response, and read back through socketUrl and urlContentType. They pin that a type attaches to
 * the URL last recorded on its socket and only once, that URL keys compare without case, and that
 * removeUrl frees a socket for a new request.
 */
#include "monitor/ContentTypeTables.h"
#include "monitor/SocketTable.h"

#include <QTest>

class TestSocketTable : public QObject {
    Q_OBJECT

private slots:
    void latestRequestNamesTheSocket();
    void keysIgnoreCase();
    void contentTypeNeedsBothLinks_data();
    void contentTypeNeedsBothLinks();
    void removeUrlFreesTheSocket();
    void removeMissingIsIgnored();
    void vocabularies();
};

void TestSocketTable::latestRequestNamesTheSocket() {
    SocketTable table;
    const QString one = QStringLiteral("http://a.example/one");
    const QString two = QStringLiteral("http://a.example/two");
    const QString three = QStringLiteral("http://a.example/three");
    table.addSocketUrl(5, one);
    // The blanks are trimmed (one reads back "video/flv"), and the following type on the same
    // socket does not replace it.
    table.addSocketContentType(5, QStringLiteral("  video/flv  "));
    table.addSocketContentType(5, QStringLiteral("video/x-other"));
    // The connection is kept alive: a second request, then its response.
    table.addSocketUrl(5, two);
    QCOMPARE(table.socketUrl(5), two);
    // Before its response the new URL has no type.
    QCOMPARE(table.urlContentType(two), QString());
    table.addSocketContentType(5, QStringLiteral("video/mp4"));
    table.addSocketUrl(5, three);

    QCOMPARE(table.socketUrl(5), three);
    QCOMPARE(table.urlContentType(one), QStringLiteral("video/flv"));
    QCOMPARE(table.urlContentType(two), QStringLiteral("video/mp4"));
    // Its response has not come yet.
    QCOMPARE(table.urlContentType(three), QString());
    QCOMPARE(table.socketUrl(6), QString());
}

void TestSocketTable::keysIgnoreCase() {
    SocketTable table;
    table.addSocketUrl(7, QStringLiteral("http://Host.example/Clip"));
    // Differs from socket 7's URL only in case, so the table keeps the URL tied to socket 7 and
    // its type, while socketUrl(8) still returns the spelling given.
    table.addSocketUrl(8, QStringLiteral("HTTP://HOST.EXAMPLE/CLIP"));
    table.addSocketContentType(7, QStringLiteral("video/x-flv"));
    table.addSocketContentType(8, QStringLiteral("audio/mpeg"));

    // The URL kept the socket it was first seen on, whatever the spelling asked with.
    QCOMPARE(table.urlContentType(QStringLiteral("http://host.example/clip")),
             QStringLiteral("video/x-flv"));
    QCOMPARE(table.socketUrl(8), QStringLiteral("HTTP://HOST.EXAMPLE/CLIP"));
}

void TestSocketTable::contentTypeNeedsBothLinks_data() {
    QTest::addColumn<bool>("recordUrl");
    QTest::addColumn<bool>("recordType");
    QTest::addColumn<QString>("expected");

    QTest::newRow("both") << true << true << QStringLiteral("video/mp4");
    QTest::newRow("no url") << false << true << QString();
    QTest::newRow("no content type") << true << false << QString();
    QTest::newRow("neither") << false << false << QString();
}

void TestSocketTable::contentTypeNeedsBothLinks() {
    QFETCH(bool, recordUrl);
    QFETCH(bool, recordType);
    QFETCH(QString, expected);

    const QString url = QStringLiteral("http://v.example/watch?id=3");
    SocketTable table;
    if (recordUrl)
        table.addSocketUrl(1234, url);
    if (recordType)
        table.addSocketContentType(1234, QStringLiteral("video/mp4"));
    // A type recorded on another socket must not leak into this URL.
    table.addSocketContentType(99, QStringLiteral("video/flv"));

    QCOMPARE(table.urlContentType(url), expected);
}

void TestSocketTable::removeUrlFreesTheSocket() {
    SocketTable table;
    const QString first = QStringLiteral("http://v.example/First");
    table.addSocketUrl(5, first);
    table.addSocketContentType(5, QStringLiteral("video/flv"));

    // The upper-case spelling still removes the URL, and with it socket 5's link.
    table.removeUrl(first.toUpper());
    QCOMPARE(table.socketUrl(5), QString());
    QCOMPARE(table.urlContentType(first), QString());

    // The connection carries a new request: both its URL and its type are recorded afresh.
    const QString second = QStringLiteral("http://v.example/second");
    table.addSocketUrl(5, second);
    table.addSocketContentType(5, QStringLiteral("video/mp4"));
    QCOMPARE(table.socketUrl(5), second);
    QCOMPARE(table.urlContentType(second), QStringLiteral("video/mp4"));
    QCOMPARE(table.urlContentType(first), QString());
}

void TestSocketTable::removeMissingIsIgnored() {
    SocketTable table;
    table.addSocketUrl(3, QStringLiteral("http://v.example/a"));
    table.addSocketContentType(3, QStringLiteral("video/flv"));
    table.addSocketContentType(4, QStringLiteral("video/mp4"));

    // Unknown and empty URLs must change nothing.
    table.removeUrl(QStringLiteral("http://v.example/unknown"));
    table.removeUrl(QString());

    QCOMPARE(table.socketUrl(3), QStringLiteral("http://v.example/a"));
    QCOMPARE(table.urlContentType(QStringLiteral("http://v.example/a")),
             QStringLiteral("video/flv"));
    // The type recorded on socket 4 before any URL attaches once a URL arrives there.
    table.addSocketUrl(4, QStringLiteral("http://v.example/b"));
    QCOMPARE(table.urlContentType(QStringLiteral("http://v.example/b")),
             QStringLiteral("video/mp4"));
}

void TestSocketTable::vocabularies() {
    const ContentTypeTables tables;
    QCOMPARE(tables.contentTypeLeft(), QStringList({"video", "audio"}));
    QCOMPARE(tables.regularSuffixes(),
             QStringLiteral("flv,f4v,wmv,asf,3gp,3g2,mp4,m4v,rm,rmvb,mov,avi,mpg,mpeg,mp3,wma,wav")
                 .split(u','));

    // Lookups ignore case, the "x-" spellings map to the same extension, and unknown or empty
    // types give an empty string.
    QCOMPARE(tables.contentTypeMapCount(), 4);
    QCOMPARE(tables.extensionFor(QStringLiteral("video/flv")), QStringLiteral("flv"));
    QCOMPARE(tables.extensionFor(QStringLiteral("VIDEO/X-FLV")), QStringLiteral("flv"));
    QCOMPARE(tables.extensionFor(QStringLiteral("video/mp4")), QStringLiteral("mp4"));
    QCOMPARE(tables.extensionFor(QStringLiteral("Video/X-Mp4")), QStringLiteral("mp4"));
    QCOMPARE(tables.extensionFor(QStringLiteral("text/html")), QString());
    QCOMPARE(tables.extensionFor(QString()), QString());
}

QTEST_GUILESS_MAIN(TestSocketTable)
#include "tst_sockettable.moc"
