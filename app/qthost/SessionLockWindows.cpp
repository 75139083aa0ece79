// One copy per Windows session: a named mutex in the session's own namespace ("Local\").
// The kernel makes it and tells whether it was there in one step, so two copies started at
// once cannot both run, and releases it when its holder ends however it ends, so a crashed
// copy never leaves a lock behind (a lock file would need its holder's process id checked).

#include <windows.h>

#include "app/qthost/SessionLock.h"

namespace dishmere {

bool TakeSessionLock(std::shared_ptr<void>& held) {
    held.reset();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Dishmere.OneCopy");
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        // Made by a copy that this user may not open (one run as administrator): it runs.
        // Anything else says nothing of another copy, so this one may run.
        return error != ERROR_ACCESS_DENIED;
    }
    held = std::shared_ptr<void>(mutex, [](void* handle) { CloseHandle(handle); });
    if (error == ERROR_ALREADY_EXISTS) {
        held.reset();
        return false;
    }
    return true;
}

}  // namespace dishmere
