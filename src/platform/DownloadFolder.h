#pragma once

#include <QString>

// Whether a folder can take downloads, created when it is missing.
namespace DownloadFolder {

// True when folder (with or without its trailing "/") is a folder now, or could be created: one
// level only, or with every missing folder above it when withParents. A file of that name never
// takes downloads.
bool ensureExists(const QString& folder, bool withParents);

} // namespace DownloadFolder
