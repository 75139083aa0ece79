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

Replaced RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::string& error) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from.string() + " to " + to.string() + ": " + Reason(errno);
        return Replaced::No;
    }
    return SyncOpenFolder(to.parent_path(), error) ? Replaced::Yes : Replaced::NotSynced;
}

Found ReadRegularFile(const std::filesystem::path& path, std::string& content, std::string& error) {
    content.clear();
    const char* name = path.c_str();
    // Looked at first without following a link, so that a FIFO or a device is never opened.
    struct stat named {};
    if (lstat(name, &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Found::Missing;
        error = "cannot be examined: " + Reason(errno);
        return Found::Failed;
    }
    const auto kind = [&](const struct stat& status) {
        if (S_ISLNK(status.st_mode)) {
            error = "is a symbolic link";
            return Found::Link;
        }
        error = S_ISDIR(status.st_mode)                              ? "is a folder"
                : S_ISFIFO(status.st_mode)                           ? "is a FIFO"
                : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "is a device"
                : S_ISSOCK(status.st_mode)                           ? "is a socket"
                                                                     : "is no regular file";
        return Found::NotRegular;
    };
    if (!S_ISREG(named.st_mode)) return kind(named);
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Found::Missing;
        if (errno == ELOOP) {  // made a link since it was looked at
            error = "is a symbolic link";
            return Found::Link;
        }
        error = "cannot be opened: " + Reason(errno);
        return Found::Failed;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        error = "cannot be examined: " + Reason(errno);
        close(fd);
        return Found::Failed;
    }
    if (!S_ISREG(opened.st_mode)) {
        close(fd);
        return kind(opened);
    }
    // The size it has, and a byte more to meet its end: a file that grows or shrinks while it
    // is read is no whole file.
    const auto size = static_cast<std::size_t>(opened.st_size);
    content.resize(size + 1);
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot be read: " + Reason(errno);
            close(fd);
            content.clear();
            return Found::Failed;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got != size) {
        error = "changed while it was read; try again";
        content.clear();
        return Found::Failed;
    }
    content.resize(size);
    return Found::File;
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
