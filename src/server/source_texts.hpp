#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

// Editor texts that shadow the files on disk.
namespace vesk::server {

class SourceCache {
public:
    void insert(const std::filesystem::path& path, std::string text) {
        std::unique_lock lock(mutex_);
        entries_[path.lexically_normal().generic_string()] = std::move(text);
    }
    void remove(const std::filesystem::path& path) {
        std::unique_lock lock(mutex_);
        entries_.erase(path.lexically_normal().generic_string());
    }
    std::optional<std::string> cached(const std::filesystem::path& path) const {
        std::shared_lock lock(mutex_);
        auto it = entries_.find(path.lexically_normal().generic_string());
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::string> entries_;
};

}  // namespace vesk::server
