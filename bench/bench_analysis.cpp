// Message analysis throughput: 100,000 realistic message texts through the request analysis,
// against a plain pass of the same substring searches over the same texts.
#include "monitor/ContentTypeTables.h"
#include "monitor/OwnAddresses.h"
#include "monitor/PlaylistDetection.h"
#include "monitor/RequestAnalysis.h"
#include "monitor/RtmpDetection.h"
#include "monitor/SocketTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

// Builds the texts in a cycle of ten kinds chosen by i % 10, so 100,000 texts hold 10,000 of each
// kind; for example, i = 23 falls in case 3.
QStringList makeTexts(int count) {
    QStringList texts;
    texts.reserve(count);
    const char* agents = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
    for (int i = 0; i < count; ++i) {
        // Socket handles run from 100 to 599 and repeat every 500 texts; for example, i = 623
        // gives 223, the same handle as i = 123.
        const int socket = 100 + i % 500;
        switch (i % 10) {
        case 0: // a monitored file
            texts << QStringLiteral(
                         "GET /media/clip%1.flv HTTP/1.1\r\nHost: cdn%2.example.net\r\n"
                         "User-Agent: %3\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n"
                         "socketHandle: %4\r\n")
                         .arg(i)
                         .arg(i % 7)
                         .arg(QLatin1String(agents))
                         .arg(socket);
            break;
        case 1: // a repeat of the previous request
            // Case 1 always follows case 0, so texts.last() is the request just appended, and
            // every tenth text is an exact repeat of the one before it.
            texts << texts.last();
            break;
        case 2:
        case 3:
        case 4: // page resources and pages
            texts << QStringLiteral(
                         "GET /static/%1/app.%2 HTTP/1.1\r\nHost: www.example.org\r\n"
                         "User-Agent: %3\r\nAccept: text/html,*/*\r\n"
                         "Cookie: session=%4abcdef0123456789\r\n\r\nsocketHandle: %5\r\n")
                         .arg(i)
                         .arg(i % 2 ? QLatin1String("js") : QLatin1String("css"))
                         .arg(QLatin1String(agents))
                         .arg(i)
                         .arg(socket);
            break;
        case 5: // an API call whose response carries the media type
            texts << QStringLiteral(
                         "GET /api/stream?id=%1&q=hd HTTP/1.1\r\nHost: video.example.com\r\n"
                         "User-Agent: %2\r\n\r\nsocketHandle: %3\r\n")
                         .arg(i)
                         .arg(QLatin1String(agents))
                         .arg(socket);
            break;
        case 6:
            texts << QStringLiteral(
                         "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: video/mp4\r\n"
                         "Content-Length: 73400320\r\nAccept-Ranges: bytes\r\n\r\n"
                         "socketHandle: %1\r\n")
                         .arg(100 + (i - 1) % 500);
            break;
        case 7:
            texts << QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                    "Cache-Control: no-cache\r\nContent-Length: 5120\r\n\r\n"
                                    "socketHandle: %1\r\n")
                         .arg(socket);
            break;
        case 8:
            texts << QStringLiteral(
                         "HTTP/1.1 302 Found\r\nLocation: http://edge%1.example.net/v/%2.mp4\r\n"
                         "Content-Length: 0\r\n\r\nsocketHandle: %3\r\n")
                         .arg(i % 3)
                         .arg(i)
                         .arg(socket);
            break;
        default: { // an RTMP play
            // This text has no "\r\n", so the plain pass's first-line cut gets -1 from indexOf,
            // and left(-1) keeps the whole text.
            QString t = QStringLiteral(" 1935127.0.0.1      ");
            t += QStringLiteral("..........play.@..........mp4:clip%1.mp4...").arg(i);
            texts << t;
            break;
        }
        }
    }
    return texts;
}

// The searches the analysis makes, without its decisions.
int plainPass(const QStringList& texts, const QStringList& types) {
    int hits = 0;
    // Static, so the needle strings are built once and not on each pass.
    static const QString needles[] = {QStringLiteral("connect.?"),     QStringLiteral(".play"),
                                      QStringLiteral("socketHandle:"), QStringLiteral("scanscout"),
                                      QStringLiteral("Error"),         QStringLiteral("GET /"),
                                      QStringLiteral("HTTP/"),         QStringLiteral("Host: "),
                                      QStringLiteral("\r\n"),          QStringLiteral("Location: "),
                                      QStringLiteral("Content-Type:")};
    // Each needle adds at most one hit per text, whether found once or many times. Each file type
    // found in the lower-cased first line also adds one.
    for (const QString& t : texts) {
        for (const QString& n : needles)
            hits += t.indexOf(n) >= 0;
        // The analysis lower-cases only the address: here, the first line.
        const QString lower = t.left(t.indexOf(QLatin1String("\r\n"))).toLower();
        for (const QString& type : types)
            hits += lower.contains(type);
    }
    // The total over all texts; main sums three rounds and divides by 3 when printing.
    return hits;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = 100000;
    const QStringList texts = makeTexts(count);
    // Types are ';'-separated and end with a ';'. ".mp3" is listed twice, so the plain pass counts
    // it twice.
    const QString types = QStringLiteral(
        ".flv;.f4v;.iflv;.h264;.on2;.fid;.fll;.flh;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;"
        ".avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;");

    const ContentTypeTables tables;
    SocketTable sockets;
    OwnAddresses ownAddresses;
    PlaylistDetection playlists(ownAddresses);
    RtmpDetection rtmp;
    RequestAnalysis analysis(sockets, tables, playlists);
    analysis.setSites();
    analysis.setFileTypes(types, true);
    int offers = 0;
    // Counts each candidate the analysis reports. The count is reset each round, so the printed
    // figure is the last round's.
    analysis.onCandidate = [&](const QString&, const QString&,
                               const RequestAnalysis::RequestHeaders&) { ++offers; };
    // Hands RTMP recognition to RtmpDetection and returns its result to the analysis.
    analysis.detectRtmp = [&](const QString& t, QString& u, QString& p) {
        return rtmp.detect(t, u, p);
    };

    QStringList typeList = types.split(u';');
    // Drops the empty string after the final ';'. An empty type is contained in every string and
    // would add one hit per text.
    typeList.removeLast();

    // Warm both paths once, then take the best of three.
    plainPass(texts, typeList);
    // Starts at the largest value, so the first round's qMin always takes the measured time.
    qint64 plainNs = INT64_MAX, analysisNs = INT64_MAX;
    int hits = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        hits += plainPass(texts, typeList);
        plainNs = qMin(plainNs, t.nsecsElapsed());
        // lastUrl is cleared so each round starts the analysis from the state the first round had.
        analysis.lastUrl.clear();
        offers = 0;
        t.restart();
        for (const QString& text : texts)
            analysis.analyseHeaderText(text);
        // Keeps the fastest of the three rounds for each path.
        analysisNs = qMin(analysisNs, t.nsecsElapsed());
    }
    std::printf("analysis: %d texts, %d offers (%d plain hits)\n", count, offers, hits / 3);
    // For example, 100,000 texts in 0.5e9 ns give 200,000 messages/s and 5.00 us per message.
    std::printf("analysis: %.0f messages/s, %.2f us per message\n", count * 1e9 / analysisNs,
                analysisNs / 1000.0 / count);
    std::printf("analysis: plain pass %.2f us per message\n", plainNs / 1000.0 / count);
    // The target is only printed; the exit code stays 0 whatever the ratio.
    std::printf("analysis: ratio analysis/plain pass = %.2f (target <= 2.00)\n",
                double(analysisNs) / double(plainNs));
    return 0;
}
