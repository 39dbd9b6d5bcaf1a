#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The response analysis' vocabularies: the media words of a content type, the map from
// content type to extension, and the known media suffixes.
class ContentTypeTables {
public:
    void SetContentTypeLeft();
    void SetContentType();
    void SetRegularSuffix();

    QStringList vContentTypeLeft;
    int nContentTypeLeft = -1;
    QStringList vRegularSuffix;
    int nRegularSuffix = -1;

    // Extension for a content type (case-insensitive key), "" when unknown.
    QString ContentTypeMapLookup(const QString& contentType) const;
    int ContentTypeMapCount() const { return int(m_contentTypeMap.size()); }

    // The application-wide tables.
    static ContentTypeTables& shared();

private:
    QHash<QString, QString> m_contentTypeMap; // lower-cased content type -> extension
};
