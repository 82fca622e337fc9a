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

}  // namespace vesk::fs
