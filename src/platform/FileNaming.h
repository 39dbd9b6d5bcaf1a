#pragma once

#include <QString>

#include <functional>

// Names of saved files and the shape of folder texts.
namespace FileNaming {

// The caption and text under which a failed excludeBackSlash is shown.
inline constexpr char ExcludeBackSlashCaption[] = "Error in ExcludeBackSlash";
inline constexpr char ExcludeBackSlashError[] = "Invalid procedure call or argument";

// The characters a file name may not hold become "_"; control characters (NUL among them) are
// dropped.
QString replaceIllegalFileChars(const QString& text);
// Folder characters replaced and control characters dropped, trailing "/" ensured ("" gives
// "/").
QString normalizeFolderPath(const QString& text);
// Removes one trailing "/". An empty text has no character to remove: that gives "" and sets
// error (when given) to ExcludeBackSlashError; otherwise error is cleared.
QString excludeBackSlash(const QString& text, QString* error = nullptr);
// The text before its first ".", "" without one.
QString getNamePart(const QString& text);
// The lower-cased text after the last ".", the whole text without one.
QString getFileExtension(const QString& text);
// The second-level name of the address's host ("example" of "http://www.example.com/a"),
// "" when the address has no host of two labels followed by a path.
QString getSiteName(const QString& address);
// name(n)[.ext] for the first n whose file does not exist in folder and that taken (given the
// name with its extension) does not refuse; "" on failure.
QString getUniqueFileName(const QString& folder, const QString& name, const QString& extension,
                          bool withExtension,
                          const std::function<bool(const QString&)>& taken = {});

} // namespace FileNaming
