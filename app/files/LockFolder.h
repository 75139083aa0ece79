#pragma once

#include <QString>

namespace dishmere {

// The folder of the one-copy lock of this user on POSIX systems (Windows takes a named mutex
// of the session instead, SessionLock.h): the system's runtime folder of the user
// (/run/user/<uid>) when it is the user's alone, else a folder of the program's own in the
// cache folder of the user's home (as the user database gives it), made owner-only. Neither
// depends on the environment.
// Never a folder that other users can write or make first (such as one under /tmp). Empty
// when neither can be had. The host takes its lock there; dishmere-admin check-installation
// asks it where a counter's lock would go.
QString InstanceLockFolder();

}  // namespace dishmere
