#pragma once
// Bump allocator of a syntax tree: nodes are carved out of large blocks and
// freed all at once with the arena. Only trivially destructible objects may
// live in it (nothing is destroyed).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::py {

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    Arena(Arena&&) = default;
    Arena& operator=(Arena&&) = default;

    // Size of the next block (a hint from the input size).
    void reserve_hint(std::size_t bytes) { next_block_ = bytes < 4096 ? 4096 : bytes; }

    void* allocate(std::size_t size, std::size_t align) {
        std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(cur_) + (align - 1)) & ~(std::uintptr_t(align) - 1);
        if (!cur_ || p + size > reinterpret_cast<std::uintptr_t>(end_)) {
            grow(size + align);
            p = (reinterpret_cast<std::uintptr_t>(cur_) + (align - 1)) & ~(std::uintptr_t(align) - 1);
        }
        cur_ = reinterpret_cast<char*>(p + size);
        used_ += size;
        return reinterpret_cast<void*>(p);
    }

    template <class T, class... A>
    T* make(A&&... args) {
        static_assert(std::is_trivially_destructible_v<T>);
        return new (allocate(sizeof(T), alignof(T))) T{std::forward<A>(args)...};
    }

    template <class T>
    std::span<T const> copy(const T* data, std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>);
        if (n == 0) return {};
        T* out = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
        std::memcpy(static_cast<void*>(out), data, sizeof(T) * n);
        return {out, n};
    }

    std::string_view copy_string(std::string_view s) {
        if (s.empty()) return {};
        char* out = static_cast<char*>(allocate(s.size(), 1));
        std::memcpy(out, s.data(), s.size());
        return {out, s.size()};
    }

    std::size_t bytes_reserved() const { return reserved_; }
    std::size_t bytes_used() const { return used_; }

private:
    void grow(std::size_t min) {
        std::size_t size = next_block_;
        if (size < min) size = min;
        blocks_.emplace_back(new char[size]);
        cur_ = blocks_.back().get();
        end_ = cur_ + size;
        reserved_ += size;
        // Later blocks are a quarter of the first (at least 4 KiB).
        next_block_ = size / 4 < 4096 ? 4096 : size / 4;
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t next_block_ = 4096;
    std::size_t reserved_ = 0;
    std::size_t used_ = 0;
};

}  // namespace vesk::py
