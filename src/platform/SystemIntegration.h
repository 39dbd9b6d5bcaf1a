#pragma once

#include <QString>
#include <QVariantList>
#include <cstdint>

// The application's few touches of the operating system. Nothing outside src/platform
// knows that it runs on Linux.
namespace SystemIntegration {

// Writes or deletes the user's autostart entry for this executable
// ($XDG_CONFIG_HOME/autostart/<executable name>.desktop). Failures are not reported.
void setAutoStart(bool enable);
// Path of the autostart entry setAutoStart manages.
QString autoStartEntryPath();
// The program path as one Exec= argument of a desktop entry: quoted and escaped when it holds
// blanks or other reserved characters, "%" doubled, then escaped as a desktop-entry string.
QString desktopExecArgument(const QString& program);

// What a dynamic call gave: the function's result, or 0 and the text that says why no call was
// made ("DLL not Found.", "Function not found in <library>", "<description>Pass only Longs!").
struct DllCallResult {
    int32_t value = 0;
    QString error;
    // The error is about the library or the function (shown as critical), not an argument.
    bool critical = false;
};
// Calls an exported function of a shared library with 32-bit integer arguments.
DllCallResult callDllFunction(const QString& library, const QString& function,
                              const QVariantList& arguments = {});

// Not a Windows platform: always "".
QString getWindowsVersionName();
// Only meaningful on Windows Vista and later; here the call reports false.
bool allowSetTextMessage();

// True when a process of this user (other than this one) has the image name `name`,
// compared without regard to case; ".exe" is appended when addExtension is set and the name
// ends in none of ".exe", ".com", ".dll", ".wxe".
bool isProcessRunning(const QString& name, bool addExtension);
// Ends the first process of this user whose image name equals `name` exactly (SIGTERM, then
// SIGKILL after a short grace). True when a process was ended.
bool killProcessByName(const QString& name);
// Ends the first process of this user that runs the program file at `path` (compared by its
// canonical path, so a program of the same name elsewhere is never touched), as
// killProcessByName does. True when a process was ended.
bool killProcessOf(const QString& path);
// The image name of a process: the file name of its executable, argv[0] when unreadable.
QString processImageName(qint64 pid);

// Free gigabytes of the file system holding path (its nearest existing ancestor); 0 when
// it cannot be queried.
double getDiskFreeGB(const QString& path);
// The text after the last "/" of path; the whole text when it holds none.
QString fileNameOf(const QString& path);

// The folder private to the user for sockets and locks: "$XDG_RUNTIME_DIR/tessaly", else
// "tessaly-<uid>" in the temporary folder, made when missing, the user's own with mode 0700.
// Empty when it cannot be used; runtimeFolderError() then says why.
QString runtimeFolder();
QString runtimeFolderError();

} // namespace SystemIntegration
