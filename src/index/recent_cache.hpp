#pragma once
// A thread-safe map that keeps only its most recently used entries. The lint
// passes visit files in path order, so what one module's files share (its
// addons index, its catalogue template) is asked for in a burst; a bounded
// cache keeps those hits without keeping every module's data alive at once.
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "index/locking.hpp"

namespace vesk {

template <class Value>
class RecentCache {
public:
    RecentCache(std::size_t capacity, const char* lock_name) : capacity_(capacity), lock_name_(lock_name) {}

    // The value of `key`, which becomes the most recent; none on a miss.
    std::optional<Value> find(const std::string& key) {
        auto lock = lock_or_die(mutex_, lock_name_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    // Stores `value` unless `key` is already there; gives the stored value
    // (the earlier one when another caller stored first).
    Value insert(const std::string& key, Value value) {
        auto lock = lock_or_die(mutex_, lock_name_);
        if (auto it = index_.find(key); it != index_.end()) return it->second->second;
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
        if (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return order_.front().second;
    }

    // Stores `value` for `key`, replacing what is there.
    void assign(const std::string& key, Value value) {
        auto lock = lock_or_die(mutex_, lock_name_);
        if (auto it = index_.find(key); it != index_.end()) {
            order_.erase(it->second);
            index_.erase(it);
        }
        lock.unlock();
        insert(key, std::move(value));
    }

private:
    using Order = std::list<std::pair<std::string, Value>>;
    std::size_t capacity_;
    const char* lock_name_;
    std::mutex mutex_;
    Order order_;  // most recent first
    std::unordered_map<std::string, typename Order::iterator> index_;
};

}  // namespace vesk
