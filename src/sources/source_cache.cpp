#include "sources/source_cache.hpp"

#include <mutex>

#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"

namespace vesk {

SourceCache::SourceCache(Snapshot entries) {
    for (auto& [key, entry] : entries) entries_.emplace(key, std::move(entry));
}

std::optional<std::string> SourceCache::cached(const std::filesystem::path& path) const {
    auto key = path_key(path);
    std::shared_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.second;
}

std::optional<std::string> SourceCache::read(const std::filesystem::path& path, std::string* error) const {
    if (auto text = cached(path)) return text;
    auto text = fs::read_file(path, error);
    if (text && !unicode::is_valid_utf8(*text)) {
        if (error) *error = "stream did not contain valid UTF-8";
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> SourceCache::read_bytes(const std::filesystem::path& path, std::string* error) const {
    if (auto text = cached(path)) return text;
    return fs::read_file(path, error);
}

void SourceCache::insert(const std::filesystem::path& path, std::string text) {
    auto key = path_key(path);
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(std::move(key), std::pair{path, std::move(text)});
}

void SourceCache::remove(const std::filesystem::path& path) {
    auto key = path_key(path);
    std::unique_lock lock(mutex_);
    entries_.erase(key);
}

std::optional<std::string> SourceCache::take(const std::filesystem::path& path) {
    auto key = path_key(path);
    std::unique_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::string text = std::move(it->second.second);
    entries_.erase(it);
    return text;
}

SourceCache::Snapshot SourceCache::snapshot() const {
    std::shared_lock lock(mutex_);
    return Snapshot(entries_.begin(), entries_.end());
}

bool SourceCache::contains(const std::filesystem::path& path) const {
    auto key = path_key(path);
    std::shared_lock lock(mutex_);
    return entries_.count(key) != 0;
}

}  // namespace vesk
