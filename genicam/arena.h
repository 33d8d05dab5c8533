// Arena: bump allocation from large blocks, all freed at once with the owner. The node map keeps
// what is written once at build time and then only read (link lists, formula programs, formula
// slots) here, so that thousands of small lists cost neither a heap block each nor a vector
// header each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace genicam {

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Uninitialised, `align`-aligned memory (align a power of two, at most 16) of `size` bytes.
    void* Allocate(size_t size, size_t align) {
        if (size > kBlock / 4) {
            // A large request gets a block of its own; the current block keeps its tail.
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
            return blocks_.back().get();
        }
        size_t pad = Pad(align);
        if (size + pad > left_) {
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlock));
            cur_ = blocks_.back().get();
            left_ = kBlock;
            pad = 0;
        }
        std::byte* p = cur_ + pad;
        cur_ = p + size;
        left_ -= size + pad;
        return p;
    }

    // A copy of `n` trivially copyable values; nullptr for none.
    template <class T> T* Copy(const T* data, size_t n) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (n == 0) return nullptr;
        void* p = Allocate(n * sizeof(T), alignof(T));
        std::memcpy(p, data, n * sizeof(T));
        return static_cast<T*>(p);
    }
    template <class T> T* Copy(const std::vector<T>& v) { return Copy(v.data(), v.size()); }

private:
    // Blocks are small enough to stay in the ordinary heap and large enough that their headers
    // and unused tails hardly count.
    static constexpr size_t kBlock = 16 * 1024;

    size_t Pad(size_t align) const {
        return (align - (reinterpret_cast<uintptr_t>(cur_) & (align - 1))) & (align - 1);
    }

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* cur_ = nullptr;
    size_t left_ = 0;
};

} // namespace genicam
