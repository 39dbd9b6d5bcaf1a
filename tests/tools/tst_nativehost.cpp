// The browser's native messaging host, run as the browser runs it: messages framed on its
// standard input, answers read from its standard output, texts arriving at a real receiver.
#include "monitor/MessageReceiver.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace {

// The largest length the rows expect to be accepted, and the largest answer length the check below
// allows; one byte more is refused.
constexpr int MiB = 1048576;

// Puts the length in front as a four-byte integer in this machine's byte order. Passing the length
// separately lets a row announce more bytes than follow, as the last row does with 3 bytes under
// MiB + 5.
QByteArray framed(const QByteArray& message, std::uint32_t announced) {
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &announced, 4);
    return bytes + message;
}

// The honest frame, whose announced length is the message's own size.
QByteArray framed(const QByteArray& message) {
    return framed(message, std::uint32_t(message.size()));
}

// The text is decoded as UTF-8 before it goes into the compact {"text": ...} object.
QByteArray textMessage(const QByteArray& text) {
    return QJsonDocument(QJsonObject{{QStringLiteral("text"), QString::fromUtf8(text)}})
        .toJson(QJsonDocument::Compact);
}

// A {"text": ...} message of exactly size bytes.
QByteArray messageOfSize(int size) {
    // The empty wrapper {"text":""} is 11 bytes, and each 'a' adds one byte because it needs no
    // escaping; for MiB the text is 1048576 - 11 = 1048565 characters.
    const QByteArray frame = textMessage(QByteArray());
    return textMessage(QByteArray(size - frame.size(), 'a'));
}

// Header lines ending in CRLF followed by one more line, used as the relayed text in several rows.
// It is plain ASCII, so fromLatin1 gives the same characters the receiver decodes.
const QByteArray kRequest =
    "GET /clip.mp4 HTTP/1.1\r\n:scheme: https\r\nHost: media.example.net\r\n\r\n"
    "socketHandle: 1000000042\r\n";

} // namespace

// For each row, starts the built host as its own process, writes the row's bytes to it, then
// checks the framed answers on its output and the texts a receiver in this process gets.
class tst_NativeHost : public QObject {
    Q_OBJECT

private slots:
    void framing_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QStringList>("answers");
        // The texts the receiver gets, as it decodes them: one character per byte.
        QTest::addColumn<QStringList>("received");

        const QString request = QString::fromLatin1(kRequest);
        QTest::newRow("text relayed as one frame")
            << framed(textMessage(kRequest)) << true << QStringList{QStringLiteral("sent")}
            << QStringList{request};
        QTest::newRow("ping while the application listens")
            << framed(R"({"ping":true})") << true << QStringList{QStringLiteral("running")}
            << QStringList();
        // Three frames written back to back must give three answers in their order, with only the
        // two texts relayed.
        QTest::newRow("several messages in one read")
            << framed(textMessage("one")) + framed(R"({"ping":true})") + framed(textMessage("two"))
            << true
            << QStringList{QStringLiteral("sent"), QStringLiteral("running"),
                           QStringLiteral("sent")}
            << QStringList{QStringLiteral("one"), QStringLiteral("two")};
        // The two UTF-8 bytes of the non-ASCII character are relayed as two characters, because
        // the receiver turns each byte into one character.
        QTest::newRow("non-ASCII text arrives as its UTF-8 bytes")
            << framed(textMessage("Cookie: n=\xc3\xa9\r\n")) << true
            << QStringList{QStringLiteral("sent")}
            << QStringList{QString::fromLatin1("Cookie: n=\xc3\xa9\r\n")};
        // The largest accepted size; the received text is the message without its 11-byte wrapper.
        QTest::newRow("message of exactly 1 MiB")
            << framed(messageOfSize(MiB)) << true << QStringList{QStringLiteral("sent")}
            << QStringList{QString(MiB - int(textMessage("").size()), u'a')};
        // Refused at its length; the bytes are read past so that the next message is understood.
        QTest::newRow("1 MiB + 1 refused, next one taken")
            << framed(messageOfSize(MiB + 1)) + framed(textMessage("after")) << true
            << QStringList{QStringLiteral("refused"), QStringLiteral("sent")}
            << QStringList{QStringLiteral("after")};
        QTest::newRow("bad JSON") << framed("{\"text\": \"GET") << true
                                  << QStringList{QStringLiteral("refused")} << QStringList();
        // A zero length with nothing after it is a complete frame, and it is refused rather than
        // taken as the end of input.
        QTest::newRow("empty message")
            << framed("") << true << QStringList{QStringLiteral("refused")} << QStringList();
        QTest::newRow("not an object") << framed(R"(["GET / HTTP/1.1"])") << true
                                       << QStringList{QStringLiteral("refused")} << QStringList();
        QTest::newRow("missing text") << framed(R"({"txt":"GET / HTTP/1.1"})") << true
                                      << QStringList{QStringLiteral("refused")} << QStringList();
        QTest::newRow("text not a string")
            << framed(R"({"text":42})") << true << QStringList{QStringLiteral("refused")}
            << QStringList();
        // A key besides "text" gets the message refused even though its text is valid.
        QTest::newRow("extra field") << framed(R"({"text":"GET / HTTP/1.1","box":"C"})") << true
                                     << QStringList{QStringLiteral("refused")} << QStringList();
        QTest::newRow("empty text") << framed(R"({"text":""})") << true
                                    << QStringList{QStringLiteral("refused")} << QStringList();
        QTest::newRow("ping not true") << framed(R"({"ping":1})") << true
                                       << QStringList{QStringLiteral("refused")} << QStringList();
        // Without a listening socket, a text and a ping both get "not running", and nothing is
        // relayed.
        QTest::newRow("closed receiver: text")
            << framed(textMessage(kRequest)) << false << QStringList{QStringLiteral("not running")}
            << QStringList();
        QTest::newRow("closed receiver: ping")
            << framed(R"({"ping":true})") << false << QStringList{QStringLiteral("not running")}
            << QStringList();
        // Input that ends inside a message: the browser went away; no answer, no relay.
        QTest::newRow("input ends inside the length")
            << QByteArray("\x05\x00", 2) << true << QStringList() << QStringList();
        QTest::newRow("input ends inside the message")
            << framed(textMessage(kRequest)).left(20) << true << QStringList() << QStringList();
        // The length is over the limit but only 3 bytes follow, so the input ends while they are
        // being read past, and no refused answer is expected.
        QTest::newRow("input ends inside a refused message")
            << framed("abc", MiB + 5) << true << QStringList() << QStringList();
    }

    void framing() {
        QFETCH(QByteArray, input);
        QFETCH(bool, listening);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, received);

        // Given to the host as XDG_RUNTIME_DIR, so the socket it reaches is the one made below.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        MessageReceiver receiver;
        QStringList texts;
        connect(&receiver, &MessageReceiver::headerTextReceived, this,
                [&texts](const QString& text) { texts << text; });
        // The application's own folder in the runtime folder, as it makes it.
        const QString own = runtime.path() + QStringLiteral("/tessaly");
        // mkdir fails if the folder already exists; inside a fresh temporary folder it must
        // succeed, with access for the owner only.
        QCOMPARE(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
        // Without listen() the folder stays empty, which is what the closed-receiver rows rely on.
        if (listening)
            QVERIFY(receiver.listen(own + QStringLiteral("/") +
                                    QLatin1String(ReceiverFrame::SocketName)));

        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::SeparateChannels);
        // The argument is the calling extension's origin, passed the way a browser passes it when
        // it starts a host.
        host.start(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-native-host"),
                   {QStringLiteral("chrome-extension://eodgedilgakpggomdmkbdgakcllojkad/")});
        QVERIFY(host.waitForStarted());
        host.write(input);
        // Closing standard input gives the host its end of input; the wait below relies on the
        // host exiting once it has handled everything.
        host.closeWriteChannel();
        // The receiver answers on this thread: wait with the event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, 20000);
        // Every row, truncated input included, expects a normal exit with code 0.
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);

        QByteArray output = host.readAllStandardOutput();
        QStringList statuses;
        // Answers use the same framing. A remainder shorter than four bytes ends the loop and then
        // fails the isEmpty check.
        while (output.size() >= 4) {
            std::uint32_t length;
            std::memcpy(&length, output.constData(), 4);
            QVERIFY(length <= std::uint32_t(MiB));
            // A frame cut short by the end of the output fails here instead of being read past its
            // end.
            QVERIFY(output.size() >= 4 + qsizetype(length));
            const QJsonObject answer = QJsonDocument::fromJson(output.mid(4, length)).object();
            statuses << answer.value(QLatin1String("status")).toString();
            // A refused answer must also carry a non-empty reason.
            if (statuses.last() == QLatin1String("refused"))
                QVERIFY(!answer.value(QLatin1String("reason")).toString().isEmpty());
            output.remove(0, 4 + length);
        }
        QVERIFY(output.isEmpty());
        QCOMPARE(statuses, answers);
        // Texts come in through the receiver's signal and may still be arriving after the host has
        // exited, so the count is polled with the event loop running before the contents are
        // compared.
        QTRY_COMPARE(texts.size(), received.size());
        QCOMPARE(texts, received);
    }
};

QTEST_GUILESS_MAIN(tst_NativeHost)
#include "tst_nativehost.moc"
