#pragma once
// The system calls behind platform/fs.hpp; fs_posix.cpp and fs_windows.cpp
// each provide them for their platform.
#include <cstdio>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.hpp"

namespace vesk::fs::native {

// The whole content of a file, read into `text`; 0, or the errno value of
// the failure.
int read_whole(const std::filesystem::path& path, std::string& text);

// Creates a file that must not exist yet, for binary writing; -1 with errno
// set.
int create_new(const std::filesystem::path& path);

// Writes all of `text`, forces it to the disk where `sync` asks, and closes
// `fd`; false with errno set (the file is closed either way).
bool write_sync_close(int fd, std::string_view text, bool sync = true);

// Whether `path` opens for writing; false with errno set.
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

// Its size and modification time, links followed.
std::optional<FileStamp> stamp(const std::filesystem::path& path);
std::int64_t stamp_time_now();

// The system's message for an errno value.
std::string error_text(int code);

}  // namespace vesk::fs::native
