#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vesk {

// File texts that replace the files on disk for every reader of one run:
// texts changed by the fix loop, or unsaved editor buffers. Paths the cache
// does not hold are read from disk on each request and not stored.
class SourceCache {
public:
    using Snapshot = std::map<std::string, std::pair<std::filesystem::path, std::string>>;

    SourceCache() = default;
    explicit SourceCache(Snapshot entries);
    SourceCache(const SourceCache&) = delete;
    SourceCache& operator=(const SourceCache&) = delete;

    // The text; from disk it must be valid UTF-8 ("stream did not contain
    // valid UTF-8"). On failure `error` holds the reason.
    std::optional<std::string> read(const std::filesystem::path& path, std::string* error = nullptr) const;
    // The bytes, without a UTF-8 test.
    std::optional<std::string> read_bytes(const std::filesystem::path& path, std::string* error = nullptr) const;

    void insert(const std::filesystem::path& path, std::string text);
    void remove(const std::filesystem::path& path);
    // Removes an inserted text and gives it back (none: nothing was inserted).
    std::optional<std::string> take(const std::filesystem::path& path);
    Snapshot snapshot() const;
    bool contains(const std::filesystem::path& path) const;

private:
    std::optional<std::string> cached(const std::filesystem::path& path) const;

    mutable std::shared_mutex mutex_;
    // Key: path_key of the path; value: the path as first spelled, its text.
    std::unordered_map<std::string, std::pair<std::filesystem::path, std::string>> entries_;
};

}  // namespace vesk
