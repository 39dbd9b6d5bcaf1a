#include "platform/FileNaming.h"

#include <QFileInfo>
#include <limits>

namespace FileNaming {

namespace {

constexpr QChar kSeparator = u'/';

// Replaced in this order; the folder list keeps ":" and the separator.
const QList<QChar>& fileNameChars() {
    static const QList<QChar> chars = {QChar(0xFF1A), u':', u'/', u'*', u'?', u'<', u'>', u'|'};
    return chars;
}

const QList<QChar>& folderChars() {
    static const QList<QChar> chars = {QChar(0xFF1A), u'*', u'?', u'<', u'>', u'|'};
    return chars;
}

// A control character has no place in a name; a NUL would even end it early for the file
// system, so a check of the whole name would look at another file than the one written.
bool isControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

QString replaceAll(QString text, const QList<QChar>& chars) {
    text.removeIf(isControl);
    for (QChar c : chars)
        text.replace(c, u'_');
    return text;
}

} // namespace

QString replaceIllegalFileChars(const QString& text) {
    return replaceAll(text, fileNameChars());
}

QString normalizeFolderPath(const QString& text) {
    QString folder = replaceAll(text, folderChars());
    if (!folder.endsWith(kSeparator))
        folder += kSeparator;
    return folder;
}

QString excludeBackSlash(const QString& text, QString* error) {
    if (error)
        error->clear();
    if (text.isEmpty()) {
        // There is no character to remove: the failed removal is reported, not ignored.
        if (error)
            *error = QLatin1String(ExcludeBackSlashError);
        return {};
    }
    if (text.endsWith(kSeparator))
        return text.chopped(1);
    return text;
}

QString getNamePart(const QString& text) {
    const qsizetype dot = text.indexOf(u'.');
    if (dot < 0)
        return {};
    return text.left(dot);
}

QString getFileExtension(const QString& text) {
    const qsizetype dot = text.lastIndexOf(u'.');
    return text.mid(dot + 1).toLower();
}

QString getSiteName(const QString& address) {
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

QString getUniqueFileName(const QString& folder, const QString& name, const QString& extension,
                          bool withExtension, const std::function<bool(const QString&)>& taken) {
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
        if (taken && taken(numbered + ext))
            continue;
        return withExtension ? numbered + ext : numbered;
    }
    return {};
}

} // namespace FileNaming
