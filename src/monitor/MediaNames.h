#pragma once

#include <QString>

class ContentTypeTables;
class QTime;
class SocketTable;

// The names the traffic suggests for a media file found at an address.
namespace MediaNames {

// A file name with an extension derived from the address: its last segment (file characters
// replaced) when that ends in a known media suffix, else that segment with the extension of the
// content type the traffic recorded for the address (the record is then consumed); "" when
// neither tells.
QString fileNameFromUrl(const QString& address, SocketTable& sockets,
                        const ContentTypeTables& tables);

struct DefaultName {
    // The site, "_", and the last ten characters of the file name up to their first "." (the
    // time of day without ":" and AM/PM when the address tells no file name).
    QString name;
    // Without its dot; "flv" when the address tells no file name.
    QString extension;
};
// What the new-download dialog proposes for the address, at the given time of day. A file name
// the server proposed (serverFileName, folder parts already dropped) wins over the address's
// when it tells an extension itself or through the recorded content type.
DefaultName defaultName(const QString& address, const QTime& now, SocketTable& sockets,
                        const ContentTypeTables& tables, const QString& serverFileName = {});

// The address names an audio file: the audio formats are offered.
bool isAudio(const QString& address);

} // namespace MediaNames
