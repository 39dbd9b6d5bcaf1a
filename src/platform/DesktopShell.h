#pragma once

#include <QString>

#include <functional>

class QObject;

// Shows files and folders in the user's file manager and opens files with their application.
// Tests put a handler in place of the desktop, which cannot exist where they run.
namespace DesktopShell {

enum class Action {
    ShowFolder, // open a folder in the file manager
    SelectFile, // show a file selected in its folder
    OpenFile,   // open a file with the application associated with its type
    OpenPage,   // open a local page in the web browser
};

// A folder is opened, a file is shown selected in its folder (the file manager's ShowItems over
// D-Bus, else its folder is opened). Nothing happens when the path does not exist. Returns at
// once: the desktop is asked without waiting for its answer.
void showInExplorer(const QString& path);
// As above; done gets the text that says no file manager could show the path, or "" (also when
// the path does not exist). done runs only while context lives.
void showInExplorer(const QString& path, QObject* context,
                    std::function<void(const QString&)> done);
// Opens a local page in the web browser: $BROWSER when set (the first of its ":"-separated
// commands that can be found; "%s" in it stands for the address, else the address is its last
// argument), otherwise the desktop's handler. False when no browser could be started.
bool openWebPage(const QString& path);
// Opens the file with its application. The desktop's association is looked up without blocking;
// done gets the text that says no application is associated with the file's type, or "" (also
// when the file does not exist: nothing happens then). done runs only while context lives.
void playFile(const QString& path, QObject* context, std::function<void(const QString&)> done);

// Every request goes to handler instead of the desktop; its result tells whether the desktop
// could carry it out (false for OpenFile: no associated application). An empty handler restores
// the desktop.
void setHandler(std::function<bool(Action, const QString&)> handler);

} // namespace DesktopShell
