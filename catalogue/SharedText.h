#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace dishmere {

// One block of text in memory from malloc, shared by every copy that holds it. The keys of a
// price table and the brands of its list are views of the one block the file was read into,
// kept as long as the table or the list lives; it is never changed once shared.
class SharedText {
  public:
    SharedText() = default;
    // Takes over `block` (from malloc, or null), whose first `size` bytes are the text and
    // which has room for `capacity`. Frees the block if that fails.
    SharedText(char* block, std::size_t size, std::size_t capacity)
        : block_(block, [](char* p) { std::free(p); }), size_(size), capacity_(capacity) {}

    const char* data() const { return block_.get(); }
    std::size_t size() const { return size_; }
    std::string_view View(std::size_t offset, std::size_t length) const {
        return std::string_view(block_.get() + offset, length);
    }

    // Appends `text` in place when this copy holds the block alone and it has room: true when
    // done, false when a new block is needed.
    bool AppendInPlace(std::string_view text) {
        if (block_.use_count() != 1 || capacity_ - size_ < text.size()) return false;
        if (!text.empty()) std::memcpy(block_.get() + size_, text.data(), text.size());
        size_ += text.size();
        return true;
    }

  private:
    std::shared_ptr<char> block_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Whether two texts are the same, eight bytes at a time: brands are compared once a record
// and keys once a look-up, and a call of memcmp for two dozen bytes costs more than that.
inline bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::size_t n = a.size();
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    std::uint64_t x = 0, y = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return false;
    }
    std::memcpy(&x, a.data() + n - 8, 8);
    std::memcpy(&y, b.data() + n - 8, 8);
    return x == y;
}

}  // namespace dishmere
