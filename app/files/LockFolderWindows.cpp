// The copies running on Windows: each Dishmere.exe process of the machine (a copy holds the
// named mutex of its session, which other sessions cannot see).

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cwchar>

#include "app/files/LockFolder.h"

namespace dishmere {

std::vector<QDateTime> RunningCopies() {
    std::vector<QDateTime> copies;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return copies;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more != FALSE;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"Dishmere.exe") != 0) continue;
        QDateTime started;
        const HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process != nullptr) {
            FILETIME creation{}, exit{}, kernel{}, user{};
            if (GetProcessTimes(process, &creation, &exit, &kernel, &user) != 0) {
                // 100-nanosecond steps since 1601-01-01, UTC.
                const qint64 ticks =
                    (static_cast<qint64>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
                constexpr qint64 kTicksTo1970 = 116444736000000000LL;
                started = QDateTime::fromMSecsSinceEpoch((ticks - kTicksTo1970) / 10000, Qt::UTC);
            }
            CloseHandle(process);
        }
        copies.push_back(started);
    }
    CloseHandle(snapshot);
    return copies;
}

}  // namespace dishmere
