#pragma once
#include <filesystem>
#include <string>
#include <vector>

// Paths compared as paths: component by component, each component as bytes.
// Repeated separators, a trailing separator and `.` components inside a path
// are not components; a leading `.` is.
namespace vesk {

std::vector<std::string> path_components(const std::filesystem::path& path);

// Negative, zero or positive. A root sorts before `.`, `.` before `..`,
// `..` before a name; a path sorts before the longer paths that extend it.
int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b);

inline bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
    return compare_paths(a, b) < 0;
}
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// A text equal for exactly the paths that compare equal (for hashing).
std::string path_key(const std::filesystem::path& path);

struct PathLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const { return path_less(a, b); }
};

}  // namespace vesk
