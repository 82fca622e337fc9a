#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_stamp.hpp"

// File access used by every subsystem; operating-system specifics stay here.
namespace vesk::fs {

// The whole file, or none with `error` set to the system's message. Its
// status decides first (regular_file_status): a pipe, a socket or a device
// is never opened ("Not a regular file").
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// Writes through a temporary file in the same folder renamed over the
// target, keeping the target's permissions. The original stays intact when
// anything fails.
bool write_file_atomic(const std::filesystem::path& path, std::string_view text, std::string* error = nullptr);

// How a checked replacement ended.
enum class WriteCheck {
    Written,
    // Not written: the path no longer leads, without a link, to the regular
    // file that held the expected text (a link or another kind of file
    // took its place or a folder's on the way, its text changed, or it is
    // gone).
    Changed,
    // Not written: the system refused (`error` holds its message).
    Failed,
};

// Replaces the file that `below` (a relative path) names inside `folder` by
// `text`, as write_file_atomic does, only while it still is the regular
// file whose whole content is `expected`. `folder` is opened as named,
// links followed; each folder of `below` and the file itself are taken
// without following a link, and the temporary file is written and renamed
// relative to the folder so opened, so that a link swapped in on the way
// leads nowhere. Where the platform has no such relative calls (Windows)
// the same tests run on the paths just before the replacement.
WriteCheck replace_unchanged_file(const std::filesystem::path& folder, const std::filesystem::path& below,
                                  std::string_view expected, std::string_view text, std::string* error = nullptr);

// How a read that follows no link below its folder ended.
enum class ReadBelow {
    Read,
    Missing,  // no such file, or a folder on the way is missing
    Link,     // the file, or a folder on the way, is a link
    Other,    // there, but no regular file (a folder, a pipe, a device)
    Failed,   // the system refused
};

struct UnlinkedRead {
    ReadBelow kind = ReadBelow::Failed;
    std::string text;   // Read: the whole file
    std::string error;  // Other and Failed: the system's message
};

// The whole regular file that `below` (a relative path) names inside
// `folder`, reached as replace_unchanged_file reaches it: `folder` as named,
// no link followed below it. A pipe, a socket or a device is not opened.
UnlinkedRead read_unlinked_file(const std::filesystem::path& folder, const std::filesystem::path& below);

// Creates the file that `below` names inside `folder` with `text`, only
// while nothing has its name: the missing folders of `below` are made, and
// the folders and the file are reached as replace_unchanged_file reaches
// them. The text goes to a temporary file first, moved into place without
// replacing anything. Changed: a link is on the way, or an entry took the
// name meanwhile.
WriteCheck create_new_file(const std::filesystem::path& folder, const std::filesystem::path& below,
                           std::string_view text, std::string* error = nullptr);

// Replaces the file with `text` while it still holds `expected`
// (replace_unchanged_file), or, with no `expected`, creates it while there
// is none (create_new_file).
WriteCheck write_unchanged_file(const std::filesystem::path& folder, const std::filesystem::path& below,
                                const std::optional<std::string_view>& expected, std::string_view text,
                                std::string* error = nullptr);

// Removes the file that `below` names inside `folder`, reached as
// replace_unchanged_file reaches it, only while it still is the regular
// file whose whole content is `expected` (a link in its place is never
// removed).
WriteCheck remove_unchanged_file(const std::filesystem::path& folder, const std::filesystem::path& below,
                                 std::string_view expected, std::string* error = nullptr);

namespace native {
struct PendingState;
}

// Whether a file's whole content is the one a replacement expects to find.
using ExpectedContent = std::function<bool(std::string_view content)>;

// A replacement that prepare_replacement made ready: the new text is on the
// disk in a temporary file beside its target. When it is dropped, what it
// leaves beside the target goes: the temporary file when it was not put in
// place, and the replaced file's blocks (which the replacement held apart,
// so that the commit costs little where freeing them is slow).
class PendingReplacement {
public:
    // Puts the new text in the target's place, once the checks hold again:
    // the folders on the way and the file are those that were read, no link
    // among them, and the file unchanged since. Written, Changed or Failed
    // as replace_unchanged_file; once only.
    WriteCheck commit(std::string* error = nullptr);

private:
    friend WriteCheck prepare_replacement(const std::filesystem::path&, const std::filesystem::path&,
                                          const ExpectedContent&, std::string_view, PendingReplacement&,
                                          std::string*, bool);
    friend bool sync_replacements(const std::vector<const PendingReplacement*>&, std::string*);
    std::shared_ptr<native::PendingState> state_;
};

// replace_unchanged_file's first step: its checks, and the new text written
// and forced to the disk in a temporary file beside the target. Written:
// `pending` holds it, to commit; Changed or Failed as replace_unchanged_file.
// Replacements prepared at once, on several threads, are committed one by
// one in the order their writes must happen.
// `sync_later`: the temporary file is not forced to the disk yet; it must
// be with sync_replacements before it is committed.
WriteCheck prepare_replacement(const std::filesystem::path& folder, const std::filesystem::path& below,
                               std::string_view expected, std::string_view text, PendingReplacement& pending,
                               std::string* error = nullptr, bool sync_later = false);
// The same where `expected` tells whether the file's content is the one
// the new text was made from (a digest of it, say).
WriteCheck prepare_replacement(const std::filesystem::path& folder, const std::filesystem::path& below,
                               const ExpectedContent& expected, std::string_view text, PendingReplacement& pending,
                               std::string* error = nullptr, bool sync_later = false);

// Forces the temporary files of replacements prepared with `sync_later` to
// the disk, at once where the system can (one flush of each file system
// they lie on); false with `error` set when any may not have reached it.
bool sync_replacements(const std::vector<const PendingReplacement*>& batch, std::string* error = nullptr);

// The same replacement without waiting for the disk: for a cache whose
// readers check each file (a file torn by a crash is made again), where
// the wait for the disk would cost more than the file saves.
bool write_cache_file(const std::filesystem::path& path, std::string_view text);

// Makes an interruption (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2 and the launcher's launcher_ended_signal; on Windows the
// console's Ctrl-C, Ctrl-Break and close events) end the process without leaving a write's
// temporary files beside the user's files: no write starts any more, a
// replacement in progress ends first, the temporary files of the process
// are removed, and the process then ends as the interruption ends it by
// default (by the same signal; on Windows with STATUS_CONTROL_C_EXIT). A
// signal ignored from the start (nohup, a background job) stays ignored.
// Called once, at the start of the program, before any other thread
// starts: every thread is to inherit the blocked signals, which one thread
// of its own waits for.
void end_cleanly_on_interrupt();

// Called on the way out, before the process ends with its own status: returns
// when no interruption was taken, and never when one was, even one still in
// progress or one that came just before and is not taken yet: that one ends
// the process by its signal. Whatever the process did after an interruption
// (its input ended, a request was done), it does not end as a success.
void yield_to_interruption();

#ifndef _WIN32
// The signal that the launcher `zindle` has the system send to the vesk it
// started when it ends, killed even, so that the run ends as on an
// interruption. A real-time signal that no caller means anything by: the
// launcher sets its default action in vesk whatever its caller ignores.
int launcher_ended_signal();
#endif

// The user's cache folder: XDG_CACHE_HOME or ~/.cache, LOCALAPPDATA on
// Windows; none when the environment names none.
std::optional<std::filesystem::path> user_cache_folder();

// What the file system knows a file or folder by, links followed: its
// device and inode number, on Windows its volume serial number and file id.
// Equal identities name one file however its paths are spelled.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t high = 0;  // the upper half of a 128-bit file id (ReFS); 0 elsewhere
    std::uint64_t low = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const noexcept {
        std::uint64_t h = id.low * 0x9E3779B97F4A7C15ull;
        h ^= (id.high + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
        h ^= id.volume + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

// What a folder's entry is, its link itself where it is one.
enum class EntryType { Missing, File, Folder, Link, Other };

// One entry of a folder's listing ("." and ".." left out).
struct FolderEntry {
    std::filesystem::path::string_type name;
    EntryType type = EntryType::Other;
};

// An open folder, for listing it and reaching what lies in it by name:
// the system resolves the one name, where a path would make it resolve
// every folder from the root again (a cost that grows with the depth, and
// a path longer than the system takes fails). On Windows it keeps the
// folder's path and asks by path.
class Folder {
public:
    // The folder `path` names, links followed; none when it is no folder or
    // cannot be opened (the empty path names none: io_path names the
    // working folder).
    static std::optional<Folder> open(const std::filesystem::path& path);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // The folder `name` inside this one; with `follow_link` false none where
    // the entry is a link.
    std::optional<Folder> open_below(const std::filesystem::path::string_type& name, bool follow_link) const;

    // The entries, in the system's listing order; false when the folder
    // cannot be read (the entries read so far stay).
    bool list(std::vector<FolderEntry>& entries) const;

    // The entry `name`: links followed or not.
    EntryType type_of(const std::filesystem::path::string_type& name, bool follow_link) const;

    // The folder's own identity, and that of its entry `name` (links
    // followed), as file_identity tells them.
    std::optional<FileIdentity> identity() const;
    std::optional<FileIdentity> identity_of(const std::filesystem::path::string_type& name) const;

    // The whole file `name` of the folder (links followed), as read_file
    // reads it.
    std::optional<std::string> read_file(const std::filesystem::path::string_type& name,
                                         std::string* error = nullptr) const;

    // Removes the entry `name` when it is a temporary file of a write whose
    // writer no longer runs, old beyond the bound (see
    // native::stale_temporary); true when it did. A walk that meets the
    // leftovers of a killed writer clears them.
    bool remove_stale_temporary(const std::filesystem::path::string_type& name) const;

private:
#ifdef _WIN32
    explicit Folder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
#else
    explicit Folder(int fd) : fd_(fd) {}
    int fd_ = -1;
#endif
};

// Open folders that a walk keeps for reaching the folders below them, at
// most `limit` at once: a wide tree has more folders at one depth than a
// process may hold open. Past the limit none is kept, and the walk reaches
// those folders by their paths. Outlives every folder it keeps.
class KeptFolders {
public:
    explicit KeptFolders(int limit = 256) : limit_(limit) {}
    std::shared_ptr<const Folder> keep(Folder&& folder);

private:
    int limit_;
    std::atomic<int> held_{0};
};

// The entry `name` of the folder spelled `folder`, spelled as path's
// operator/ joins them, by appending alone: every path operation splits a
// path into all its folders again.
std::filesystem::path::string_type joined_path(const std::filesystem::path::string_type& folder,
                                               const std::filesystem::path::string_type& name);

// None when the path cannot be opened or the system tells no identity.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// What the status of the file `path` names (links followed) tells of
// reading it, without opening it: a pipe would wait for a writer, a device
// may never end. Every read of a file (read_file, Folder::read_file) asks it
// first and opens nothing it refuses. Special: a pipe, a socket or a device,
// a file that is there and cannot be read, `reason` "Not a regular file".
// Unreadable: `reason` says why as a read says it (the system's message for
// one that is missing or a folder). Unknown where only an open tells
// (Windows knows a device by its handle).
struct RegularFileStatus {
    enum class Kind { Regular, Special, Unreadable, Unknown } kind = Kind::Unknown;
    std::string reason;
};
RegularFileStatus regular_file_status(const std::filesystem::path& path);
// Whether `path` names (links followed) a pipe, a socket or a device: there
// as a file, and never read. False where the status does not tell.
bool is_special_file(const std::filesystem::path& path);

// What tells that a file changed, read in one status query, links
// followed. None when there is no such file.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The time now on the clock and in the unit of `FileStamp::time`.
std::int64_t stamp_time_now();

// The file of the running program, when the system tells it.
std::optional<std::filesystem::path> running_program();

// A file without a name in the system's temporary folder, gone when it is
// closed or the process ends: room for texts that need not stay in memory.
// Writes through reserve and write_at, and reads, may run on many threads
// at once.
class ScratchFile {
public:
    // None when the system makes no such file.
    static std::unique_ptr<ScratchFile> create();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    // Where the text now starts in the file; none when it cannot be written.
    std::optional<std::uint64_t> append(std::string_view text);
    // The two steps of append, for texts written from several threads at
    // once: where `size` bytes will go, and the writing of them there
    // (false: they cannot be written).
    std::uint64_t reserve(std::size_t size);
    bool write_at(std::uint64_t offset, std::string_view text);
    // `size` bytes from `offset`, as written; none when they cannot be read.
    std::optional<std::string> read(std::uint64_t offset, std::size_t size) const;
    // Starts writing what the file holds so far to the disk, on a thread of
    // its own, and returns at once: a later flush of the file system it lies
    // on (a fixing run's writes) then waits for less, and the pages are
    // clean for the system to reclaim. Nothing where the system has no such
    // call. One thread at a time calls it (it joins the write-back before).
    void write_back();

private:
    explicit ScratchFile(int fd) : fd_(fd) {}
    int fd_;
    std::atomic<std::uint64_t> end_{0};
    std::thread writing_back_;
#ifdef _WIN32
    mutable std::mutex mutex_;  // a position is shared by reads and writes
#endif
};

}  // namespace vesk::fs
