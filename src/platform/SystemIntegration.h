#pragma once

#include <QString>
#include <QVariantList>
#include <cstdint>

class QWidget;

// The application's few touches of the operating system. Nothing outside src/platform
// knows that it runs on Linux.
namespace SystemIntegration {

// Writes or deletes the user's autostart entry for this executable
// ($XDG_CONFIG_HOME/autostart/<executable name>.desktop). Failures are not reported.
void SetAutoStart(bool enable);
// Path of the autostart entry SetAutoStart manages.
QString AutoStartEntryPath();
// The program path as one Exec= argument of a desktop entry: quoted and escaped when it holds
// blanks or other reserved characters, "%" doubled, then escaped as a desktop-entry string.
QString DesktopExecArgument(const QString& program);

// Calls an exported function of a shared library with 32-bit integer arguments; shows
// "DLL not Found.", "Function not found in <library>" or "<description>Pass only Longs!"
// and returns 0 on failure.
int32_t CallDllFunction(const QString& library, const QString& function,
                        const QVariantList& arguments = {});

// Not a Windows platform: always "".
QString GetWindowsVersionName();
// Only meaningful on Windows Vista and later; here the call reports false.
bool AllowSetTextMessage();

// True when a process of this user (other than this one) has the image name `name`,
// compared without regard to case; ".exe" is appended when addExtension is set and the name
// ends in none of ".exe", ".com", ".dll", ".wxe".
bool IsProcessRunning(const QString& name, bool addExtension);
// Ends the first process of this user whose image name equals `name` exactly (SIGTERM, then
// SIGKILL after a short grace). True when a process was ended.
bool KillProcessByName(const QString& name);
// The image name of a process: the file name of its executable, argv[0] when unreadable.
QString ProcessImageName(qint64 pid);

// Makes the window frameless: the client area is all that shows.
void ClipToClientArea(QWidget* window);
// Centres the window on its screen.
void CenterForm(QWidget* window);
// Opens the address in the user's default browser; failures are not reported.
void OpenWebPage(QWidget* owner, const QString& address);
// Free gigabytes of the file system holding path (its nearest existing ancestor); 0 when
// it cannot be queried.
double GetDiskFreeGB(const QString& path);
// The text after the last "/" of path; the whole text when it holds none.
QString FileNameOf(const QString& path);

// A folder private to the user for sockets and locks: $XDG_RUNTIME_DIR, else a mode-0700
// folder in the temporary folder. Empty when no such folder can be had.
QString RuntimeFolder();

} // namespace SystemIntegration
