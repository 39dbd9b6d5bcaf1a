#pragma once

#include <QString>

#include <optional>

// The files the application writes for a job, handled so that nothing else is written through
// or replaced: a name is opened without following a link, created only where nothing is, and a
// file is known again by its identity (device, inode and size), so that only what a job made
// itself is ever renamed over or removed.
class OwnedFile {
public:
    // What is at a name, the name itself looked at (a link is never followed).
    enum class Entry {
        Missing,
        Regular,
        Folder,
        // A link, a device, a pipe, a socket: never written, never replaced.
        Other,
    };

    struct Identity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        bool isValid() const { return size >= 0; }
        bool operator==(const Identity&) const = default;
    };

    static Entry entry(const QString& path);
    // The identity of the regular file at path; nullopt for anything else.
    static std::optional<Identity> identity(const QString& path);
    // The file at path is the one recorded: same device, inode and size.
    static bool isSame(const QString& path, const Identity& recorded);

    // Creates an empty file where nothing is, never through a link; its identity, or nullopt
    // (error tells why).
    static std::optional<Identity> createNew(const QString& path, QString* error = nullptr);
    // A descriptor for writing the regular file at path (created when missing, emptied when
    // truncate), never through a link; -1 with error set otherwise.
    static int openForWriting(const QString& path, bool truncate, QString* error = nullptr);
    // Moves from to to. to may only be missing, or a regular file when mayReplaceRegular;
    // nothing else is ever renamed over.
    static bool moveInto(const QString& from, const QString& to, bool mayReplaceRegular,
                         QString* error = nullptr);
    // Removes path only while it is the recorded file.
    static bool removeIfSame(const QString& path, const Identity& recorded);
    // Removes path only while it is a regular file (a link put there stays).
    static bool removeRegular(const QString& path);
    // Removes a folder the application made for its own work: a real folder (not a link), with
    // what it holds, links removed as links.
    static bool removeWorkFolder(const QString& path);
};
