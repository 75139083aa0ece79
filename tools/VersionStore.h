#pragma once

// The versions of a data folder's price list that publish and rollback keep, in the hidden
// folder .dishmere/ of the data folder (the program reads only Prices.txt and the brands'
// pictures; nothing there):
//
//   files/<checksum>     each distinct list and picture once, named by the SHA-256 of its bytes
//   versions/<number>    one small text file a version: when it went live, who put it there,
//                        how, what changed, and the checksums of its list and of every picture
//                        its brands had
//   pending              while a publish or rollback changes the live files: the version that
//                        was live and the one being put in place
//   publish.lock         the lock that lets one publish or rollback at a time change the folder
//
// Each file is written whole under a temporary name (".NAME.publishing"), synced and renamed
// into place; a version's file only once every file it names is in place. A version is never
// changed once written; only pruning (the oldest past kVersionsKept, at the end of a run that
// succeeded) removes one, and only files no version names are ever removed from files/.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dishmere::store {

// How many versions are kept: two years of weekly price changes, or three months of daily
// ones. A list of a few thousand brands takes about 1 MB, and a picture is kept once however
// many versions have it, so the history of a usual shop takes tens of megabytes at most.
inline constexpr std::size_t kVersionsKept = 100;

// The SHA-256 of the bytes, in 64 lower-case hexadecimal digits (libsodium's).
std::string Checksum(std::string_view bytes);

// What a version holds.
struct Version {
    std::uint64_t number = 0;
    std::string time;     // when it went live, UTC, ISO 8601 ("2027-01-04T17:07:00Z")
    std::string by;       // who put it there ("clerk as root"); empty when unknown
    std::string made;     // "publish FOLDER", "rollback N", "found" or "kept"
    std::string summary;  // what changed from the version live before it
    std::string list;     // the checksum of Prices.txt
    // The picture of each brand of the list that had one, by file name, with its checksum.
    std::map<std::string, std::string> pictures;
    std::string damage;  // why its file cannot be read; empty for a sound version

    // The list and pictures alike (the rest says how it came to be).
    bool SameFilesAs(const Version& other) const {
        return list == other.list && pictures == other.pictures;
    }
};

// The store's paths in a data folder.
struct Store {
    explicit Store(const std::filesystem::path& dataFolder);
    std::filesystem::path root;      // .dishmere
    std::filesystem::path files;     // .dishmere/files
    std::filesystem::path versions;  // .dishmere/versions
    std::filesystem::path pending;   // .dishmere/pending
    std::filesystem::path lock;      // .dishmere/publish.lock
    // The one previous version that publish kept before the history, and the folders it
    // swapped it through.
    std::filesystem::path previous, previousNew, previousOld;

    std::filesystem::path FileOf(const std::string& checksum) const { return files / checksum; }
};

// A temporary name beside `target`, as every writer of the store and the data folder uses it.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target);
bool IsTemporaryName(std::string_view name);

// Every version file, by number, oldest first; one that cannot be read comes with its damage.
std::vector<Version> ReadVersions(const Store& store);

// The text of a version's file, and back.
std::string VersionText(const Version& version);
std::optional<Version> ParseVersion(std::string_view text, std::string& why);

// The bytes of a kept file, checked against its checksum: false with `why` when it is missing
// or is not what was kept.
bool ReadKeptFile(const Store& store, const std::string& checksum, std::string& bytes,
                  std::string& why);

// Puts the bytes in files/ under their checksum, unless a sound copy is there already.
bool KeepFile(const Store& store, const std::string& checksum, std::string_view bytes,
              std::string& why);

// Writes a version's file (whole, then renamed into place). On false the file may be in place
// all the same (its folder could not be synced): remove it when it must not stay.
bool WriteVersion(const Store& store, const Version& version, std::string& why);
bool RemoveVersion(const Store& store, std::uint64_t number, std::string& why);

// The run under way: the version that was live (0 for none) and the one being put in place.
struct Pending {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
// False, with `why`, when the file is there but cannot be read or is damaged.
bool ReadPending(const Store& store, std::optional<Pending>& pending, std::string& why);
bool WritePending(const Store& store, const Pending& pending, std::string& why);
bool RemovePending(const Store& store, std::string& why);

// At the end of a run that succeeded: the oldest versions past kVersionsKept go (never the
// two newest, the live one and the one before it), then every file of files/ that no version
// names, and what killed runs left in the store. Nothing is removed from files/ while a
// version's file cannot be read, since what it names is then unknown. Gives what it could not
// do, empty when all went.
std::string Prune(const Store& store, std::vector<Version>& versions);

// Removes what no version names from files/ and the store's leftover temporary files (after
// a run that put nothing in place).
std::string RemoveUnnamedFiles(const Store& store, const std::vector<Version>& versions);

}  // namespace dishmere::store
