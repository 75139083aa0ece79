#pragma once

#include <QString>

namespace dishmere::testing {

// The program takes its one-copy lock in a place that follows from the user id alone: the
// system's runtime folder of the user, else a folder in the cache folder of the user's home
// as the user database gives it. Tests that start copies of it, or take the lock themselves,
// run in a mount namespace of their own in which both are empty tmpfs: /run/user, and the
// cache folder (`Cache::Whole`: <home>/.cache, which hides whatever else is kept there;
// `Cache::ProgramsFolder`: only <home>/.cache/dishmere). What such a test starts inherits
// the namespace. It must be set up before the process starts its first thread: call it from
// a static initialiser. Empty when done, else why it could not be.
enum class Cache { Whole, ProgramsFolder };
QString IsolateLockPlace(Cache cache, bool allowUserNamespace);

// Where the program looks for the lock, for the user this process runs as (or for `uid`).
QString RuntimeFolderOf(unsigned uid);
QString HomeFolder();

}  // namespace dishmere::testing
