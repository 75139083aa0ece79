#pragma once

// The one-copy lock of the user's session, one file per platform (SessionLockPosix.cpp: a
// lock file in a folder of the user's alone; SessionLockWindows.cpp: a named mutex of the
// session).

#include <memory>

namespace dishmere {

// Takes the session's one-copy lock for this copy: true when this copy may run (it then
// holds the lock in `held` until that is reset, or holds nothing when no lock can be had at
// all), false when another live copy holds it.
bool TakeSessionLock(std::shared_ptr<void>& held);

}  // namespace dishmere
