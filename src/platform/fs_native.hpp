#pragma once
// The system calls behind platform/fs.hpp; fs_posix.cpp and fs_windows.cpp
// each provide them for their platform.
#include <cstdio>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace vesk::fs::native {

// The failure code of a read or a checked write whose file is no regular
// file (a pipe, a device, a socket): reading one could block or never end.
inline constexpr int NOT_A_REGULAR_FILE = -1;

// The whole content of a file, read into `text`; 0, or the errno value of
// the failure (NOT_A_REGULAR_FILE for anything but a file or a folder).
// Where regular_status tells, nothing but a regular file is opened; the
// file is opened without waiting (a pipe without a writer) and its type
// checked before anything is read.
int read_whole(const std::filesystem::path& path, std::string& text);

// Creates a file that must not exist yet, for binary writing; -1 with errno
// set.
int create_new(const std::filesystem::path& path);

// Writes all of `text`, forces it to the disk where `sync` asks, and closes
// `fd`; false with errno set (the file is closed either way). `flush_later`:
// the file is forced to the disk afterwards, with others; where the system
// can, its way there starts now.
bool write_sync_close(int fd, std::string_view text, bool sync = true, bool flush_later = false);

// Whether `path` opens for writing, without waiting for a reader of a pipe;
// false with errno set.
bool can_write(const std::filesystem::path& path);

// Gives the new file `fd` what the file it replaces has: its permission bits
// and, where the process may set them, its owner and group.
void copy_metadata(const std::filesystem::path& target, int fd);

// Moves `temp` over `target` in one step (through to the disk where `sync`
// asks); false with `error` set.
bool replace(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& error,
             bool sync = true);

// This process's id, and whether a process with the id still runs (true
// when the system will not say).
unsigned long current_process_id();
bool process_running(unsigned long pid);

// The identity of the file `path` names, links followed.
std::optional<FileIdentity> identity(const std::filesystem::path& path);

// Whether `path` names a regular file, links followed, asked of its status
// alone: 0, the errno value of the failure, EISDIR, NOT_A_REGULAR_FILE, or
// UNKNOWN_FILE_TYPE where the status does not tell.
inline constexpr int UNKNOWN_FILE_TYPE = -2;
int regular_status(const std::filesystem::path& path);

// Its size and modification time, links followed.
std::optional<FileStamp> stamp(const std::filesystem::path& path);
std::int64_t stamp_time_now();

// The system's message for an errno value (or NOT_A_REGULAR_FILE).
std::string error_text(int code);

// The two steps behind fs::prepare_replacement and PendingReplacement::
// commit, each platform with the means it has to not follow a link on the
// way. A PendingState (defined by each platform) that goes uncommitted
// removes its temporary file.
WriteCheck prepare_replacement(const std::filesystem::path& folder, const std::filesystem::path& below,
                               const ExpectedContent& expected, std::string_view text, bool sync,
                               std::shared_ptr<PendingState>& pending, std::string& error);
WriteCheck commit_replacement(PendingState& pending, std::string& error);
// The steps behind fs::read_unlinked_file, fs::create_new_file and
// fs::remove_unchanged_file, with the same means.
UnlinkedRead read_unlinked(const std::filesystem::path& folder, const std::filesystem::path& below);
WriteCheck create_unlinked(const std::filesystem::path& folder, const std::filesystem::path& below, std::string_view text,
                           std::string& error);
WriteCheck remove_unchanged(const std::filesystem::path& folder, const std::filesystem::path& below,
                            std::string_view expected, std::string& error);
// Forces the temporary files of pending replacements prepared without
// `sync` to the disk; false with `error` set when any may not be there.
bool sync_pending(const std::vector<PendingState*>& pending, std::string& error);

// Interrupted runs (fs.cpp). Each step of a write that makes and
// fills a temporary file, or moves it into place, runs as a WriteStep, and
// each temporary file is recorded from its making until it is moved into
// place or removed: an interruption admits no step more, waits for the
// steps that run, and removes the files recorded. A step that comes once
// the writes were stopped never returns: the write waits for the process
// to end, with no result for its caller to report.
class WriteStep {
public:
    WriteStep();
    ~WriteStep();
    WriteStep(const WriteStep&) = delete;
    WriteStep& operator=(const WriteStep&) = delete;
};

// A temporary file of this process, for an interruption to remove; recorded
// within a WriteStep, forgotten when the file is in place or gone (at the
// latest when the record goes).
class RecordedTemporary {
public:
    RecordedTemporary() = default;
    RecordedTemporary(const RecordedTemporary&) = delete;
    RecordedTemporary& operator=(const RecordedTemporary&) = delete;
    ~RecordedTemporary() { forget(); }
    // The file `name` of the open folder `dir`; with `dir` -1 (and always on
    // Windows) `name` is the file's path.
    void record(int dir, const std::filesystem::path::string_type& name);
    void forget();

private:
    unsigned long long id_ = 0;
};

// Test hook: where the environment variable VESK_TEST_HOLD_WRITE names a
// file, a replacement whose temporary file is written waits here, before it
// is moved into place: the file is created, and the write goes on once it
// is removed, or once an interruption stopped the writes. A test then knows
// that the run is in the middle of its writes. Nothing without the variable.
void hold_for_test();

// Shared by both platforms (fs.cpp).

// The start of the names of `file_name`'s temporary files,
// ".NAME.vesk-": the writer's process id and a random number follow, then
// ".tmp".
std::filesystem::path::string_type temporary_prefix(const std::filesystem::path& file_name);
std::filesystem::path::string_type temporary_name(const std::filesystem::path& file_name, unsigned long pid,
                                                  unsigned number);

// How old a temporary file must be before a writer that the system does
// not know may be taken for dead: a process id says nothing across PID
// namespaces (a container sharing the tree) or machines, while no write
// takes this long.
inline constexpr long long STALE_TEMPORARY_SECONDS = 10 * 60;

// Whether `name` is a temporary file of the file whose prefix is given,
// left by a writer that no longer runs: named by another process that the
// system does not know, and last written `age_seconds` ago, beyond the
// bound.
bool stale_temporary(const std::filesystem::path::string_type& name,
                     const std::filesystem::path::string_type& prefix, long long age_seconds);

// The prefix (see temporary_prefix) of a name of the temporary files'
// form, ".NAME.vesk-PID-N.tmp"; none for any other name.
std::optional<std::filesystem::path::string_type> temporary_prefix_of(const std::filesystem::path::string_type& name);

// Removes the stale temporary files of `target` in its folder `dir`
// (path-based; the POSIX checked write removes them relative to its open
// folder).
void remove_stale_temporaries(const std::filesystem::path& dir, const std::filesystem::path& target);

// The names of a relative path, "." and empty ones left out; none for a
// path with a root or without a name.
std::optional<std::vector<std::filesystem::path>> names_below(const std::filesystem::path& below);

}  // namespace vesk::fs::native
