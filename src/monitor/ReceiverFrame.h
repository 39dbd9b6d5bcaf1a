#pragma once

#include <QByteArray>
#include <QtEndian>

// How a writer hands one text to the application's receiver: the payload length as 4 bytes
// big-endian, one byte naming the box ('M' for the message text, 'C' for the content-type
// receiver), then the payload, one character per byte. Shared by the receiver and by the
// writers that stand alone (tessaly-send), so it needs nothing but Qt Core.
namespace ReceiverFrame {

inline constexpr qint64 MaxTextLength = 1048576;
inline constexpr int HeaderLength = 5;
inline constexpr char BoxMessage = 'M';
inline constexpr char BoxContentType = 'C';
// The socket's file name in the user's runtime folder; it keeps the designed caption.
inline constexpr char SocketName[] = "PSnifferVC_SnifferVC_frmMessage";

// One frame as a writer sends it; empty when the text is longer than MaxTextLength.
inline QByteArray frame(char box, const QByteArray& text) {
    if (text.size() > MaxTextLength)
        return QByteArray();
    QByteArray bytes(HeaderLength, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(text.size()), bytes.data());
    bytes[4] = box;
    bytes += text;
    return bytes;
}

// The payload length a complete header announces, or -1 when the frame is refused (too long,
// or a box that does not exist).
inline qint64 payloadLength(const char (&header)[HeaderLength]) {
    const quint32 length = qFromBigEndian<quint32>(header);
    const char box = header[4];
    if (length > MaxTextLength || (box != BoxMessage && box != BoxContentType))
        return -1;
    return qint64(length);
}

} // namespace ReceiverFrame
