#pragma once

// The user's own settings store, one file per platform (SettingsStorePosix.cpp: an INI file
// in the user's configuration folder; SettingsStoreWindows.cpp: the user's registry).

#include <QString>

namespace dishmere {

// The text stored for the user under application, section and key; `defaultText` when none is
// stored or the store cannot be read. Reading writes nothing.
QString ReadUserSetting(const QString& application, const QString& section, const QString& key,
                        const QString& defaultText);

// Stores the text, creating what is missing; true when it was stored and will outlive the
// program. (On POSIX systems a store that holds the text already, as a write would leave it,
// is left as it is.) `holdsOneCopyLock` says that no other copy of the program can be writing the
// store now, so a lock left over by a writer that died may be cleared.
bool WriteUserSetting(const QString& application, const QString& section, const QString& key,
                      const QString& text, bool holdsOneCopyLock);

}  // namespace dishmere
