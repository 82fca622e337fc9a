#pragma once
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// The body of `check` after the settings load: prints the banner (text
// format), the findings and the count lines; returns the exit code (0
// clean, 1 findings, 2 errors: an internal error of a rule, or --fix/--diff
// until the fix loop is part of the build).
int run_check(const CheckOptions& options, Settings& settings);

}  // namespace vesk
