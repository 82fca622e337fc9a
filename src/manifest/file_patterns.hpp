#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Whether one path component matches a glob of `*`, `?` and `[...]`.
bool glob_component_match(std::string_view pattern, std::string_view name);

// The existing paths below `base` that a '/'-separated pattern names, as
// sorted, distinct texts relative to `base`. With `assets`, a "**"
// component matches any depth of folders.
std::vector<std::string> expand_file_patterns(const std::filesystem::path& base, std::string_view pattern, bool assets);

}  // namespace vesk
