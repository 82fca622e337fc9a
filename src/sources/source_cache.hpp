#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fs.hpp"

namespace vesk {

// A text that a cache held: in memory, or in the cache's scratch file.
class KeptText {
public:
    KeptText() = default;
    explicit KeptText(std::string text) : text_(std::move(text)), size_(text_.size()) {}
    KeptText(std::shared_ptr<const fs::ScratchFile> file, std::uint64_t offset, std::size_t size)
        : file_(std::move(file)), offset_(offset), size_(size) {}

    bool in_memory() const { return !file_; }
    std::size_t size() const { return size_; }
    // The text held in memory (empty for one in the scratch file).
    const std::string& text() const { return text_; }
    // The text, read back from the scratch file where it lies; none when it
    // cannot be read back.
    std::optional<std::string> read() const;
    // The same, giving up a text held in memory instead of copying it.
    std::optional<std::string> take();

private:
    std::string text_;
    std::shared_ptr<const fs::ScratchFile> file_;
    std::uint64_t offset_ = 0;
    std::size_t size_ = 0;
};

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
    // valid UTF-8"). On failure `error` holds the reason (an inserted text
    // that the scratch file does not give back fails too).
    std::optional<std::string> read(const std::filesystem::path& path, std::string* error = nullptr) const;
    // The bytes, without a UTF-8 test.
    std::optional<std::string> read_bytes(const std::filesystem::path& path, std::string* error = nullptr) const;

    // Texts inserted once the cache holds `bytes` in memory go to a scratch
    // file and are read back on each request (in memory still where no
    // scratch file can be made or written): a fix run over a whole tree
    // holds every text it changed until they are written.
    void hold_in_memory_at_most(std::size_t bytes);
    // Starts writing the scratch file's texts to the disk in the background
    // (ScratchFile::write_back): for a caller about to do a long stretch of
    // work that leaves the disk idle. One thread at a time calls it.
    void write_back_spilled();

    // Safe from several threads at once: a text that goes to the scratch
    // file is written there outside the lock, and replaces the path's text
    // only when it is written.
    void insert(const std::filesystem::path& path, std::string text);
    void remove(const std::filesystem::path& path);
    // Removes an inserted text and gives it back (none: nothing was
    // inserted, or it cannot be read back).
    std::optional<std::string> take(const std::filesystem::path& path);
    // The same, left where the cache kept it.
    std::optional<KeptText> take_kept(const std::filesystem::path& path);
    Snapshot snapshot() const;
    bool contains(const std::filesystem::path& path) const;
    // The size in bytes of the text held for the path; none when the disk
    // has it (whatever a fix run has changed, a size is that of its text).
    std::optional<std::uint64_t> held_size(const std::filesystem::path& path) const;

    // From now on each text read from disk is compared with the first one
    // read of its path: a fixing run must apply a file's edits only to the
    // text they were worked out on, and another writer may change the file
    // between two of the run's readings.
    void compare_disk_reads();
    // Whether two readings of the path from disk, since compare_disk_reads,
    // gave different texts, or one a text and the other none.
    bool read_differently(const std::filesystem::path& path) const;

private:
    std::optional<std::optional<std::string>> cached(const std::filesystem::path& path, std::string* error) const;
    // Under the write lock: the path's entry, in place of any it had.
    void put(std::string key, const std::filesystem::path& path, KeptText kept);
    // `text` null: the reading failed.
    void note_disk_read(const std::filesystem::path& path, const std::string* text) const;

    mutable std::shared_mutex mutex_;
    // Key: path_key of the path; value: the path as first spelled, its text.
    std::unordered_map<std::string, std::pair<std::filesystem::path, KeptText>> entries_;
    std::optional<std::size_t> memory_budget_;
    std::size_t in_memory_ = 0;  // bytes of the texts held in memory
    std::shared_ptr<fs::ScratchFile> scratch_;
    bool scratch_failed_ = false;
    // Since compare_disk_reads: the digest of each path's first reading
    // from disk, by path key, and the keys read differently since.
    bool comparing_reads_ = false;
    mutable std::mutex reads_mutex_;
    mutable std::unordered_map<std::string, std::string> first_reads_;
    mutable std::unordered_set<std::string> read_differently_;
};

// The texts of the documents the language server holds open, for the
// readers that do not go through a run's SourceCache: the module indexes
// and the cross-module checks read a module's files through them, so that
// an unsaved text stands for its file in every check and editor feature.
// Empty outside the language server. Safe from several threads at once.
class OpenTexts {
public:
    // What the open texts below a folder are: each file's key with the
    // serial of its text, in key order. Two equal lists: the same texts.
    using Marks = std::vector<std::pair<std::string, std::uint64_t>>;

    void put(const std::filesystem::path& path, std::string text);
    void drop(const std::filesystem::path& path);
    void clear();

    // The open text of the file, none when it is not open. `path` is spelled
    // as the module index spells its files (below the canonical module folder).
    std::optional<std::string> open_text(const std::filesystem::path& path) const;
    // The same, none also when `usable` rejects the text. The verdict is kept
    // with the text: every reader of a module's files asks for each file, and
    // `usable` (one test for all callers) runs once per text put.
    std::optional<std::string> open_text_if(const std::filesystem::path& path,
                                            bool (*usable)(const std::filesystem::path&, std::string_view)) const;
    // The same, shared, with the serial of the text (one serial per put): a
    // reader that keeps what it made of a text knows it by its serial.
    std::shared_ptr<const std::string> shared_open_text_if(const std::filesystem::path& path,
                                                           bool (*usable)(const std::filesystem::path&, std::string_view),
                                                           std::uint64_t& serial) const;

    Marks marks_below(const std::filesystem::path& folder) const;
    // Changes with every put, drop and clear: marks taken at an equal
    // generation are still the marks.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

private:
    struct Entry {
        std::shared_ptr<const std::string> text;
        std::uint64_t serial = 0;
        // open_text_if's verdict on `text`: 0 not asked yet, 1 usable, 2 not.
        std::shared_ptr<std::atomic<std::uint8_t>> verdict = std::make_shared<std::atomic<std::uint8_t>>(0);
    };
    // The key of a document as the indexes spell it (links resolved once per
    // spelling the server gives).
    std::string canonical_key(const std::filesystem::path& path);

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;          // by canonical path key
    std::unordered_map<std::string, std::string> spellings_;  // given path key to canonical path key
    std::uint64_t serials_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> empty_{true};
};

// The language server's open texts.
OpenTexts& open_texts();

}  // namespace vesk
