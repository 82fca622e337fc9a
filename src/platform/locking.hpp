#pragma once
#include <mutex>
#include <shared_mutex>

namespace vesk {

// Ends the program with the lock's name: a lock could not be taken.
[[noreturn]] void lock_failure(const char* lock_name);

// Takes `m`, or ends the program with `name` when that fails.
inline std::unique_lock<std::mutex> lock_or_die(std::mutex& m, const char* name) {
    try {
        return std::unique_lock<std::mutex>(m);
    } catch (...) {
        lock_failure(name);
    }
}

inline std::unique_lock<std::shared_mutex> lock_or_die(std::shared_mutex& m, const char* name) {
    try {
        return std::unique_lock<std::shared_mutex>(m);
    } catch (...) {
        lock_failure(name);
    }
}

// Takes `m` shared, or ends the program with `name` when that fails.
inline std::shared_lock<std::shared_mutex> shared_lock_or_die(std::shared_mutex& m, const char* name) {
    try {
        return std::shared_lock<std::shared_mutex>(m);
    } catch (...) {
        lock_failure(name);
    }
}

}  // namespace vesk
