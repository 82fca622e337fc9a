#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A text whose byte order is the order of `compare_paths` (each component
// as its rank and its text); equal for equal paths.
std::string path_order_key(const std::filesystem::path& path);

// The key of the path as the process names it, a relative path joined to
// the working folder it depends on; empty when that folder cannot be read.
std::string spelling_key(const std::filesystem::path& path);

struct PathLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const { return path_less(a, b); }
};

// The forms of one path in a run. Every path keeps the form the user gave
// it (its display form: relative paths stay relative, the empty path is the
// working folder) in diagnostics, outputs and the source cache; `path_key`
// compares them; `relative_to_root` (settings) gives the form that
// `exclude` and `per-file-ignores` are tested against; the module index
// keys modules by their canonical folder. The helpers below turn one form
// into another.

// The path as the file system is asked about it: the empty path (the
// working folder) becomes ".".
std::filesystem::path io_path(const std::filesystem::path& path);

// Absolute against `cwd` (the working folder when omitted), cleaned
// lexically: no "." or ".." components and no trailing separator.
std::filesystem::path absolute_form(const std::filesystem::path& path);
std::filesystem::path absolute_form(const std::filesystem::path& path, const std::filesystem::path& cwd);

// Links resolved as far as the path exists, the rest cleaned lexically;
// the absolute form when even that fails. Remembered for the run outside
// server mode.
std::filesystem::path canonical_form(const std::filesystem::path& path);

// std::filesystem::weakly_canonical(path), none when it fails; `cwd` is the
// working folder (`working_folder()`, read once by a caller that asks
// about many paths). Outside server mode the folders on the way are
// remembered for the run, and with `remember` the path itself too.
std::optional<std::filesystem::path> resolved_form(const std::filesystem::path& path,
                                                   const std::filesystem::path& cwd, bool remember = true);

// The working folder; empty when it cannot be read.
std::filesystem::path working_folder();

// Declares that the process never changes its working folder again (the
// command line program): it is read once, here, instead of on every
// question. Processes that move (tests) never call it.
void settle_working_folder();

// The folder that holds `folder`, where its sibling modules lie: the parent
// of its absolute form (a bare "m", "." and "" have one). None for a root.
std::optional<std::filesystem::path> containing_folder(const std::filesystem::path& folder);

// The name of a folder however it is written ("", "." and ".." too): the
// last component of its canonical form; empty for a root.
std::string folder_name(const std::filesystem::path& folder);

// The rest of `path` below `base`, whole components compared as
// `compare_paths` does; none when `path` does not begin with `base`.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& base);

// `path`, when it lies below `from`, re-expressed below `to` (the empty `to`
// gives the rest alone); otherwise `path` unchanged. Turns a path of the
// module index (canonical) back into the user's form of the module folder.
std::filesystem::path rebase_path(const std::filesystem::path& path, const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Whether a module-relative manifest entry names something inside the
// module: not absolute, no drive, and no ".." that climbs above the module
// folder (checked on the text; a backslash separates too).
bool entry_stays_inside(std::string_view entry);

// A module name as `depends` or an XML id gives it: not empty, not "." or
// "..", and no path separator. Anything else names no module.
bool is_module_name(std::string_view name);

}  // namespace vesk
