#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace dishmere {

// The system's side of reading a price list, one file per platform (HostFilePosix.cpp,
// HostFileWindows.cpp).
struct FileRead {
    enum class Status {
        Read,     // `bytes` hold the whole file as it was from start to end of the read
        Missing,  // neither the file nor its folder exists
        Busy,     // it changed while it was read, or (Windows) another program holds it
        Failed,   // anything else: not a regular file, no access, a read error
    };
    Status status = Status::Failed;
    std::unique_ptr<char[]> bytes;  // not cleared first: the read fills it
    std::size_t size = 0;
    std::string explanation;  // for Failed and Busy
};

// Reads the file at `path` whole: opened without waiting (a FIFO never blocks), checked on the
// open handle to be a regular file, read no further than the size it had when opened, and
// given as Busy when its identity, size or modification time differ after the read from
// before it.
FileRead ReadRegularFile(const std::filesystem::path& path);

}  // namespace dishmere
