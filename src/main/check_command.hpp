#pragma once
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"

namespace vesk {

struct Settings;

// What `check` reads of its command line once the settings are loaded
// (--odoo-version, --config, --select, --ignore, --addons-path and
// --force-exclude go into the settings load).
struct CheckOptions {
    std::vector<std::filesystem::path> paths{"."};
    // Renders a machine-readable format; absent: the text format, with its
    // banner and count lines.
    std::function<std::string(const std::vector<Diagnostic>&)> render;
    bool exit_zero = false;
    bool fix = false;
    bool unsafe_fixes = false;
    bool diff = false;
    // Print the settings' warnings first (off when the caller's settings
    // load already printed them).
    bool print_warnings = false;
    // Writes one fixed file in place of the default, which writes it only
    // while it still is the file that was read (write_fixed_file); false
    // with the system's message in `error` when it fails.
    std::function<bool(const std::filesystem::path&, std::string_view, std::string* error)> write;
    // Called with each fixed file just before the default writes it (a
    // test changes the tree there).
    std::function<void(const std::filesystem::path&)> before_write;
    // Called after each lint of a fixing run with the files it linted (a
    // test changes the tree there, before the edits are applied).
    std::function<void(const std::vector<std::filesystem::path>&)> after_lint;
    // Called in each iteration of a fixing run with the files its chosen
    // fixes edit, before they are read again to be edited (a test too).
    std::function<void(const std::vector<std::filesystem::path>&)> before_edits;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// The body of `check` after the settings load: prints the banner (text
// format); with --diff the diffs of the fixes and their count, else (after
// writing the fixed files with --fix) the findings and the count lines.
// Returns the exit code: 0 clean, 1 findings or files that would change
// (with --diff only the latter: findings without a fix leave it 0), 2
// errors (a file that cannot be written, an internal error of a rule). A
// fixed file that is no longer the one read (changed while the run read
// it, or before the write) is not written (left out of a diff), with a
// warning, and makes the exit code at least 1, with --exit-zero too: its
// fixes are not counted, and its findings are listed as the file on disk
// holds them.
int run_check(const CheckOptions& options, Settings& settings);

}  // namespace vesk
