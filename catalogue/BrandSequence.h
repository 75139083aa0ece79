#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/RawArray.h"
#include "catalogue/SharedText.h"

namespace dishmere {

// The brands to list, in file order, as views of the text the price table's keys lie in
// (each brand is the start of the key of the record that listed it). Copies share that text;
// a view stays valid as long as the sequence it came from, or a copy of it, lives.
class BrandSequence {
  public:
    struct Span {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    BrandSequence() = default;
    BrandSequence(SharedText text, RawArray<Span> spans)
        : text_(std::move(text)), spans_(std::move(spans)) {}

    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    std::string_view operator[](std::size_t i) const {
        return text_.View(static_cast<std::size_t>(spans_[i].offset),
                          static_cast<std::size_t>(spans_[i].length));
    }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const BrandSequence* sequence, std::size_t i) : sequence_(sequence), i_(i) {}
        std::string_view operator*() const { return (*sequence_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++i_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.i_ == b.i_;
        }

      private:
        const BrandSequence* sequence_ = nullptr;
        std::size_t i_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    friend bool operator==(const BrandSequence& a, const BrandSequence& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const BrandSequence& a, const std::vector<std::string>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    SharedText text_;
    RawArray<Span> spans_;
};

}  // namespace dishmere
