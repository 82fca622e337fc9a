/*
 * Stands in for the real linter so that code built on LintService can be tested without files or
 * rules. A test fills the public fields with the answers it wants, passes the object on, and
 * afterwards reads back which paths and which `unsafe` flag arrived. Settings are ignored, and a
 * later call overwrites what an earlier one recorded.
 */
#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "mcp/lint_service.hpp"

// A lint service with canned answers that records what it was asked.
class FakeLint final : public vesk::mcp::LintService {
public:
    std::vector<vesk::Diagnostic> diagnostics;
    std::optional<vesk::mcp::FixResult> fix;
    bool module = true;
    // Mutable because the overrides are const and still have to record their arguments.
    mutable std::vector<std::filesystem::path> last_paths;
    // Stays empty until fix_files runs, so a test can tell "not called" from "called with false".
    mutable std::optional<bool> last_unsafe;

    std::vector<vesk::Diagnostic> lint_paths(const std::vector<std::filesystem::path>& paths,
                                             const vesk::Settings&) const override {
        last_paths = paths;
        return diagnostics;
    }
    std::optional<vesk::mcp::FixResult> fix_files(const std::vector<std::filesystem::path>& paths,
                                                  const vesk::Settings&, bool unsafe) const override {
        last_paths = paths;
        last_unsafe = unsafe;
        return fix;
    }
    bool in_module(const std::filesystem::path&) const override { return module; }
};

inline vesk::Diagnostic diag(std::string path, std::uint64_t line, std::uint64_t column, std::string code,
                             std::string name, std::string message, std::optional<bool> safe_fix = std::nullopt,
                             std::string title = "Fix it") {
    vesk::Diagnostic d;
    d.path = std::move(path);
    d.line = line;
    d.column = column;
    d.code = std::move(code);
    d.name = std::move(name);
    d.message = std::move(message);
    // Without `safe_fix` the diagnostic has no fix and `title` goes unused; true or false attaches
    // a fix marked with that value.
    if (safe_fix) d.fix = vesk::Fix{std::move(title), {}, *safe_fix};
    return d;
}
