#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "catalogue/BrandPicture.h"
#include "catalogue/HostFile.h"

namespace dishmere {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

FileRead Failed(std::string explanation) {
    return FileRead{FileRead::Status::Failed, nullptr, 0, std::move(explanation)};
}

}  // namespace

FileNameRules HostFileNameRules() { return FileNameRules::Posix; }

FileRead ReadRegularFile(const std::filesystem::path& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return FileRead{FileRead::Status::Missing, nullptr, 0, {}};
        return Failed(std::string("the file cannot be opened for reading: ") +
                      std::strerror(errno));
    }
    struct stat before {};
    if (::fstat(file.fd, &before) != 0) {
        return Failed(std::string("the file cannot be examined: ") + std::strerror(errno));
    }
    if (S_ISDIR(before.st_mode)) return Failed("a directory stands where the file should be");
    if (!S_ISREG(before.st_mode))
        return Failed("the file is not a regular file (a device or a FIFO?)");
    FileRead read;
    read.size = static_cast<std::size_t>(before.st_size);
    read.bytes = std::make_unique_for_overwrite<char[]>(read.size);
    std::size_t have = 0;
    while (have < read.size) {
        const ssize_t got = ::read(file.fd, read.bytes.get() + have, read.size - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failed("the file cannot be read to its end");
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    // One byte more must meet the end: a file that grew, or says no size (as /proc does),
    // is not taken as it is.
    char more = 0;
    ssize_t beyond = 0;
    do {
        beyond = ::read(file.fd, &more, 1);
    } while (beyond < 0 && errno == EINTR);
    if (beyond < 0) return Failed("the file cannot be read to its end");
    struct stat after {};
    struct stat named {};
    if (have != read.size || beyond != 0 || ::fstat(file.fd, &after) != 0 ||
        ::stat(path.c_str(), &named) != 0 || !SameFile(before, after) || !SameFile(before, named)) {
        return FileRead{FileRead::Status::Busy, nullptr, 0, "the file changed while it was read"};
    }
    read.status = FileRead::Status::Read;
    return read;
}

}  // namespace dishmere
