#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "linter/lint.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

struct Settings;

// One file whose text the fixes changed.
struct FileChange {
    std::filesystem::path path;  // as the edits named it
    std::string original;        // before the first change, as read
    std::string fixed;           // after the last iteration
};

struct FixOutcome {
    std::vector<Diagnostic> diagnostics;  // of the last lint, in the driver's order
    std::vector<FileChange> changes;      // by path, then original, then fixed
    std::size_t fixed = 0;                // fixes whose edits were applied
};

// Lints the paths, applies the applicable fixes (unsafe ones only with
// `unsafe_fixes`) to the texts of `cache`, lints the touched modules again
// and repeats, at most 20 times. Writes nothing: the fixed texts stay in the
// cache and the outcome lists them. Internal errors of the lint go to
// `errors` (standard error when null).
//
// A fix is skipped, its finding staying, when one of its edits is out of
// range, cuts a character, overlaps another edit of the same fix, aims at a
// text that cannot be read, or aims outside the given paths and the folders
// of the walked files' modules. A fix is accepted at most once per run.
FixOutcome fix_files(const std::vector<std::filesystem::path>& paths, const Settings& settings, bool unsafe_fixes,
                     SourceCache& cache, InternalErrors* errors = nullptr);

// The same with an explicit rule list (registry order) instead of the
// settings' selection.
FixOutcome fix_files(const std::vector<std::filesystem::path>& paths, RuleList rules, const Settings& settings,
                     bool unsafe_fixes, SourceCache& cache, InternalErrors* errors = nullptr);

// fix_files in a cache of its own, dropped at the end.
FixOutcome fix_paths(const std::vector<std::filesystem::path>& paths, const Settings& settings, bool unsafe_fixes,
                     InternalErrors* errors = nullptr);

}  // namespace vesk
