#include <windows.h>

#include "catalogue/BrandPicture.h"
#include "catalogue/HostFile.h"

namespace dishmere {

namespace {

struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow &&
           a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime &&
           a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime;
}

FileRead Failed(std::string explanation) {
    return FileRead{FileRead::Status::Failed, nullptr, 0, std::move(explanation)};
}

FileRead Busy(std::string explanation) {
    return FileRead{FileRead::Status::Busy, nullptr, 0, std::move(explanation)};
}

// The facts of the file the path names now, opened for nothing but its attributes.
bool NamedFile(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& facts) {
    Handle named{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    return named.handle != INVALID_HANDLE_VALUE &&
           GetFileInformationByHandle(named.handle, &facts) != 0;
}

}  // namespace

FileNameRules HostFileNameRules() { return FileNameRules::Windows; }

FileRead ReadRegularFile(const std::filesystem::path& path) {
    // Others may go on reading, writing and renaming: a copy in progress shows as a change.
    Handle file{CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return FileRead{FileRead::Status::Missing, nullptr, 0, {}};
        }
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            return Busy("another program holds the file");
        }
        return Failed("the file cannot be opened for reading");
    }
    BY_HANDLE_FILE_INFORMATION before{};
    if (GetFileInformationByHandle(file.handle, &before) == 0) {
        return Failed("the file cannot be examined");
    }
    if ((before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Failed("a directory stands where the file should be");
    }
    if (GetFileType(file.handle) != FILE_TYPE_DISK) {
        return Failed("the file is not a regular file (a device or a pipe?)");
    }
    const ULONGLONG size = (ULONGLONG{before.nFileSizeHigh} << 32) | before.nFileSizeLow;
    FileRead read;
    read.size = static_cast<std::size_t>(size);
    read.bytes = std::make_unique_for_overwrite<char[]>(read.size);
    std::size_t have = 0;
    while (have < read.size) {
        const std::size_t rest = read.size - have;
        const DWORD want = rest > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(rest);
        DWORD got = 0;
        if (ReadFile(file.handle, read.bytes.get() + have, want, &got, nullptr) == 0) {
            const DWORD error = GetLastError();
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
                return Busy("another program holds part of the file");
            }
            return Failed("the file cannot be read to its end");
        }
        if (got == 0) break;
        have += got;
    }
    char more = 0;
    DWORD beyond = 0;
    if (ReadFile(file.handle, &more, 1, &beyond, nullptr) == 0) {
        return Failed("the file cannot be read to its end");
    }
    BY_HANDLE_FILE_INFORMATION after{};
    BY_HANDLE_FILE_INFORMATION named{};
    if (have != read.size || beyond != 0 || GetFileInformationByHandle(file.handle, &after) == 0 ||
        !NamedFile(path, named) || !SameFile(before, after) || !SameFile(before, named)) {
        return Busy("the file changed while it was read");
    }
    read.status = FileRead::Status::Read;
    return read;
}

}  // namespace dishmere
