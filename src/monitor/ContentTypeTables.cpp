#include "monitor/ContentTypeTables.h"

namespace {

// A source without "," still splits into its single word.
QStringList splitSource(QString source) {
    if (!source.contains(u','))
        source += u',';
    return source.split(u',');
}

} // namespace

ContentTypeTables::ContentTypeTables()
    : m_contentTypeLeft(splitSource(QStringLiteral("video,audio"))),
      m_regularSuffixes(splitSource(
          QStringLiteral("flv,f4v,wmv,asf,3gp,3g2,mp4,m4v,rm,rmvb,mov,avi,mpg,mpeg,mp3,wma,wav"))) {
    const QStringList parts =
        splitSource(QStringLiteral("video/flv:flv,video/x-flv:flv,video/mp4:mp4,video/x-mp4:mp4"));
    for (const QString& part : parts) {
        const QStringList pair = part.split(u':');
        // A part without an extension, or a repeated content type, is skipped.
        if (pair.size() < 2)
            continue;
        const QString key = pair.at(0).toLower();
        if (!m_contentTypeMap.contains(key))
            m_contentTypeMap.insert(key, pair.at(1));
    }
}

QString ContentTypeTables::extensionFor(const QString& contentType) const {
    return m_contentTypeMap.value(contentType.toLower());
}
