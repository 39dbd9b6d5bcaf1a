/*
 * Builds the file name the new-download dialog proposes for a media address. defaultName tries the
 * server's proposed name first, then the address's last segment, and falls back to the time of day
 * with "flv" when neither gives a name. Both name helpers may take the extension from the content
 * type the socket table recorded for the address. They remove that record only when they return a
 * name, so a failed server attempt leaves it for the address attempt.
 */
#include "monitor/MediaNames.h"

#include "monitor/ContentTypeTables.h"
#include "monitor/SocketTable.h"
#include "platform/FileNaming.h"
#include "platform/LocalClock.h"

#include <QTime>

namespace MediaNames {

QString fileNameFromUrl(const QString& address, SocketTable& sockets,
                        const ContentTypeTables& tables) {
    QString name = FileNaming::replaceIllegalFileChars(address.mid(address.lastIndexOf(u'/') + 1));
    // "." and ".." name folders, never a file of their own.
    if (name == u"." || name == u"..")
        name = QStringLiteral("_");

    const QString lowered = name.toLower();
    for (const QString& suffix : tables.regularSuffixes()) {
        if (!suffix.isEmpty() && lowered.endsWith(suffix))
            return name;
    }

    const QString extension = tables.extensionFor(sockets.urlContentType(address));
    if (extension.isEmpty())
        return {};
    // The record has served its purpose; the socket may carry another request later.
    sockets.removeUrl(address);
    return name + u'.' + extension;
}

namespace {

// The server's name with file characters replaced; without an extension of its own it takes the
// recorded content type's (consuming the record). "" when no extension is found.
QString fileNameFromServer(const QString& serverFileName, const QString& address,
                           SocketTable& sockets, const ContentTypeTables& tables) {
    const QString name = FileNaming::replaceIllegalFileChars(serverFileName).trimmed();
    if (name.isEmpty())
        return {};
    const qsizetype dot = name.lastIndexOf(u'.');
    // A trailing dot tells no extension: "movie." fails this test, and if "video/mp4" is recorded,
    // the line below yields "movie.mp4".
    if (dot >= 0 && dot + 1 < name.size())
        return name;
    const QString extension = tables.extensionFor(sockets.urlContentType(address));
    if (extension.isEmpty())
        return {};
    sockets.removeUrl(address);
    return (dot >= 0 ? name.left(dot) : name) + u'.' + extension;
}

} // namespace

DefaultName defaultName(const QString& address, const QTime& now, SocketTable& sockets,
                        const ContentTypeTables& tables, const QString& serverFileName) {
    DefaultName result;
    QString name = fileNameFromServer(serverFileName, address, sockets, tables);
    if (name.isEmpty())
        name = fileNameFromUrl(address, sockets, tables);
    QString saveName;
    if (!name.isEmpty()) {
        // Only the last ten characters feed the name part. The extension, however, is read from
        // the whole name.
        saveName = FileNaming::getNamePart(name.right(10));
        result.extension = FileNaming::getFileExtension(name);
    } else {
        // A text such as "3:07:45 PM" would become "30745".
        saveName = LocalClock::timeOfDayText(now)
                       .remove(u':')
                       .remove(QStringLiteral(" AM"))
                       .remove(QStringLiteral(" PM"));
        result.extension = QStringLiteral("flv");
    }
    // The site prefix keeps names from different sites apart even when their tails match.
    result.name = FileNaming::getSiteName(address) + u'_' + saveName;
    return result;
}

bool isAudio(const QString& address) {
    // Only the last four characters count, so a query string after ".mp3" hides the audio suffix.
    const QString tail = address.right(4).toLower();
    return tail == u".mp3" || tail == u".wma";
}

} // namespace MediaNames
