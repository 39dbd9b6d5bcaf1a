#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The response analysis' vocabularies: the media words of a content type, the map from
// content type to extension, and the known media suffixes. Empty until set.
class ContentTypeTables {
public:
    void setContentTypeLeft();
    void setContentType();
    void setRegularSuffix();

    // A content type holding one of these words names a media response.
    QStringList contentTypeLeft;
    // A file name ending in one of these needs no extension from its content type.
    QStringList regularSuffixes;

    // Extension for a content type (case-insensitive key), "" when unknown.
    QString extensionFor(const QString& contentType) const;
    int contentTypeMapCount() const { return int(m_contentTypeMap.size()); }

    // The application-wide tables, set on first use.
    static ContentTypeTables& shared();

private:
    QHash<QString, QString> m_contentTypeMap; // lower-cased content type -> extension
};
