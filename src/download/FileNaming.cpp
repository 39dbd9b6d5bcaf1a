/*
 * Turns addresses and user texts into file and folder names. Characters a file name cannot hold
 * become "_", and folder texts keep ":" and "/" and end in a separator. A name taken from the last
 * part of an address gets an extension from the content type recorded for that address. A unique
 * name is found by numbering until no file or link of that name exists.
 */
#include "download/FileNaming.h"

#include "monitor/ContentTypeTables.h"
#include "monitor/SocketTable.h"
#include "ui/MessageBox.h"

#include <QFileInfo>
#include <limits>

namespace FileNaming {

namespace {

constexpr QChar kSeparator = u'/';

// Replaced in this order; the folder list keeps ":" and the separator.
const QList<QChar>& fileNameChars() {
    // Each character is replaced across the whole text in turn, so "a:b/c?.txt" gives
    // "a_b_c_.txt".
    static const QList<QChar> chars = {QChar(0xFF1A), u':', u'/', u'*', u'?', u'<', u'>', u'|'};
    return chars;
}

// The same set without ':' and '/', so a path keeps its shape: NormalizeFolderPath("C:dir*x")
// gives "C:dir_x/".
const QList<QChar>& folderChars() {
    static const QList<QChar> chars = {QChar(0xFF1A), u'*', u'?', u'<', u'>', u'|'};
    return chars;
}

QString replaceAll(QString text, const QList<QChar>& chars) {
    for (QChar c : chars)
        text.replace(c, u'_');
    return text;
}

} // namespace

QString ReplaceIllegalFileChars(const QString& text) {
    return replaceAll(text, fileNameChars());
}

QString NormalizeFolderPath(const QString& text) {
    QString folder = replaceAll(text, folderChars());
    if (!folder.endsWith(kSeparator))
        folder += kSeparator;
    return folder;
}

QString ExcludeBackSlash(const QString& text) {
    if (text.isEmpty()) {
        // There is no character to remove: the failed removal is reported, not ignored.
        MessageBox::show(QStringLiteral("Invalid procedure call or argument"),
                         QMessageBox::Critical, QMessageBox::Ok,
                         QStringLiteral("Error in ExcludeBackSlash"));
        return {};
    }
    if (text.endsWith(kSeparator))
        return text.chopped(1);
    return text;
}

QString GetNamePart(const QString& text) {
    // Cuts at the first dot: "a.tar.gz" gives "a", and a text with no dot gives "".
    const qsizetype dot = text.indexOf(u'.');
    if (dot < 0)
        return {};
    return text.left(dot);
}

QString GetFileExtension(const QString& text) {
    // Cuts at the last dot: "a.tar.gz" gives "gz". With no dot lastIndexOf is -1, so the whole
    // text comes back lowered, "README" giving "readme".
    const qsizetype dot = text.lastIndexOf(u'.');
    return text.mid(dot + 1).toLower();
}

QString GetFileNameFromURL(const QString& address) {
    return GetFileNameFromURL(address, SocketTable::shared(), ContentTypeTables::shared());
}

QString GetFileNameFromURL(const QString& address, SocketTable& sockets,
                           const ContentTypeTables& tables) {
    // Everything after the last '/'; an address that ends in '/' leaves an empty name.
    QString name = ReplaceIllegalFileChars(address.mid(address.lastIndexOf(u'/') + 1));
    // "." and ".." name folders, never a file of their own.
    if (name == u"." || name == u"..")
        name = QStringLiteral("_");

    const QString lowered = name.toLower();
    // Compared on the lowered name, so a known suffix matches in any case; an empty suffix is
    // skipped because every name ends with it.
    for (const QString& suffix : tables.vRegularSuffix) {
        if (!suffix.isEmpty() && lowered.endsWith(suffix))
            return name;
    }

    // The extension comes from the content type that the socket table recorded for this address;
    // no mapping gives no name.
    const QString extension = tables.ContentTypeMapLookup(sockets.GetURLContentType(address));
    if (extension.isEmpty())
        return {};
    // The record has served its purpose; the socket may carry another request later.
    sockets.RemoveURL(address);
    return name + u'.' + extension;
}

QString GetSiteName(const QString& address) {
    const qsizetype slashes = address.indexOf(QStringLiteral("//"));
    if (slashes < 0)
        return {};
    const qsizetype hostStart = slashes + 2;
    const qsizetype hostEnd = address.indexOf(u'/', hostStart);
    if (hostEnd < 0)
        return {};
    const QString host = address.mid(hostStart, hostEnd - hostStart);
    const qsizetype lastDot = host.lastIndexOf(u'.');
    if (lastDot <= 0)
        return {};
    const qsizetype previousDot = host.lastIndexOf(u'.', lastDot - 1);
    if (previousDot < 0)
        return {};
    return host.mid(previousDot + 1, lastDot - previousDot - 1);
}

QString GetUniqueFileName(const QString& folder, const QString& name, const QString& extension,
                          bool withExtension) {
    // Example: folder "/tmp", name "a" and extension "txt" try "/tmp/a(1).txt" first, then
    // "/tmp/a(2).txt". Numbering starts at 1 even when "a.txt" is free.
    QString base = folder;
    if (!base.endsWith(kSeparator))
        base += kSeparator;
    QString ext = extension;
    if (!ext.isEmpty() && !ext.startsWith(u'.'))
        ext.prepend(u'.');

    for (int n = 1; n < std::numeric_limits<int>::max(); ++n) {
        const QString numbered = name + u'(' + QString::number(n) + u')';
        const QFileInfo candidate(base + numbered + ext);
        // A dangling link is taken too: writing through it would create its target elsewhere.
        if (candidate.exists() || candidate.isSymLink())
            continue;
        return withExtension ? numbered + ext : numbered;
    }
    return {};
}

} // namespace FileNaming
