#pragma once
#include <filesystem>
#include <string>
#include <variant>

namespace vesk {

// A compiled glob of the configuration's `exclude` / `per-file-ignores`.
class PathMatcher {
public:
    static std::variant<PathMatcher, std::string> create(std::string_view pattern);
    bool matches(const std::filesystem::path& relative) const;
    const std::string& pattern() const { return pattern_; }

private:
    std::string pattern_;
};

}  // namespace vesk
