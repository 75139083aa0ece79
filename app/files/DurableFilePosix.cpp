// Durable file replacement on POSIX: write, fsync, rename, fsync of the folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/files/DurableFile.h"

namespace dishmere::durable {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// fsync of a folder: some file systems (network shares among them) cannot sync a folder and
// say EINVAL; their renames are as durable as the server makes them.
bool SyncOpenFolder(const std::filesystem::path& folder, std::string& error) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the folder " + folder.string() + ": " + Reason(errno);
        return false;
    }
    bool ok = true;
    if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
        error = "cannot sync the folder " + folder.string() + ": " + Reason(errno);
        ok = false;
    }
    close(fd);
    return ok;
}

}  // namespace

bool WriteTemporary(const std::filesystem::path& temporary, std::string_view content,
                    std::string& error) {
    const char* path = temporary.c_str();
    if (unlink(path) != 0 && errno != ENOENT) {
        error = "cannot remove the leftover " + temporary.string() + ": " + Reason(errno);
        return false;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot create " + temporary.string() + ": " + Reason(errno);
        return false;
    }
    const auto fail = [&](const char* what) {
        error = std::string("cannot ") + what + " " + temporary.string() + ": " + Reason(errno);
        close(fd);
        unlink(path);
        return false;
    };
    if (fchmod(fd, 0644) != 0) return fail("set the mode of");
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        if (n == 0) {
            errno = EIO;
            return fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) return fail("sync");
    // A network file system may report a failed write only here.
    if (close(fd) != 0) {
        error = "cannot write " + temporary.string() + ": " + Reason(errno);
        unlink(path);
        return false;
    }
    return true;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string& error) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from.string() + " to " + to.string() + ": " + Reason(errno);
        return false;
    }
    return SyncOpenFolder(to.parent_path(), error);
}

bool SyncFolder(const std::filesystem::path& folder, std::string& error) {
    return SyncOpenFolder(folder, error);
}

bool MakeFolder(const std::filesystem::path& folder, std::string& error) {
    if (mkdir(folder.c_str(), 0755) != 0) {
        if (errno == EEXIST) {
            struct stat info {};
            if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
            error = "cannot make the folder " + folder.string() + ": a file is in its place";
            return false;
        }
        error = "cannot make the folder " + folder.string() + ": " + Reason(errno);
        return false;
    }
    if (chmod(folder.c_str(), 0755) != 0) {
        error = "cannot set the mode of " + folder.string() + ": " + Reason(errno);
        return false;
    }
    return true;
}

}  // namespace dishmere::durable
