#pragma once

#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>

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

// The names a copy's lock file may have in that folder, in the order copies try them:
// dishmere.lock, then dishmere-1.lock to dishmere-7.lock past what cannot be removed.
QStringList InstanceLockFileNames();

// When each copy of the program running on this machine now, whoever runs it, took its
// one-copy lock (LockFolderPosix.cpp, LockFolderWindows.cpp): on POSIX each lock file in a
// user's lock folder (the folder above, for every user of the user database) that a live
// process holds the system's file lock on, as the copies judge it, timed by the file, which a
// copy writes as it takes the lock; on Windows each running Dishmere.exe, timed by its start.
// An invalid time where it cannot be told. Nothing a copy holds is touched.
std::vector<QDateTime> RunningCopies();

}  // namespace dishmere
