#pragma once

#include <QString>

// Facts about the running application that every layer may read.
namespace Application {

// The executable's folder, always ending in "/": the default start-up hands to the core. The
// rest of the program is given its folder rather than asking here; only the RTMP engine still
// asks for its helper program.
QString folder();
// Lets a test run the RTMP engine against another folder.
void setFolder(const QString& folder);

// The application's title, used as a message caption.
QString title();
// "major.minor.revision".
QString versionText();

} // namespace Application
