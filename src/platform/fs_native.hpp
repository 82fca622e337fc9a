#pragma once
// The system calls behind platform/fs.hpp; fs_posix.cpp and fs_windows.cpp
// each provide them for their platform.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::fs::native {

// Opens an existing file for binary reading; null with errno set.
std::FILE* open_read(const std::filesystem::path& path);

// The size of an open regular file; none for anything else or on failure.
std::optional<std::uintmax_t> regular_file_size(std::FILE* file);

// Creates a file that must not exist yet, for binary writing; -1 with errno
// set.
int create_new(const std::filesystem::path& path);

// Writes all of `text`, forces it to the disk and closes `fd`; false with
// errno set (the file is closed either way).
bool write_sync_close(int fd, std::string_view text);

// Whether `path` opens for writing; false with errno set.
bool can_write(const std::filesystem::path& path);

// Gives the new file `fd` what the file it replaces has: its permission bits
// and, where the process may set them, its owner and group.
void copy_metadata(const std::filesystem::path& target, int fd);

// Moves `temp` over `target` in one step; false with `error` set.
bool replace(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& error);

// The system's message for an errno value.
std::string error_text(int code);

}  // namespace vesk::fs::native
