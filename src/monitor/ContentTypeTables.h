#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The response analysis' vocabularies: the media words of a content type, the map from
// content type to extension, and the known media suffixes. Complete once built; never changed.
class ContentTypeTables {
public:
    ContentTypeTables();

    // A content type holding one of these words names a media response.
    const QStringList& contentTypeLeft() const { return m_contentTypeLeft; }
    // A file name ending in one of these needs no extension from its content type.
    const QStringList& regularSuffixes() const { return m_regularSuffixes; }

    // Extension for a content type (case-insensitive key), "" when unknown.
    QString extensionFor(const QString& contentType) const;
    int contentTypeMapCount() const { return int(m_contentTypeMap.size()); }

private:
    QStringList m_contentTypeLeft;
    QStringList m_regularSuffixes;
    QHash<QString, QString> m_contentTypeMap; // lower-cased content type -> extension
};
