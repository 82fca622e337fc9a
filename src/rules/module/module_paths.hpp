#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace vesk {

// The module folder joined with a module-relative name, when the name stays
// inside the folder: no root or drive, no ".." that climbs out, and no link
// on the way that leads elsewhere. None otherwise.
std::optional<std::filesystem::path> path_in_module(const std::filesystem::path& folder, std::string_view name);

// Whether the name is a regular file inside the module folder (links
// followed as long as they stay inside).
bool is_module_file(const std::filesystem::path& folder, std::string_view name);

// Whether `path` (existing or not) lies inside `folder` once links are
// resolved.
bool stays_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vesk
