// The whole replacement of one file, on top of each platform's pieces.

#include <random>
#include <system_error>

#include "app/files/DurableFile.h"

namespace dishmere::durable {

namespace {

// A name beside the target that no other writer of it uses at the same time: two
// administrators replacing the same file at once must not write into each other's temporary.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
    std::random_device random;
    const unsigned long long tag = (static_cast<unsigned long long>(random()) << 32) ^ random();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(12, '0');
    for (std::size_t i = 0; i < hex.size(); ++i) hex[i] = kDigits[(tag >> (4 * i)) & 0xF];
    std::filesystem::path name(".");
    name += target.filename();
    name += "." + hex + ".new";
    return target.parent_path() / name;
}

}  // namespace

std::string Utf8Name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

Replaced ReplaceWholeFile(const std::filesystem::path& target, std::string_view content,
                          std::string& error) {
    std::error_code failure;
    // Absolute, so that the folder to sync is named even for a name without one.
    const std::filesystem::path absolute = std::filesystem::absolute(target, failure);
    if (failure) {
        error = "cannot find the folder of " + Utf8Name(target) + ": " + failure.message();
        return Replaced::No;
    }
    const std::filesystem::path temporary = TemporaryBeside(absolute);
    if (!WriteTemporary(temporary, content, error)) return Replaced::No;
    const Replaced replaced = RenameOver(temporary, absolute, error);
    if (replaced == Replaced::No) std::filesystem::remove(temporary, failure);
    return replaced;
}

}  // namespace dishmere::durable
