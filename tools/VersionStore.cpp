#include "tools/VersionStore.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "app/files/DurableFile.h"

namespace dishmere::store {

namespace {

namespace fs = std::filesystem;

// A checksum's length in hexadecimal digits.
constexpr std::size_t kChecksumDigits = std::size_t{2} * crypto_hash_sha256_BYTES;

constexpr std::string_view kTemporarySuffix = ".publishing";
constexpr std::string_view kFirstLine = "dishmere price list version 1";

std::string Utf8Of(const fs::path& path) { return durable::Utf8Name(path); }

fs::path PathOf(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

bool IsChecksum(std::string_view text) {
    return text.size() == kChecksumDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::uint64_t> NumberOf(std::string_view text) {
    std::uint64_t number = 0;
    if (text.empty() || text.front() == '0') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// Free text on one line of a version's file: a line end in it (a folder's name may hold one)
// would end the line.
std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// Writes the bytes whole beside `target` and renames them over it. False when any step
// failed, the sync of the folder after the rename included: the store is written before
// anything a counter reads changes, so a run stops there rather than rely on a file a power
// cut could take away (the file may then be in place; the caller removes what it must).
bool WriteWhole(const fs::path& target, std::string_view bytes, std::string& why) {
    const fs::path temporary = TemporaryBeside(target);
    if (!durable::WriteTemporary(temporary, bytes, why)) return false;
    const durable::Replaced replaced = durable::RenameOver(temporary, target, why);
    if (replaced == durable::Replaced::No) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return replaced == durable::Replaced::Yes;
}

bool RemoveFile(const fs::path& path, std::string& why) {
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        why = "cannot remove " + Utf8Of(path) + ": " + error.message();
        return false;
    }
    return durable::SyncFolder(path.parent_path(), why);
}

// The store's leftover temporary files, in every folder of it.
void RemoveTemporaries(const Store& store) {
    for (const fs::path& folder : {store.root, store.files, store.versions}) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (IsTemporaryName(Utf8Of(it->path().filename()))) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    }
}

}  // namespace

std::string Checksum(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[kChecksumDigits + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, kChecksumDigits);
}

Store::Store(const fs::path& dataFolder)
    : root(dataFolder / ".dishmere"),
      files(root / "files"),
      versions(root / "versions"),
      pending(root / "pending"),
      lock(root / "publish.lock"),
      previous(root / "previous"),
      previousNew(root / "previous.new"),
      previousOld(root / "previous.old") {}

fs::path TemporaryBeside(const fs::path& target) {
    return target.parent_path() /
           PathOf("." + Utf8Of(target.filename()) + std::string(kTemporarySuffix));
}

bool IsTemporaryName(std::string_view name) {
    return name.size() > kTemporarySuffix.size() + 1 && name.front() == '.' &&
           name.ends_with(kTemporarySuffix);
}

std::string VersionText(const Version& version) {
    std::string text = std::string(kFirstLine) + "\n";
    text += "time " + OneLine(version.time) + "\n";
    text += "by " + OneLine(version.by) + "\n";
    text += "made " + OneLine(version.made) + "\n";
    text += "summary " + OneLine(version.summary) + "\n";
    text += "list " + version.list + "\n";
    for (const auto& [name, checksum] : version.pictures) {
        text += "picture " + checksum + " " + OneLine(name) + "\n";
    }
    return text + "end\n";
}

std::optional<Version> ParseVersion(std::string_view text, std::string& why) {
    Version version;
    bool first = true;
    bool ended = false;
    std::set<std::string> seen;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            why = "it ends inside a line";
            return std::nullopt;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (ended) {
            why = "it goes on after its end";
            return std::nullopt;
        }
        if (first) {
            if (line != kFirstLine) {
                why = "it is no version of this store";
                return std::nullopt;
            }
            first = false;
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        const std::size_t space = line.find(' ');
        const std::string key(line.substr(0, space));
        const std::string_view value =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key != "picture" && !seen.insert(key).second) {
            why = "its " + key + " is given twice";
            return std::nullopt;
        }
        if (key == "time") {
            version.time = value;
        } else if (key == "by") {
            version.by = value;
        } else if (key == "made") {
            version.made = value;
        } else if (key == "summary") {
            version.summary = value;
        } else if (key == "list") {
            if (!IsChecksum(value)) {
                why = "its list has no checksum";
                return std::nullopt;
            }
            version.list = value;
        } else if (key == "picture") {
            const std::size_t gap = value.find(' ');
            const std::string_view checksum = value.substr(0, gap);
            if (gap == std::string_view::npos || !IsChecksum(checksum) ||
                !version.pictures.emplace(std::string(value.substr(gap + 1)), checksum).second) {
                why = "a picture's line is damaged";
                return std::nullopt;
            }
        } else {
            why = "it has a line of no known kind";
            return std::nullopt;
        }
    }
    if (!ended || version.list.empty()) {
        why = ended ? "it names no list" : "it is cut short";
        return std::nullopt;
    }
    return version;
}

std::vector<Version> ReadVersions(const Store& store) {
    std::vector<Version> versions;
    std::error_code error;
    for (fs::directory_iterator it(store.versions, error), end; !error && it != end;
         it.increment(error)) {
        const std::optional<std::uint64_t> number = NumberOf(Utf8Of(it->path().filename()));
        if (!number) continue;
        std::string text;
        std::string why;
        std::optional<Version> version;
        switch (durable::ReadRegularFile(it->path(), text, why)) {
            case durable::Found::File:
                version = ParseVersion(text, why);
                break;
            case durable::Found::Missing:
                continue;  // removed meanwhile
            default:
                break;
        }
        if (!version) {
            version.emplace();
            version->damage = why;
        }
        version->number = *number;
        versions.push_back(std::move(*version));
    }
    std::sort(versions.begin(), versions.end(),
              [](const Version& a, const Version& b) { return a.number < b.number; });
    return versions;
}

bool ReadKeptFile(const Store& store, const std::string& checksum, std::string& bytes,
                  std::string& why) {
    const fs::path path = store.FileOf(checksum);
    std::string error;
    switch (durable::ReadRegularFile(path, bytes, error)) {
        case durable::Found::File:
            if (Checksum(bytes) == checksum) return true;
            why = Utf8Of(path) + " has changed since it was kept";
            return false;
        case durable::Found::Missing:
            why = Utf8Of(path) + " is missing";
            return false;
        default:
            why = Utf8Of(path) + " " + error;
            return false;
    }
}

bool KeepFile(const Store& store, const std::string& checksum, std::string_view bytes,
              std::string& why) {
    std::string kept;
    std::string ignored;
    if (ReadKeptFile(store, checksum, kept, ignored)) return true;
    return WriteWhole(store.FileOf(checksum), bytes, why);
}

bool WriteVersion(const Store& store, const Version& version, std::string& why) {
    return WriteWhole(store.versions / std::to_string(version.number), VersionText(version), why);
}

bool RemoveVersion(const Store& store, std::uint64_t number, std::string& why) {
    return RemoveFile(store.versions / std::to_string(number), why);
}

bool ReadPending(const Store& store, std::optional<Pending>& pending, std::string& why) {
    pending.reset();
    std::string text;
    std::string error;
    switch (durable::ReadRegularFile(store.pending, text, error)) {
        case durable::Found::File:
            break;
        case durable::Found::Missing:
            return true;
        default:
            why = Utf8Of(store.pending) + " " + error;
            return false;
    }
    // "from N\nto M\n", N 0 for none.
    const auto value = [&](std::string_view key) -> std::optional<std::uint64_t> {
        const std::string start = std::string(key) + " ";
        const std::size_t at = text.starts_with(start) ? 0 : text.find("\n" + start);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t from = at == 0 ? start.size() : at + 1 + start.size();
        const std::size_t end = text.find('\n', from);
        if (end == std::string::npos) return std::nullopt;
        const std::string_view number(text.data() + from, end - from);
        if (number == "0") return 0;
        return NumberOf(number);
    };
    const std::optional<std::uint64_t> from = value("from");
    const std::optional<std::uint64_t> to = value("to");
    if (!from || !to || *to == 0) {
        why = Utf8Of(store.pending) + " is damaged";
        return false;
    }
    pending = Pending{*from, *to};
    return true;
}

bool WritePending(const Store& store, const Pending& pending, std::string& why) {
    return WriteWhole(
        store.pending,
        "from " + std::to_string(pending.from) + "\nto " + std::to_string(pending.to) + "\n", why);
}

bool RemovePending(const Store& store, std::string& why) { return RemoveFile(store.pending, why); }

std::string RemoveUnnamedFiles(const Store& store, const std::vector<Version>& versions) {
    RemoveTemporaries(store);
    std::set<std::string> named;
    for (const Version& version : versions) {
        if (!version.damage.empty()) return std::string();  // what it names is unknown
        named.insert(version.list);
        for (const auto& [name, checksum] : version.pictures) named.insert(checksum);
    }
    std::string problems;
    std::error_code error;
    for (fs::directory_iterator it(store.files, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = Utf8Of(it->path().filename());
        if (!IsChecksum(name) || named.contains(name)) continue;
        std::error_code removeError;
        fs::remove(it->path(), removeError);
        if (removeError) {
            problems += "cannot remove " + Utf8Of(it->path()) + ": " + removeError.message() + "; ";
        }
    }
    std::string why;
    if (!durable::SyncFolder(store.files, why)) problems += why + "; ";
    return problems;
}

std::string Prune(const Store& store, std::vector<Version>& versions) {
    static_assert(kVersionsKept >= 2, "the live version and the one before it are always kept");
    std::string problems;
    while (versions.size() > kVersionsKept) {
        std::string why;
        if (!RemoveVersion(store, versions.front().number, why)) {
            problems += why + "; ";
            break;
        }
        versions.erase(versions.begin());
    }
    problems += RemoveUnnamedFiles(store, versions);
    if (problems.ends_with("; ")) problems.resize(problems.size() - 2);
    return problems;
}

}  // namespace dishmere::store
