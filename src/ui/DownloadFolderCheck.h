#pragma once

#include <QString>

class QWidget;
class OptionsStore;

// The download folder is checked once at load: a folder that cannot be used is reported, and the
// default folder is offered in its place so the user is not locked out.
class DownloadFolderCheck {
public:
    // The folder to download into, ending in "/"; empty when there is none the user accepted.
    static QString run(OptionsStore& options, QWidget* parent);

private:
    // Offers the default folder in place of an unusable one; empty unless the user took it.
    static QString useDefault(OptionsStore& options, QWidget* parent);
};
