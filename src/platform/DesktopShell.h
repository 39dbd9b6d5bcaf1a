#pragma once

#include <QString>

#include <functional>

// Shows files and folders in the user's file manager and opens files with their application.
// Tests put a handler in place of the desktop, which cannot exist where they run.
namespace DesktopShell {

enum class Action {
    ShowFolder, // open a folder in the file manager
    SelectFile, // show a file selected in its folder
    OpenFile,   // open a file with the application associated with its type
};

// A folder is opened, a file is shown selected in its folder (the file manager's ShowItems over
// D-Bus, else its folder is opened). Nothing happens when the path does not exist.
void showInExplorer(const QString& path);
// Opens the file with its application. When no application is associated with its type, the
// text that says so comes back for the caller to show; otherwise "" (also when the file does
// not exist: nothing happens then).
QString playFile(const QString& path);

// Every request goes to handler instead of the desktop; its result tells whether the desktop
// could carry it out (false for OpenFile: no associated application). An empty handler restores
// the desktop.
void setHandler(std::function<bool(Action, const QString&)> handler);

} // namespace DesktopShell
