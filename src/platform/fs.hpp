#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// File access used by every subsystem; operating-system specifics stay here.
namespace vesk::fs {

// The whole file, or none with `error` set to the system's message.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// Writes through a temporary file in the same folder renamed over the
// target, keeping the target's permissions. The original stays intact when
// anything fails.
bool write_file_atomic(const std::filesystem::path& path, std::string_view text, std::string* error = nullptr);

// The same replacement without waiting for the disk: for a cache whose
// readers check each file (a file torn by a crash is made again), where
// the wait for the disk would cost more than the file saves.
bool write_cache_file(const std::filesystem::path& path, std::string_view text);

// The user's cache folder: XDG_CACHE_HOME or ~/.cache, LOCALAPPDATA on
// Windows; none when the environment names none.
std::optional<std::filesystem::path> user_cache_folder();

// The file of the running program, when the system tells it.
std::optional<std::filesystem::path> running_program();

}  // namespace vesk::fs
