#pragma once

#include <QString>

// Facts about the running application that every layer may read.
namespace Application {

// The executable's folder, always ending in "/".
QString folder();
// Lets a test run the application's logic against another folder.
void setFolder(const QString& folder);

// The application's title, used as a message caption.
QString title();
// "major.minor.revision".
QString versionText();

} // namespace Application
