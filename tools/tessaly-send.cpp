// Hands one message text to the running application's receiver, as the capture helper does.
#include "protocol/ReceiverFrame.h"
#include "protocol/RuntimeFolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QStringList>

#include <cstdio>

namespace {

// How long the receiver has to accept the connection before the run fails with "no receiver".
constexpr int ConnectTimeoutMs = 5000;
// Applies to each wait for written bytes and to the final wait for disconnection, not to the whole
// send.
constexpr int WriteTimeoutMs = 30000;

const char Usage[] =
    "Usage: tessaly-send [--content-type] [FILE]\n"
    "Sends the text of FILE (standard input when FILE is absent or \"-\") to the running\n"
    "Tessaly as one message text, byte for byte.\n"
    "\n"
    "  --content-type  deliver it to the content-type receiver instead: a URL, CR LF,\n"
    "                  and a content type\n"
    "  --help          show this text\n"
    "\n"
    "The text may be at most 1 MiB (1048576 bytes). Exit status 0 when the text was sent.\n";

// Prints the message on standard error with the program's prefix; status 2 is used for usage
// errors and 1 for everything else.
int fail(const QString& message, int status = 1) {
    std::fprintf(stderr, "tessaly-send: %s\n", message.toLocal8Bit().constData());
    return status;
}

// Reads at most one byte past the limit, so that an endless input cannot exhaust memory.
bool readText(QFile& input, QByteArray& text) {
    // One past the cap, so that a full read of exactly limit bytes means the input is too long:
    // with a cap of 1048576, reading 1048577 bytes stops the loop, and main refuses the text
    // without reading the rest.
    const qint64 limit = ReceiverFrame::MaxTextLength + 1;
    text.resize(limit);
    qint64 filled = 0;
    while (filled < limit) {
        const qint64 got = input.read(text.data() + filled, limit - filled);
        if (got < 0)
            return false;
        // A read of zero bytes is the end of input, so a shorter text leaves the loop early.
        if (got == 0)
            break;
        filled += got;
    }
    // Shrinks the buffer to what was actually read.
    text.resize(filled);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);

    char box = ReceiverFrame::BoxMessage;
    QString file;
    bool optionsEnded = false;
    // Options count only before "--"; a lone "-" is taken as FILE and means standard input, so
    // after "--" even "-x" is a file name.
    for (const QString& argument : std::as_const(arguments)) {
        if (!optionsEnded &&
            (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (!optionsEnded && argument == QLatin1String("--content-type")) {
            box = ReceiverFrame::BoxContentType;
        } else if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && argument.startsWith(u'-') && argument != QLatin1String("-")) {
            std::fputs(Usage, stderr);
            return fail(QStringLiteral("unknown option %1").arg(argument), 2);
        } else if (file.isNull()) {
            file = argument;
        } else {
            std::fputs(Usage, stderr);
            return fail(QStringLiteral("only one FILE may be given"), 2);
        }
    }

    QFile input;
    bool opened;
    if (file.isNull() || file == QLatin1String("-")) {
        // From here on, file is only a label for error messages.
        file = QStringLiteral("standard input");
        opened = input.open(stdin, QIODevice::ReadOnly);
    } else {
        input.setFileName(file);
        opened = input.open(QIODevice::ReadOnly);
    }
    QByteArray text;
    if (!opened || !readText(input, text))
        return fail(QStringLiteral("cannot read %1: %2").arg(file, input.errorString()));
    if (text.size() > ReceiverFrame::MaxTextLength)
        return fail(QStringLiteral("the text of %1 is longer than 1 MiB (%2 bytes); nothing sent")
                        .arg(file)
                        .arg(ReceiverFrame::MaxTextLength));

    const RuntimeFolder runtime = RuntimeFolder::find(false);
    if (!runtime.error.empty())
        return fail(QString::fromLocal8Bit(runtime.error));
    // The socket path is the runtime folder joined with the receiver's socket name, converted from
    // the local file name encoding.
    const QString path = QFile::decodeName(
        QByteArray::fromStdString(runtime.path + '/' + ReceiverFrame::SocketName));
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return fail(QStringLiteral("no receiver at %1 (is Tessaly running?): %2")
                        .arg(path, socket.errorString()));

    const std::string frame =
        ReceiverFrame::frame(box, std::string_view(text.constData(), std::size_t(text.size())));
    // write only buffers the frame; the loop below drives the sending until nothing is left or a
    // wait times out.
    socket.write(frame.data(), qint64(frame.size()));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(WriteTimeoutMs))
            return fail(QStringLiteral("sending to %1 failed: %2").arg(path, socket.errorString()));
    }
    // Exit status 0 means every byte left this socket, not that the receiver accepted the text.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(WriteTimeoutMs);
    return 0;
}
