#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/fs.hpp"

// Editor texts that shadow the files on disk (the same interface as the
// lint driver's source cache, which replaces it).
namespace vesk::server {

class SourceCache {
public:
    void insert(const std::filesystem::path& path, std::string text) {
        std::unique_lock lock(mutex_);
        entries_[key(path)] = std::move(text);
    }
    void remove(const std::filesystem::path& path) {
        std::unique_lock lock(mutex_);
        entries_.erase(key(path));
    }
    bool contains(const std::filesystem::path& path) const {
        std::shared_lock lock(mutex_);
        return entries_.count(key(path)) > 0;
    }
    // The cached text, else the file on disk.
    std::optional<std::string> read(const std::filesystem::path& path, std::string* error = nullptr) const {
        {
            std::shared_lock lock(mutex_);
            if (auto it = entries_.find(key(path)); it != entries_.end()) return it->second;
        }
        return fs::read_file(path, error);
    }

private:
    static std::string key(const std::filesystem::path& path) { return path.lexically_normal().generic_string(); }

    mutable std::shared_mutex mutex_;
    std::map<std::string, std::string> entries_;
};

}  // namespace vesk::server
