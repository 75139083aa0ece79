#pragma once

// Files a shop depends on, changed so that a crash, a kill or a full disk at any moment leaves
// either the old file or the new one: written under a temporary name beside the target,
// every write and the flush checked, synced to disk, then renamed over the target in the
// target's own folder (which keeps the rename atomic on a network share as well). One file per
// platform: POSIX (fsync, rename, a synced folder) and Windows (FlushFileBuffers, MoveFileExW
// with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
//
// ReplaceWholeFile does the whole of it for one file; the pieces below it are for a change of
// several files at once (publish and rollback), which renames them in an order of its own.

#include <filesystem>
#include <string>
#include <string_view>

namespace dishmere::durable {

// What became of a replacement.
enum class Replaced {
    Yes,        // the new content is in place and on the disk
    No,         // the target is exactly as it was, and no temporary file is left
    NotSynced,  // the new content is in place, but its folder could not be synced, so a power
                // cut may still bring back the old file
};

// Replaces the whole of `target` with `content` (not named ReplaceFile, which windows.h makes
// a macro): written to a temporary file of a name of its own beside it
// (".<name>.<random>.new"), every write checked and the file synced, renamed over the target,
// then the folder synced. The new file has the mode and access list that
// WriteTemporary gives. For No and NotSynced, `error` says which step failed and why ("cannot
// write /srv/.Prices.txt.1f2e3d4c5b6a.new: No space left on device").
Replaced ReplaceWholeFile(const std::filesystem::path& target, std::string_view content,
                          std::string& error);

// The path as UTF-8 text, for messages (a narrow path string is in the system's code page on
// Windows).
std::string Utf8Name(const std::filesystem::path& path);

// Writes `content` to a new file `temporary` (one left there by an earlier run is replaced)
// and syncs it to disk. On POSIX its mode is 0644 whatever the umask, so that every counter
// user can read it; on Windows it takes the access list its folder hands down. False, with
// `error` saying why, when any step fails; the temporary file is then removed.
bool WriteTemporary(const std::filesystem::path& temporary, std::string_view content,
                    std::string& error);

// Renames `from` over `to` (a file or, when `to` does not exist, a folder) and makes the
// rename durable by syncing `to`'s folder. Yes when both worked; No, with `error`, when the
// rename failed (`to` is as it was and `from` still there); NotSynced, with `error`, when the
// rename happened but the folder could not be synced: `to` then holds what `from` held, and
// only a power cut may still bring back what it held before.
Replaced RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::string& error);

// Makes the folder's list of names durable after files in it were created, renamed or
// removed (a no-op on Windows, where the renames above write through).
bool SyncFolder(const std::filesystem::path& folder, std::string& error);

// What stands at a path that ReadRegularFile was asked to read.
enum class Found {
    File,        // a regular file, read whole
    Missing,     // nothing (or a folder on the way is missing)
    Link,        // a symbolic link (on Windows any reparse point): never followed
    NotRegular,  // a folder, FIFO, device or socket: never opened for reading
    Failed,      // it could not be examined, opened or read, or it changed while it was read
};

// Reads the whole of the regular file at `path` without following a link in its place and
// without opening anything else that stands there; what it opened is checked again (fstat on
// POSIX, the handle's own information on Windows), so nothing swapped in meanwhile is read.
// For anything but File, `error` says what stands there or why it failed, as words to follow
// the file's name ("is a symbolic link", "cannot be opened: Permission denied").
Found ReadRegularFile(const std::filesystem::path& path, std::string& content, std::string& error);

// Makes a folder readable and searchable by every user (0755 on POSIX, the inherited access
// list on Windows). True when it exists already. A folder whose name begins with a dot is
// hidden on Windows as well (the hidden attribute).
bool MakeFolder(const std::filesystem::path& folder, std::string& error);

}  // namespace dishmere::durable
