#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "catalogue/LargePages.h"

namespace dishmere {

// A growable array of plain values in memory from malloc. A price list's arrays run to
// millions of elements: a large one lies on large pages (LargePages.h), so that filling it
// costs few page faults, and only the part that is filled is ever touched. Copies copy the
// values. Running out of memory throws std::bad_alloc, as operator new does.
template <typename T>
class RawArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    RawArray() = default;
    RawArray(const RawArray& other) {
        if (other.size_ == 0) return;
        Reallocate(other.size_);
        std::memcpy(data_, other.data_, other.size_ * sizeof(T));
        size_ = other.size_;
    }
    RawArray(RawArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    RawArray& operator=(RawArray other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~RawArray() { std::free(data_); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    void push_back(const T& value) {
        if (size_ == capacity_) Reallocate(capacity_ < 16 ? 16 : capacity_ + capacity_ / 2);
        data_[size_++] = value;
    }
    void append(const T* values, std::size_t count) {
        if (count == 0) return;
        if (count > capacity_ - size_) Reallocate(size_ + count);
        std::memcpy(data_ + size_, values, count * sizeof(T));
        size_ += count;
    }
    // `count` elements, those past the present ones left as they are, for the caller to write.
    void resize_for_overwrite(std::size_t count) {
        reserve(count);
        size_ = count;
    }
    // Drops the elements from `count` on.
    void truncate(std::size_t count) {
        if (count < size_) size_ = count;
    }
    void reserve(std::size_t count) {
        if (count > capacity_) Reallocate(count);
    }
    void shrink_to_fit() {
        if (size_ == 0) {
            std::free(std::exchange(data_, nullptr));
            capacity_ = 0;
        } else if (size_ < capacity_) {
            Reallocate(size_);
        }
    }
    // `count` elements left as they are, for the caller to write (a large block lies on large
    // pages).
    void assign_for_overwrite(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* block = AllocateBlock(count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        std::free(data_);
        data_ = static_cast<T*>(block);
        size_ = capacity_ = count;
    }
    // `count` elements whose bytes are all zero. A large block comes zeroed from the system
    // page by page, so that only what is written later is touched.
    void assign_zeroed(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* block = std::calloc(count == 0 ? 1 : count, sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        AskForLargePages(block, count * sizeof(T));
        std::free(data_);
        data_ = static_cast<T*>(block);
        size_ = capacity_ = count;
    }

  private:
    void Reallocate(std::size_t capacity) {
        if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* block = ResizeBlock(data_, capacity * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(block);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace dishmere
