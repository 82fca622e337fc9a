#pragma once
// A thread-safe map that keeps only its most recently used entries. The lint
// passes visit files in path order, so what one module's files share (its
// addons index, its catalogue template) is asked for in a burst; a bounded
// cache keeps those hits without keeping every module's data alive at once.
// Every worker asks on every file: a hit takes the lock shared and only
// stamps its entry with the time of use.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/locking.hpp"

namespace vesk {

template <class Value>
class RecentCache {
public:
    RecentCache(std::size_t capacity, const char* lock_name) : capacity_(capacity), lock_name_(lock_name) {}

    // The value of `key`, which becomes the most recent; none on a miss.
    std::optional<Value> find(const std::string& key) {
        auto lock = shared_lock_or_die(mutex_, lock_name_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        it->second.used.store(tick(), std::memory_order_relaxed);
        return it->second.value;
    }

    // Stores `value` unless `key` is already there; gives the stored value
    // (the earlier one when another caller stored first).
    Value insert(const std::string& key, Value value) {
        auto lock = lock_or_die(mutex_, lock_name_);
        return insert_locked(key, std::move(value));
    }

    // Stores `value` for `key`, replacing what is there.
    void assign(const std::string& key, Value value) {
        auto lock = lock_or_die(mutex_, lock_name_);
        entries_.erase(key);
        insert_locked(key, std::move(value));
    }

private:
    struct Entry {
        Entry(Value v, std::uint64_t t) : value(std::move(v)), used(t) {}
        Value value;
        std::atomic<std::uint64_t> used;  // the tick of the last use
    };

    std::uint64_t tick() { return clock_.fetch_add(1, std::memory_order_relaxed) + 1; }

    Value insert_locked(const std::string& key, Value value) {
        auto [it, inserted] = entries_.try_emplace(key, std::move(value), tick());
        if (!inserted) return it->second.value;
        if (entries_.size() > capacity_) {
            // The least recently used other entry goes.
            auto oldest = entries_.end();
            for (auto e = entries_.begin(); e != entries_.end(); ++e)
                if (e != it && (oldest == entries_.end() || e->second.used.load(std::memory_order_relaxed) <
                                                                oldest->second.used.load(std::memory_order_relaxed)))
                    oldest = e;
            if (oldest != entries_.end()) entries_.erase(oldest);
        }
        return it->second.value;
    }

    std::size_t capacity_;
    const char* lock_name_;
    std::shared_mutex mutex_;
    std::atomic<std::uint64_t> clock_{0};
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vesk
