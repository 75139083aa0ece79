// Durable file replacement on Windows: WriteFile, FlushFileBuffers, then MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which returns only once the rename is
// on disk (or on the server, for a share). A new file and folder take the access list that
// the data folder hands down; a folder named with a leading dot gets the hidden attribute.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/files/DurableFile.h"

namespace dishmere::durable {

namespace {

std::string Reason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "error " + std::to_string(code);
    std::wstring wide(text, length);
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.')) {
        wide.pop_back();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

}  // namespace

bool WriteTemporary(const std::filesystem::path& temporary, std::string_view content,
                    std::string& error) {
    const std::wstring path = temporary.wstring();
    if (DeleteFileW(path.c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = "cannot remove the leftover " + Utf8Name(temporary) + ": " + Reason(GetLastError());
        return false;
    }
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create " + Utf8Name(temporary) + ": " + Reason(GetLastError());
        return false;
    }
    const auto fail = [&](const char* what) {
        error = std::string("cannot ") + what + " " + Utf8Name(temporary) + ": " +
                Reason(GetLastError());
        CloseHandle(file);
        DeleteFileW(path.c_str());
        return false;
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const std::size_t left = content.size() - written;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD done = 0;
        if (WriteFile(file, content.data() + written, chunk, &done, nullptr) == 0) {
            return fail("write");
        }
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return fail("write");
        }
        written += done;
    }
    if (FlushFileBuffers(file) == 0) return fail("flush");
    if (CloseHandle(file) == 0) {
        error = "cannot write " + Utf8Name(temporary) + ": " + Reason(GetLastError());
        DeleteFileW(path.c_str());
        return false;
    }
    return true;
}

Replaced RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::string& error) {
    // A counter reading the file at that moment holds it open for a moment without sharing
    // its deletion: a rename over it then fails until it is closed. It is tried again for two
    // seconds, by the clock, however long each try takes; whether a try is the last is known
    // before it is made, so that a process stopped and resumed in between tries once more. A
    // rename written through is on the disk when it returns: there is no sync to fail after it.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        const Clock::duration left = giveUp - Clock::now();
        if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return Replaced::Yes;
        }
        const DWORD code = GetLastError();
        if ((code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) ||
            left <= Clock::duration::zero()) {
            error = "cannot rename " + Utf8Name(from) + " to " + Utf8Name(to) + ": " + Reason(code);
            return Replaced::No;
        }
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
        Sleep(static_cast<DWORD>(pause.count()) + 1);
    }
}

Found ReadRegularFile(const std::filesystem::path& path, std::string& content, std::string& error) {
    content.clear();
    const std::wstring name = path.wstring();
    // Attributes first, so that a device name is never opened; the handle is checked again.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Found::Missing;
        error = "cannot be examined: " + Reason(code);
        return Found::Failed;
    }
    const auto kind = [&](DWORD found) {
        if ((found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            error = "is a symbolic link";
            return Found::Link;
        }
        error = (found & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "is a folder" : "is a device";
        return Found::NotRegular;
    };
    if ((attributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return kind(attributes);
    }
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Found::Missing;
        error = "cannot be opened: " + Reason(code);
        return Found::Failed;
    }
    BY_HANDLE_FILE_INFORMATION opened{};
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &opened) == 0 ||
        (opened.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        CloseHandle(file);
        return kind(opened.dwFileAttributes);
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(opened.nFileSizeHigh) << 32) | opened.nFileSizeLow;
    content.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < content.size()) {
        const std::size_t left = content.size() - got;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD done = 0;
        if (ReadFile(file, content.data() + got, chunk, &done, nullptr) == 0) {
            error = "cannot be read: " + Reason(GetLastError());
            CloseHandle(file);
            content.clear();
            return Found::Failed;
        }
        if (done == 0) break;
        got += done;
    }
    CloseHandle(file);
    if (got != size) {
        error = "changed while it was read; try again";
        content.clear();
        return Found::Failed;
    }
    content.resize(static_cast<std::size_t>(size));
    return Found::File;
}

bool SyncFolder(const std::filesystem::path&, std::string&) { return true; }

bool MakeFolder(const std::filesystem::path& folder, std::string& error) {
    const std::wstring path = folder.wstring();
    if (CreateDirectoryW(path.c_str(), nullptr) == 0) {
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) {
            error = "cannot make the folder " + Utf8Name(folder) + ": " + Reason(code);
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "cannot make the folder " + Utf8Name(folder) + ": a file is in its place";
        return false;
    }
    // A name beginning with a dot hides a folder on Linux only; Windows has an attribute. Not
    // being hidden stops nothing, so a folder (or share) that keeps no attributes is taken as
    // it is.
    if (folder.filename().wstring().starts_with(L'.') &&
        (attributes & FILE_ATTRIBUTE_HIDDEN) == 0) {
        SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    return true;
}

}  // namespace dishmere::durable
