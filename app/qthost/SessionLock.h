#pragma once

// The one-copy lock of a Windows session (SessionLockWindows.cpp; the Windows build only).

#include <memory>

namespace dishmere {

// Takes the session's named mutex for this copy: true when this copy now holds it (kept in
// `held` until that is reset), false when another copy of the same session holds it.
bool TakeSessionLock(std::shared_ptr<void>& held);

}  // namespace dishmere
