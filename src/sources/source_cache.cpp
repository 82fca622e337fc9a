/*
 * Holds source texts that stand in for the files on disk, in two independent stores. SourceCache
 * looks in its entries first and reads the disk only for paths it does not hold; once a memory
 * budget is set, inserted texts that would exceed it go to a shared scratch file. OpenTexts keeps
 * texts under the canonical form of their path and shares them by pointer, so readers can work on
 * one after releasing the lock. In both, a shared mutex guards the maps.
 */
#include "sources/source_cache.hpp"

#include <algorithm>
#include <mutex>

#include "platform/unicode.hpp"
#include "sources/paths.hpp"
#include "sources/text_digest.hpp"

namespace vesk {

std::optional<std::string> KeptText::read() const {
    if (!file_) return text_;
    return file_->read(offset_, size_);
}

// Moves an in-memory text out, so the object must not be read again; a text in the scratch file is
// read as in read().
std::optional<std::string> KeptText::take() {
    if (!file_) return std::move(text_);
    return file_->read(offset_, size_);
}

SourceCache::SourceCache(Snapshot entries) {
    for (auto& [key, entry] : entries) {
        // The size is counted before the next line moves the text away.
        in_memory_ += entry.second.size();
        entries_.emplace(key, std::pair{std::move(entry.first), KeptText(std::move(entry.second))});
    }
}

// Outer none: the cache does not hold the path; inner none: it holds a text
// that its scratch file no longer gives back (`error` says so).
std::optional<std::optional<std::string>> SourceCache::cached(const std::filesystem::path& path,
                                                              std::string* error) const {
    auto key = path_key(path);
    std::shared_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    auto text = it->second.second.read();
    if (!text && error) *error = "the changed text could not be read back from the scratch file";
    return text;
}

std::optional<std::string> SourceCache::read(const std::filesystem::path& path, std::string* error) const {
    // A held text that cannot be read back ends the call with none; the disk is not tried, since
    // its content may differ from what was inserted.
    if (auto held = cached(path, error)) return std::move(*held);
    auto text = fs::read_file(path, error);
    // Noted before the UTF-8 check, so read and read_bytes record the same digest for the same
    // bytes.
    note_disk_read(path, text ? &*text : nullptr);
    if (text && !unicode::is_valid_utf8(*text)) {
        if (error) *error = "stream did not contain valid UTF-8";
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> SourceCache::read_bytes(const std::filesystem::path& path, std::string* error) const {
    if (auto held = cached(path, error)) return std::move(*held);
    auto bytes = fs::read_file(path, error);
    note_disk_read(path, bytes ? &*bytes : nullptr);
    return bytes;
}

void SourceCache::compare_disk_reads() { comparing_reads_ = true; }

void SourceCache::note_disk_read(const std::filesystem::path& path, const std::string* text) const {
    if (!comparing_reads_) return;
    auto key = path_key(path);
    // A reading that fails (the file gone, or a pipe in its place) differs
    // from one that gave a text: no digest is empty.
    auto digest = text ? text_digest(*text) : std::string();
    std::lock_guard lock(reads_mutex_);
    // Later readings are compared with the first digest only, and the mark is not taken back:
    // contents A, B, A leave the path marked.
    auto [it, first] = first_reads_.try_emplace(key, digest);
    if (!first && it->second != digest) read_differently_.insert(std::move(key));
}

bool SourceCache::read_differently(const std::filesystem::path& path) const {
    std::lock_guard lock(reads_mutex_);
    return read_differently_.count(path_key(path)) != 0;
}

// Takes effect at the next insert; texts already in memory stay there.
void SourceCache::hold_in_memory_at_most(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    memory_budget_ = bytes;
}

void SourceCache::write_back_spilled() {
    std::shared_ptr<fs::ScratchFile> scratch;
    {
        std::unique_lock lock(mutex_);
        // Copying the pointer keeps the file alive while write_back runs without the mutex.
        scratch = scratch_;
    }
    if (scratch) scratch->write_back();
}

// Works in three steps: reserves a range under the lock, writes it with the lock released so that
// readers are not held up, then publishes the entry under the lock again. Until then readers get
// the previous entry, if there is one.
void SourceCache::insert(const std::filesystem::path& path, std::string text) {
    auto key = path_key(path);
    std::shared_ptr<fs::ScratchFile> scratch;
    std::uint64_t offset = 0;
    {
        std::unique_lock lock(mutex_);
        std::size_t replaced = 0;
        if (auto it = entries_.find(key); it != entries_.end() && it->second.second.in_memory())
            replaced = it->second.second.size();
        // The text being replaced frees its own bytes first. With a budget of 100, 90 in memory
        // and 30 of them replaced, a text of 40 stays in memory (100), while one of 50 goes to the
        // scratch file (110).
        if (memory_budget_ && in_memory_ - replaced + text.size() > *memory_budget_ && !scratch_failed_) {
            if (!scratch_) scratch_ = fs::ScratchFile::create();
            if (scratch_) {
                scratch = scratch_;
                offset = scratch_->reserve(text.size());
            } else {
                scratch_failed_ = true;
            }
        }
        if (!scratch) {
            put(std::move(key), path, KeptText(std::move(text)));
            return;
        }
    }
    const bool written = scratch->write_at(offset, text);
    std::unique_lock lock(mutex_);
    // After a failed write the text stays in memory even above the budget, and later inserts stop
    // trying the scratch file.
    if (!written) scratch_failed_ = true;
    put(std::move(key), path, written ? KeptText(std::move(scratch), offset, text.size()) : KeptText(std::move(text)));
}

// The caller holds mutex_ exclusively. in_memory_ must equal the summed sizes of the in-memory
// entries, so the old entry is subtracted before the new one is added.
void SourceCache::put(std::string key, const std::filesystem::path& path, KeptText kept) {
    if (auto it = entries_.find(key); it != entries_.end()) {
        if (it->second.second.in_memory()) in_memory_ -= it->second.second.size();
        entries_.erase(it);
    }
    if (kept.in_memory()) in_memory_ += kept.size();
    entries_.emplace(std::move(key), std::pair{path, std::move(kept)});
}

void SourceCache::remove(const std::filesystem::path& path) { take_kept(path); }

std::optional<std::string> SourceCache::take(const std::filesystem::path& path) {
    auto kept = take_kept(path);
    // The entry is already out of the map, so a scratch read happens without the lock. None means
    // either not held or not readable.
    return kept ? kept->take() : std::nullopt;
}

std::optional<KeptText> SourceCache::take_kept(const std::filesystem::path& path) {
    auto key = path_key(path);
    std::unique_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    KeptText kept = std::move(it->second.second);
    if (kept.in_memory()) in_memory_ -= kept.size();
    entries_.erase(it);
    return kept;
}

SourceCache::Snapshot SourceCache::snapshot() const {
    std::shared_lock lock(mutex_);
    Snapshot out;
    for (const auto& [key, entry] : entries_) {
        // A text that cannot be read back is left out, so the snapshot can have fewer entries than
        // the cache.
        if (auto text = entry.second.read()) out.emplace(key, std::pair{entry.first, std::move(*text)});
    }
    return out;
}

bool SourceCache::contains(const std::filesystem::path& path) const {
    auto key = path_key(path);
    std::shared_lock lock(mutex_);
    return entries_.count(key) != 0;
}

std::optional<std::uint64_t> SourceCache::held_size(const std::filesystem::path& path) const {
    auto key = path_key(path);
    std::shared_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.second.size();
}

// Remembers the canonical key of each spelling until drop or clear, so drop finds the entry that
// put made even if links have changed since. The resolution may touch the disk and therefore runs
// between the two locks.
std::string OpenTexts::canonical_key(const std::filesystem::path& path) {
    std::string spelled = path_key(path);
    {
        std::shared_lock lock(mutex_);
        if (auto it = spellings_.find(spelled); it != spellings_.end()) return it->second;
    }
    std::string key = path_key(canonical_form(path));
    std::unique_lock lock(mutex_);
    spellings_.emplace(std::move(spelled), key);
    return key;
}

void OpenTexts::put(const std::filesystem::path& path, std::string text) {
    std::string key = canonical_key(path);
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::unique_lock lock(mutex_);
    // Readers that already hold the old text keep it; the new serial tells the two apart.
    entries_.insert_or_assign(std::move(key), Entry{std::move(shared), ++serials_});
    empty_.store(false, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void OpenTexts::drop(const std::filesystem::path& path) {
    const std::string spelled = path_key(path);
    std::unique_lock lock(mutex_);
    auto spelling = spellings_.find(spelled);
    // Only a spelling that put has seen can be dropped; any other changes nothing, not even the
    // generation.
    if (spelling == spellings_.end()) return;
    entries_.erase(spelling->second);
    spellings_.erase(spelling);
    empty_.store(entries_.empty(), std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void OpenTexts::clear() {
    std::unique_lock lock(mutex_);
    entries_.clear();
    spellings_.clear();
    empty_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<std::string> OpenTexts::open_text(const std::filesystem::path& path) const {
    if (empty_.load(std::memory_order_acquire)) return std::nullopt;
    std::shared_ptr<const std::string> text;
    {
        std::shared_lock lock(mutex_);
        // The path is not resolved here: entries have canonical keys, so a spelling that goes
        // through a link finds nothing.
        auto it = entries_.find(path_key(path));
        if (it == entries_.end()) return std::nullopt;
        text = it->second.text;
    }
    return *text;
}

std::optional<std::string> OpenTexts::open_text_if(const std::filesystem::path& path,
                                                   bool (*usable)(const std::filesystem::path&, std::string_view)) const {
    std::uint64_t serial = 0;
    auto text = shared_open_text_if(path, usable, serial);
    if (!text) return std::nullopt;
    return *text;
}

// The serial is 0 whenever null is returned. The test runs outside the lock on a text kept alive
// by its pointer.
std::shared_ptr<const std::string> OpenTexts::shared_open_text_if(
    const std::filesystem::path& path, bool (*usable)(const std::filesystem::path&, std::string_view),
    std::uint64_t& serial) const {
    serial = 0;
    if (empty_.load(std::memory_order_acquire)) return nullptr;
    std::shared_ptr<const std::string> text;
    std::shared_ptr<std::atomic<std::uint8_t>> verdict;
    std::uint64_t found = 0;
    {
        std::shared_lock lock(mutex_);
        auto it = entries_.find(path_key(path));
        if (it == entries_.end()) return nullptr;
        text = it->second.text;
        verdict = it->second.verdict;
        found = it->second.serial;
    }
    std::uint8_t known = verdict->load(std::memory_order_acquire);
    // 0 means untested, 1 usable, 2 rejected. The verdict is kept with the text, not with the
    // test, so a different test passed later is not run.
    if (known == 0) {
        // Two readers may both test a new text: they reach the same verdict.
        known = usable(path, *text) ? 1 : 2;
        verdict->store(known, std::memory_order_release);
    }
    if (known != 1) return nullptr;
    serial = found;
    return text;
}

OpenTexts::Marks OpenTexts::marks_below(const std::filesystem::path& folder) const {
    Marks marks;
    if (empty_.load(std::memory_order_acquire)) return marks;
    // Each component in a key ends with a zero byte, so the prefix for "a/b" matches "a/b/c" but
    // not "a/bc". The length check leaves out the folder itself.
    const std::string prefix = path_key(folder);
    {
        std::shared_lock lock(mutex_);
        for (const auto& [key, entry] : entries_)
            if (key.size() > prefix.size() && key.starts_with(prefix)) marks.emplace_back(key, entry.serial);
    }
    // Sorted so that two calls over the same texts give equal lists.
    std::sort(marks.begin(), marks.end());
    return marks;
}

OpenTexts& open_texts() {
    static OpenTexts texts;
    return texts;
}

}  // namespace vesk
