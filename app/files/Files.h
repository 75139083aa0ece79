#pragma once

#include <QString>

class QFile;

namespace dishmere {

// The few file checks the host makes before it trusts a path it did not create, one file
// per platform (FilesPosix.cpp, FilesWindows.cpp).

// What stands at a path, never following a symbolic link there.
enum class PathKind { Missing, RegularFile, Other };
PathKind KindAt(const QString& path);

// Opens a regular file for reading, never waiting on what it finds there (a FIFO, a device):
// false, and `file` stays closed, for anything else or when it cannot be opened. The check is
// made on what was opened, so nothing can be swapped in after it.
bool OpenRegularFile(const QString& path, QFile& file);

// Removes what stands at the path unless it is a regular file: a link (not what it leads
// to), a FIFO, a socket, a device or an empty folder. True when no such thing is left there.
bool RemoveUnlessRegular(const QString& path);

// A folder that belongs to this user alone: a real folder (not a link), owned by the user,
// that nobody else may enter or write.
bool IsPrivateFolder(const QString& path);

// Makes such a folder, with the folders above it as needed. One that exists already is taken
// when it is a real folder of this user's (others' access is then taken away); false for
// anything else.
bool MakePrivateFolder(const QString& path);

// The home folder of the user this process runs as, from the system's user database (never
// from the environment, which a launcher, sudo or cron may have changed); empty when the user
// has none there.
QString UserHomeFolder();

// The folder the system keeps for this user's sessions while the user is logged in
// (/run/user/<uid>), whether or not it exists; empty where the system has none.
QString UserRuntimeFolder();

}  // namespace dishmere
