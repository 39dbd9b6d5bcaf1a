// The browser extension's native messaging host: reads the browser's messages on standard input
// and hands each text to the running application's receiver as one frame, as tessaly-send does.
//
// Both directions carry a 32-bit length in the machine's byte order, then that many bytes of
// UTF-8 JSON. The browser sends {"text": "..."} (a header block to relay) or {"ping": true}
// (is the application there?); every message gets one answer: {"status": "sent"},
// {"status": "running"}, {"status": "not running"} or {"status": "refused", "reason": "..."}.
#include "protocol/ReceiverFrame.h"
#include "protocol/RuntimeFolder.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The longest message taken from the browser; a longer one is read to its end and refused.
constexpr std::uint32_t MaxMessageLength = 1048576;

// Reads exactly size bytes; false at the end of input or on an error.
bool readExactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

bool skip(int fd, std::uint32_t size) {
    char buffer[65536];
    while (size > 0) {
        const std::uint32_t part = size < sizeof buffer ? size : std::uint32_t(sizeof buffer);
        if (!readExactly(fd, buffer, part))
            return false;
        size -= part;
    }
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

bool answer(const QJsonObject& message) {
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    const std::uint32_t length = std::uint32_t(json.size());
    char header[4];
    std::memcpy(header, &length, sizeof header);
    return writeAll(STDOUT_FILENO, header, sizeof header) &&
           writeAll(STDOUT_FILENO, json.constData(), std::size_t(json.size()));
}

bool answerStatus(const char* status) {
    return answer(QJsonObject{{QStringLiteral("status"), QLatin1String(status)}});
}

bool refuse(const char* reason) {
    return answer(QJsonObject{{QStringLiteral("status"), QStringLiteral("refused")},
                              {QStringLiteral("reason"), QLatin1String(reason)}});
}

// A connection to the receiver socket, or -1 when the application does not listen.
int connectReceiver() {
    const std::string path = receiverSocketPath();
    if (path.empty())
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One connection per text, as tessaly-send: the application may have restarted in between.
bool relay(const QByteArray& text) {
    const std::string frame = ReceiverFrame::frame(
        ReceiverFrame::BoxMessage, std::string_view(text.constData(), std::size_t(text.size())));
    const int fd = connectReceiver();
    if (fd < 0)
        return false;
    const bool sent = writeAll(fd, frame.data(), frame.size());
    ::close(fd);
    return sent;
}

bool handle(const QByteArray& message) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse("not a JSON object");
    const QJsonObject object = document.object();
    if (object.size() == 1 && object.value(QLatin1String("ping")) == QJsonValue(true)) {
        const int fd = connectReceiver();
        if (fd >= 0)
            ::close(fd);
        return answerStatus(fd >= 0 ? "running" : "not running");
    }
    const QJsonValue text = object.value(QLatin1String("text"));
    if (object.size() != 1 || !text.isString())
        return refuse("expected {\"text\": string} or {\"ping\": true}");
    const QByteArray bytes = text.toString().toUtf8();
    if (bytes.isEmpty())
        return refuse("empty text");
    if (bytes.size() > ReceiverFrame::MaxTextLength)
        return refuse("text longer than 1 MiB");
    return answerStatus(relay(bytes) ? "sent" : "not running");
}

} // namespace

// The browser gives the caller's origin (and Firefox the manifest path) as arguments: the host
// manifest already limits who may start this program, so they are not needed.
int main() {
    // A receiver that goes away mid-write must fail the write, not end the host.
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        std::uint32_t length = 0;
        if (!readExactly(STDIN_FILENO, reinterpret_cast<char*>(&length), sizeof length))
            return 0;
        if (length > MaxMessageLength) {
            if (!skip(STDIN_FILENO, length))
                return 0;
            if (!refuse("message longer than 1 MiB"))
                return 1;
            continue;
        }
        QByteArray message(qsizetype(length), Qt::Uninitialized);
        if (!readExactly(STDIN_FILENO, message.data(), length))
            return 0;
        if (!handle(message))
            return 1;
    }
}
