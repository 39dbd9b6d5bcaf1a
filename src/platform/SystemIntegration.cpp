/*
 * Carries out the operating-system calls the header declares, using Linux files and POSIX calls.
 * The autostart entry is a desktop file under the XDG config folder. Dynamic calls go through
 * dlopen and dlsym, with every argument first narrowed to a 32-bit integer. Process queries read
 * /proc: forEachOwnProcess yields the user's own live processes with the name processImageName
 * gives, and the kill functions take the first match and hand it to endProcess, which signals and
 * then polls processEnded until a grace runs out. Free space comes from statvfs and the runtime
 * folder from RuntimeFolder.
 */
#include "platform/SystemIntegration.h"

#include "platform/Application.h"
#include "protocol/RuntimeFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace SystemIntegration {

namespace {

QString readLink(const QByteArray& link) {
    // readlink writes no terminating NUL, so the returned length bounds the text; a failure (-1)
    // or an empty target gives an empty string.
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (length <= 0)
        return QString();
    return QFile::decodeName(QByteArray(buffer, length));
}

// ---- autostart ----

QString executablePath() {
    // Qt's answer needs a QCoreApplication; before one exists, the kernel's link for the running
    // process names the file.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return readLink("/proc/self/exe");
}

QString configHome() {
    // Relative values are invalid by the base-directory rules and are ignored.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    // With no usable setting the default is ~/.config, e.g. /home/u/.config for the home folder
    // /home/u.
    return QDir::homePath() + QStringLiteral("/.config");
}

// ---- dynamic calls ----

struct Int32Result {
    int32_t value = 0;
    QString error; // the description when the value cannot be had
};

// Example under the default rounding mode: 2.5 gives 2 and 3.5 gives 4; 2147483647.5 rounds to
// 2147483648, above the int32 maximum, so Overflow. NaN and the infinities are refused before
// rounding.
Int32Result fromWide(double value) {
    // Rounded to the nearest whole number, a half to the even neighbour, as a Long conversion does.
    if (!std::isfinite(value))
        return {0, QStringLiteral("Overflow")};
    const double rounded = std::nearbyint(value);
    if (rounded < std::numeric_limits<int32_t>::min() ||
        rounded > std::numeric_limits<int32_t>::max())
        return {0, QStringLiteral("Overflow")};
    return {static_cast<int32_t>(rounded), {}};
}

// Used for integer text and for any type convertible to qlonglong: 3000000000 gives Overflow, -5
// gives -5.
Int32Result fromWide(qlonglong value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return {0, QStringLiteral("Overflow")};
    return {static_cast<int32_t>(value), {}};
}

// Turns one dynamic-call argument into an int32 or an error text: an invalid or unconvertible
// value is a Type mismatch, one out of range is Overflow.
Int32Result toInt32(const QVariant& v) {
    const QString mismatch = QStringLiteral("Type mismatch");
    if (!v.isValid())
        return {0, mismatch};
    switch (v.typeId()) {
    case QMetaType::Bool:
        return {v.toBool() ? 1 : 0, {}};
    case QMetaType::Double:
    case QMetaType::Float:
        return fromWide(v.toDouble());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    // Unsigned values can only exceed the top, so only the maximum is checked: 3000000000u gives
    // Overflow.
    case QMetaType::UInt: {
        const qulonglong u = v.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<int32_t>::max()))
            return {0, QStringLiteral("Overflow")};
        return {static_cast<int32_t>(u), {}};
    }
    case QMetaType::QString: {
        // Text is tried as a whole number first, then as a real number: " 42 " gives 42, "3.5"
        // fails the first and rounds to 4, "abc" is a mismatch.
        const QString text = v.toString().trimmed();
        bool ok = false;
        const qlonglong whole = text.toLongLong(&ok);
        if (ok)
            return fromWide(whole);
        const double real = text.toDouble(&ok);
        if (ok)
            return fromWide(real);
        return {0, mismatch};
    }
    default:
        break;
    }
    // Other types, such as int or qlonglong, go through qlonglong; the ok flag catches values that
    // report convertible but fail the conversion.
    if (!v.canConvert<qlonglong>())
        return {0, mismatch};
    bool ok = false;
    const qlonglong whole = v.toLongLong(&ok);
    if (!ok)
        return {0, mismatch};
    return fromWide(whole);
}

// The symbol is cast to a function taking exactly as many int32 arguments as were given and
// returning int32, so the call fits only a library function of that signature; 0 to 8 arguments
// are handled, more return 0 without a call.
int32_t callWith(void* symbol, const QList<int32_t>& a) {
    using I = int32_t;
    switch (a.size()) {
    case 0:
        return reinterpret_cast<I (*)()>(symbol)();
    case 1:
        return reinterpret_cast<I (*)(I)>(symbol)(a[0]);
    case 2:
        return reinterpret_cast<I (*)(I, I)>(symbol)(a[0], a[1]);
    case 3:
        return reinterpret_cast<I (*)(I, I, I)>(symbol)(a[0], a[1], a[2]);
    case 4:
        return reinterpret_cast<I (*)(I, I, I, I)>(symbol)(a[0], a[1], a[2], a[3]);
    case 5:
        return reinterpret_cast<I (*)(I, I, I, I, I)>(symbol)(a[0], a[1], a[2], a[3], a[4]);
    case 6:
        return reinterpret_cast<I (*)(I, I, I, I, I, I)>(symbol)(a[0], a[1], a[2], a[3], a[4],
                                                                 a[5]);
    case 7:
        return reinterpret_cast<I (*)(I, I, I, I, I, I, I)>(symbol)(a[0], a[1], a[2], a[3], a[4],
                                                                    a[5], a[6]);
    case 8:
        return reinterpret_cast<I (*)(I, I, I, I, I, I, I, I)>(symbol)(a[0], a[1], a[2], a[3], a[4],
                                                                       a[5], a[6], a[7]);
    default:
        return 0;
    }
}

// ---- processes ----

QByteArray procPath(qint64 pid, const char* entry) {
    // Example: pid 42 and "exe" give /proc/42/exe; an empty entry gives the process's folder with
    // a trailing slash, as forEachOwnProcess stats it.
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

// The state letter of /proc/PID/stat (R, S, Z, ...), or 0 when the process is gone.
char processState(qint64 pid) {
    QFile stat(QString::fromLatin1(procPath(pid, "stat")));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold ") ", so the last one ends it.
    const qsizetype close = line.lastIndexOf(')');
    // In "42 (my) prog) S 1 ..." the last ")" ends the name, so close + 2 points at S. A line too
    // short to hold the letter gives 0.
    if (close < 0 || close + 2 >= line.size())
        return 0;
    return line.at(close + 2);
}

bool processEnded(qint64 pid) {
    // Signal 0 only probes: ESRCH means no such process. Any other outcome, a refusal included,
    // leaves the /proc state to decide; a zombie (Z) or dead (X) entry still answers the probe but
    // counts as ended.
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH)
        return true;
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

QString lastSegment(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The user's own live processes other than this one, with their image names, in /proc order.
template <typename Visit> void forEachOwnProcess(Visit visit) {
    // The directory is closed even when visit stops the walk early.
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return;
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only all-digit names are processes: "self" or "sys" fail the end check. This process is
        // skipped too.
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        struct stat info {};
        // The owner of /proc/<pid>/ is the process's user; an entry that vanished meanwhile fails
        // the stat and is skipped.
        if (::stat(procPath(pid, "").constData(), &info) != 0 || info.st_uid != me)
            continue;
        const char state = processState(pid);
        if (state == 0 || state == 'Z' || state == 'X')
            continue;
        const QString image = processImageName(pid);
        if (image.isEmpty())
            continue;
        // visit returns false to end the walk, e.g. at the first match.
        if (!visit(static_cast<qint64>(pid), image))
            break;
    }
    ::closedir(dir);
}

bool waitForEnd(qint64 pid, std::chrono::milliseconds grace) {
    // Polls every 10 ms; a check of the process always comes just before giving up, so even a zero
    // grace looks once.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        if (processEnded(pid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- runtime folder ----

// A folder that only we can enter: a real directory (not a link), owned by us, closed to group
// and others. A folder of ours with a wider mode is narrowed.
} // namespace

// ---- autostart ----

QString autoStartEntryPath() {
    // The entry is named after the executable without its folder and last suffix: /usr/bin/tessaly
    // gives tessaly.desktop, tessaly.bin gives tessaly.
    QString name = QFileInfo(executablePath()).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("tessaly");
    return configHome() + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

QString desktopExecArgument(const QString& program) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty path is quoted too, so the Exec line still holds one empty argument rather than
    // none.
    bool quote = program.isEmpty();
    for (const QChar c : program) {
        if (reserved.contains(c)) {
            quote = true;
            break;
        }
    }
    QString argument;
    if (quote) {
        argument += u'"';
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += u'\\';
            argument += c;
        }
        argument += u'"';
    } else {
        argument = program;
    }
    // "%" introduces field codes; a literal one is doubled.
    argument.replace(u'%', QStringLiteral("%%"));
    // The value is a desktop-entry string: its own escapes are undone before the unquoting.
    QString value;
    // The quoting backslash is itself doubled here, so /a$b is written as "/a\\$b"; /opt/My App/x,
    // needing no backslash, stays "/opt/My App/x".
    for (const QChar c : argument) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

void setAutoStart(bool enable) {
    const QString entryPath = autoStartEntryPath();
    if (!enable) {
        // Disabling only deletes the file; a missing entry is no error.
        QFile::remove(entryPath);
        return;
    }
    const QString program = executablePath();
    // Without a known program path nothing is written and an existing entry stays.
    if (program.isEmpty())
        return;
    // The autostart folder may not exist yet, so it is made first.
    if (!QDir().mkpath(QFileInfo(entryPath).absolutePath()))
        return;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Tessaly\n"
                                        "Exec=") +
                         desktopExecArgument(program) +
                         QStringLiteral("\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    // QSaveFile writes a temporary file and renames it on commit, so a reader never sees half an
    // entry; an earlier entry is replaced whole.
    QSaveFile file(entryPath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.toUtf8());
    file.commit();
}

// ---- dynamic calls ----

DllCallResult callDllFunction(const QString& library, const QString& function,
                              const QVariantList& arguments) {
    DllCallResult result;
    // RTLD_NOW resolves all of the library's symbols at load, so an unresolvable dependency fails
    // here as "DLL not Found."; RTLD_LOCAL keeps its symbols out of later lookups.
    void* handle = ::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        result.error = QStringLiteral("DLL not Found.");
        result.critical = true;
        return result;
    }
    void* symbol = ::dlsym(handle, function.toUtf8().constData());
    if (!symbol) {
        result.error = QStringLiteral("Function not found in ") + library;
        // critical is set only for library and function failures; argument errors below leave it
        // false.
        result.critical = true;
        ::dlclose(handle);
        return result;
    }
    // Every argument is converted before the call, so a bad one never reaches the function.
    QList<int32_t> values;
    values.reserve(arguments.size());
    for (const QVariant& argument : arguments) {
        const Int32Result converted = toInt32(argument);
        if (!converted.error.isEmpty()) {
            // The handle is closed on each early return, as after the call.
            result.error = converted.error + QStringLiteral("Pass only Longs!");
            ::dlclose(handle);
            return result;
        }
        values.append(converted.value);
    }
    // No caller passes more than eight; a longer list is not called rather than cut short.
    result.value = values.size() <= 8 ? callWith(symbol, values) : 0;
    ::dlclose(handle);
    return result;
}

QString getWindowsVersionName() {
    return QString();
}

bool allowSetTextMessage() {
    return false;
}

// ---- processes ----

QString processImageName(qint64 pid) {
    // When the file behind a running process is deleted or replaced, the kernel appends "
    // (deleted)" to the link; it is cut so the name still matches.
    QString executable = readLink(procPath(pid, "exe"));
    if (!executable.isEmpty()) {
        const QString deleted = QStringLiteral(" (deleted)");
        if (executable.endsWith(deleted))
            executable.chop(deleted.size());
        return lastSegment(executable);
    }
    // When the link cannot be read, the command line gives argv[0], which its NUL ends; with no
    // NUL, indexOf gives -1 and left keeps the whole text.
    QFile cmdline(QString::fromLatin1(procPath(pid, "cmdline")));
    if (!cmdline.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray arguments = cmdline.readAll();
    const QByteArray first = arguments.left(arguments.indexOf('\0'));
    return lastSegment(QFile::decodeName(first));
}

bool isProcessRunning(const QString& name, bool addExtension) {
    // Example: "Notepad" with addExtension becomes "notepad.exe"; "tool.COM" becomes "tool.com"
    // and gets nothing added.
    QString wanted = name.toLower();
    if (addExtension) {
        bool hasExtension = false;
        for (const char* extension : {".exe", ".com", ".dll", ".wxe"})
            hasExtension = hasExtension || wanted.endsWith(QLatin1String(extension));
        if (!hasExtension)
            wanted += QStringLiteral(".exe");
    }
    bool found = false;
    // The walk stops at the first image equal to the wanted name regardless of case; found holds
    // the last comparison, true only when the walk stopped there.
    forEachOwnProcess([&](qint64, const QString& image) {
        found = image.toLower() == wanted;
        return !found;
    });
    return found;
}

namespace {

// SIGTERM, then SIGKILL after a short grace. True when the process ended.
bool endProcess(qint64 target) {
    // No match leaves target 0; kill with pid 0 would signal this whole process group and negative
    // values signal groups, so both are refused.
    if (target <= 0)
        return false;
    const pid_t pid = static_cast<pid_t>(target);
    // A refused signal, for a process gone or not ours, gives false at once.
    if (::kill(pid, SIGTERM) != 0)
        return false;
    if (waitForEnd(target, std::chrono::seconds(1)))
        return true;
    // ESRCH here means the process ended between the grace and SIGKILL, which still counts as
    // ended.
    if (::kill(pid, SIGKILL) != 0)
        return errno == ESRCH;
    return waitForEnd(target, std::chrono::seconds(1));
}

} // namespace

bool killProcessByName(const QString& name) {
    qint64 target = 0;
    forEachOwnProcess([&](qint64 pid, const QString& image) {
        // An exact, case-sensitive match, unlike isProcessRunning; the first process in /proc
        // order is taken.
        if (image != name)
            return true;
        target = pid;
        return false;
    });
    return endProcess(target);
}

bool killProcessOf(const QString& path) {
    // Links and relative parts are resolved, and an absent file gives empty and ends the search;
    // the exe link also holds a resolved path, so both sides compare alike.
    const QString program = QFileInfo(path).canonicalFilePath();
    if (program.isEmpty())
        return false;
    qint64 target = 0;
    forEachOwnProcess([&](qint64 pid, const QString&) {
        if (readLink(procPath(pid, "exe")) != program)
            return true;
        target = pid;
        return false;
    });
    return endProcess(target);
}

// ---- files ----

double getDiskFreeGB(const QString& path) {
    if (path.isEmpty())
        return 0;
    // Relative paths are taken from the current folder; the loop climbs to the nearest existing
    // ancestor, and a path whose parent is itself without existing gives 0.
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return 0;
        existing = parent;
    }
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(existing).constData(), &info) != 0)
        return 0;
    // Blocks free to unprivileged users times the fragment size, in GiB: 2621440 blocks of 4096
    // bytes give 10.0.
    return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / 1024.0 /
           1024.0 / 1024.0;
}

QString fileNameOf(const QString& path) {
    return lastSegment(path);
}

QString runtimeFolder() {
    // The path arrives as bytes and decodeName reads them in the local file-name encoding; each
    // call looks the folder up anew, as runtimeFolderError does.
    const RuntimeFolder folder = RuntimeFolder::find(true);
    return folder.error.empty() ? QFile::decodeName(QByteArray::fromStdString(folder.path))
                                : QString();
}

QString runtimeFolderError() {
    return QString::fromLocal8Bit(RuntimeFolder::find(true).error);
}

} // namespace SystemIntegration
