#pragma once

#include <QString>

class SocketTable;
class ContentTypeTables;

// Names of saved files and the shape of folder texts.
namespace FileNaming {

QString ReplaceIllegalFileChars(const QString& text);
// Folder characters replaced, trailing "/" ensured ("" gives "/").
QString NormalizeFolderPath(const QString& text);
// Removes one trailing "/". An empty text shows "Error in ExcludeBackSlash" and gives "".
QString ExcludeBackSlash(const QString& text);
QString GetNamePart(const QString& text);
QString GetFileExtension(const QString& text);
// A file name with an extension derived from the address, or "". Uses the application-wide
// socket table and vocabularies unless others are given.
QString GetFileNameFromURL(const QString& address);
QString GetFileNameFromURL(const QString& address, SocketTable& sockets,
                           const ContentTypeTables& tables);
QString GetSiteName(const QString& address);
// name(n)[.ext] for the first n whose file does not exist in folder; "" on failure.
QString GetUniqueFileName(const QString& folder, const QString& name, const QString& extension,
                          bool withExtension);

} // namespace FileNaming
