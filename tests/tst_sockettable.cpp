/*
 * Checks, through public calls alone, how SocketTable ties each socket number to the URL last
 * requested on it and each URL to the content type of the response that came on its socket, and
 * how ContentTypeTables builds its media vocabularies. Every test builds its own table, so no
 * state passes between tests. A URL gets a type only when its socket has both links: AddSocketURL
 * for the request and AddSocketContentType for the response.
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

// Traces one kept-alive socket, 5, through three requests: each new URL takes over the socket, and
// each response type goes to the URL requested just before it, so one ends with video/flv, two
// with video/mp4 and three with nothing.
void TestSocketTable::latestRequestNamesTheSocket() {
    SocketTable table;
    const QString one = QStringLiteral("http://a.example/one");
    const QString two = QStringLiteral("http://a.example/two");
    const QString three = QStringLiteral("http://a.example/three");
    table.AddSocketURL(5, one);
    // The padding is dropped: the type later reads back as exactly "video/flv".
    table.AddSocketContentType(5, QStringLiteral("  video/flv  "));
    // A second type before any new request leaves the first in place; URL one still reads
    // video/flv at the end.
    table.AddSocketContentType(5, QStringLiteral("video/x-other"));
    // The connection is kept alive: a second request, then its response.
    table.AddSocketURL(5, two);
    QCOMPARE(table.GetSocketURL(5), two);
    QCOMPARE(table.GetURLContentType(two), QString());
    table.AddSocketContentType(5, QStringLiteral("video/mp4"));
    table.AddSocketURL(5, three);

    QCOMPARE(table.GetSocketURL(5), three);
    QCOMPARE(table.GetURLContentType(one), QStringLiteral("video/flv"));
    QCOMPARE(table.GetURLContentType(two), QStringLiteral("video/mp4"));
    // Its response has not come yet.
    QCOMPARE(table.GetURLContentType(three), QString());
    // A socket never given a URL yields an empty string.
    QCOMPARE(table.GetSocketURL(6), QString());
}

// The two URLs differ only in case; lookups compare without case, so they share one entry, held by
// socket 7, while each socket still returns the URL in the spelling it was given.
void TestSocketTable::keysIgnoreCase() {
    SocketTable table;
    table.AddSocketURL(7, QStringLiteral("http://Host.example/Clip"));
    table.AddSocketURL(8, QStringLiteral("HTTP://HOST.EXAMPLE/CLIP"));
    table.AddSocketContentType(7, QStringLiteral("video/x-flv"));
    table.AddSocketContentType(8, QStringLiteral("audio/mpeg"));

    // The URL kept the socket it was first seen on, whatever the spelling asked with.
    QCOMPARE(table.GetURLContentType(QStringLiteral("http://host.example/clip")),
             QStringLiteral("video/x-flv"));
    QCOMPARE(table.GetSocketURL(8), QStringLiteral("HTTP://HOST.EXAMPLE/CLIP"));
}

// The four rows cover every mix of the two links; only the "both" row yields a type.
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
        table.AddSocketURL(1234, url);
    if (recordType)
        table.AddSocketContentType(1234, QStringLiteral("video/mp4"));
    // A type recorded on another socket must not leak into this URL.
    table.AddSocketContentType(99, QStringLiteral("video/flv"));

    // With either link missing on socket 1234 the lookup returns empty, not the type recorded on
    // socket 99.
    QCOMPARE(table.GetURLContentType(url), expected);
}

void TestSocketTable::removeUrlFreesTheSocket() {
    SocketTable table;
    const QString first = QStringLiteral("http://v.example/First");
    table.AddSocketURL(5, first);
    table.AddSocketContentType(5, QStringLiteral("video/flv"));

    // Removal by the upper-cased URL still matches because keys ignore case; it clears the
    // socket's URL and the URL's type together.
    table.RemoveURL(first.toUpper());
    QCOMPARE(table.GetSocketURL(5), QString());
    QCOMPARE(table.GetURLContentType(first), QString());

    // The connection carries a new request: both its URL and its type are recorded afresh.
    const QString second = QStringLiteral("http://v.example/second");
    table.AddSocketURL(5, second);
    table.AddSocketContentType(5, QStringLiteral("video/mp4"));
    QCOMPARE(table.GetSocketURL(5), second);
    QCOMPARE(table.GetURLContentType(second), QStringLiteral("video/mp4"));
    QCOMPARE(table.GetURLContentType(first), QString());
}

void TestSocketTable::removeMissingIsIgnored() {
    SocketTable table;
    table.AddSocketURL(3, QStringLiteral("http://v.example/a"));
    table.AddSocketContentType(3, QStringLiteral("video/flv"));
    // Socket 4 gets a type before any URL; the URL added to socket 4 afterwards still picks that
    // type up, so the order of the two links does not matter for the first request.
    table.AddSocketContentType(4, QStringLiteral("video/mp4"));

    // Neither an unknown URL nor an empty one changes the table.
    table.RemoveURL(QStringLiteral("http://v.example/unknown"));
    table.RemoveURL(QString());

    QCOMPARE(table.GetSocketURL(3), QStringLiteral("http://v.example/a"));
    QCOMPARE(table.GetURLContentType(QStringLiteral("http://v.example/a")),
             QStringLiteral("video/flv"));
    table.AddSocketURL(4, QStringLiteral("http://v.example/b"));
    QCOMPARE(table.GetURLContentType(QStringLiteral("http://v.example/b")),
             QStringLiteral("video/mp4"));
}

// A fresh ContentTypeTables maps nothing until its Set calls run; after two rounds the counts
// below show that no entry was added twice.
void TestSocketTable::vocabularies() {
    ContentTypeTables tables;
    QCOMPARE(tables.ContentTypeMapLookup(QStringLiteral("video/flv")), QString());

    // Building twice, as a reload would, gives the same tables.
    for (int round = 0; round < 2; ++round) {
        tables.SetContentTypeLeft();
        tables.SetContentType();
        tables.SetRegularSuffix();
    }

    QCOMPARE(tables.vContentTypeLeft, QStringList({"video", "audio"}));
    // The n fields hold the highest index, one less than the list's size: two entries give 1, and
    // the seventeen suffixes give 16.
    QCOMPARE(tables.nContentTypeLeft, 1);
    QCOMPARE(tables.vRegularSuffix,
             QStringLiteral("flv,f4v,wmv,asf,3gp,3g2,mp4,m4v,rm,rmvb,mov,avi,mpg,mpeg,mp3,wma,wav")
                 .split(u','));
    QCOMPARE(tables.nRegularSuffix, 16);

    // Four content types map to a suffix, and lookups ignore case: "VIDEO/X-FLV" gives "flv",
    // while unknown and empty types give an empty string.
    QCOMPARE(tables.ContentTypeMapCount(), 4);
    QCOMPARE(tables.ContentTypeMapLookup(QStringLiteral("video/flv")), QStringLiteral("flv"));
    QCOMPARE(tables.ContentTypeMapLookup(QStringLiteral("VIDEO/X-FLV")), QStringLiteral("flv"));
    QCOMPARE(tables.ContentTypeMapLookup(QStringLiteral("video/mp4")), QStringLiteral("mp4"));
    QCOMPARE(tables.ContentTypeMapLookup(QStringLiteral("Video/X-Mp4")), QStringLiteral("mp4"));
    QCOMPARE(tables.ContentTypeMapLookup(QStringLiteral("text/html")), QString());
    QCOMPARE(tables.ContentTypeMapLookup(QString()), QString());

    // shared() reports tables that are already built, though this test makes no Set call on it.
    QCOMPARE(ContentTypeTables::shared().ContentTypeMapCount(), 4);
    QCOMPARE(ContentTypeTables::shared().nRegularSuffix, 16);
}

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestSocketTable)
#include "tst_sockettable.moc"
