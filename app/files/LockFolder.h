#pragma once

#include <QString>

namespace dishmere {

// The folder of the one-copy lock of this user on POSIX systems (Windows takes a named mutex
// of the session instead, SessionLock.h): the session's runtime folder when it is the user's
// alone, else a folder of the program's own in the user's cache folder, made owner-only.
// Never a folder that other users can write or make first (such as one under /tmp). Empty
// when neither can be had. The host takes its lock there; dishmere-admin check-installation
// asks it where a counter's lock would go.
QString InstanceLockFolder();

}  // namespace dishmere
