#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/glob.hpp"

namespace vesk {

// A compiled glob of the configuration's `exclude` / `per-file-ignores`,
// tested against paths relative to the project root.
class PathMatcher {
public:
    // The matcher, or "invalid glob '{pattern}': {reason}".
    static std::variant<PathMatcher, std::string> create(std::string_view pattern);

    // The whole path matches, or, for a pattern without "/", its last name.
    bool matches(const std::filesystem::path& relative) const;
    // The same for a path already given as text.
    bool matches_text(std::string_view relative) const;

    const std::string& pattern() const { return pattern_; }
    bool match_file_name() const { return match_file_name_; }

private:
    explicit PathMatcher(Glob glob) : glob_(std::move(glob)) {}

    Glob glob_;
    std::string pattern_;
    bool match_file_name_ = false;
};

// The path relative to the project root, whatever the working folder: the
// rest after the root's components when both are written alike, else when
// both are made absolute (the empty root is the working folder), else when
// links are resolved. A path outside the root: an absolute one unchanged, a
// relative one without a leading "./". Never fails.
std::filesystem::path relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path);

// Each pattern joined to `base`; a pattern whose last component holds "*",
// "?" or "[" becomes the sorted sub-folders of its parent whose names match.
std::vector<std::filesystem::path> expand_path_patterns(const std::filesystem::path& base,
                                                        const std::vector<std::string>& patterns);

}  // namespace vesk
