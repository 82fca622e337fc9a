#include "main/upgrade_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "checker/checker.hpp"
#include "fix/fix_loop.hpp"
#include "fix/write_back.hpp"
#include "fix/unified_diff.hpp"
#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "main/dependency_warnings.hpp"
#include "main/named_paths.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "settings/path_matcher.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"
#include "upgrade/report.hpp"
#include "upgrade/upgrade.hpp"


namespace vesk {

namespace {

using console::put;

std::vector<std::filesystem::path> command_paths(const UpgradeCheck& command) {
    if (command.paths.empty()) return {"."};
    return command.paths;
}

// A fixed or bumped file is written, at `file` (the change's path, or where
// its link led), only while it still is the file that was read (no link
// swapped in on the way, no edit since); else it is left alone with a
// warning, and `withheld` counts it.
bool write_fixed_change(const FileChange& change, const std::filesystem::path& file,
                        const std::vector<std::filesystem::path>& paths, std::FILE* err, std::size_t& withheld,
                        const std::function<void(const std::filesystem::path&)>& before_write) {
    if (before_write) before_write(change.path);
    std::string error;
    switch (write_fixed_file(file, change.original, change.fixed, paths, std::nullopt, &error)) {
    case fs::WriteCheck::Written: return true;
    case fs::WriteCheck::Changed:
        put(err, withheld_write_warning(change.path));
        ++withheld;
        return true;
    case fs::WriteCheck::Failed: break;
    }
    put(err, fmt::format("error: cannot write {}: {}\n", path_text(change.path), error));
    return false;
}

}  // namespace

int run_upgrade_check(const UpgradeCheck& command, Settings& settings, std::FILE* out, std::FILE* err,
                      const std::function<void(const std::filesystem::path&)>& before_write) {
    auto parsed = OdooVersion::parse(command.target);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        put(err, fmt::format("error: --target: {}\n", *error));
        return 2;
    }
    const OdooVersion target = std::get<OdooVersion>(parsed);
    const auto paths = command_paths(command);
    if (auto warning = past_rules_warning(target)) put(err, fmt::format("warning: {}\n", *warning));

    if (command.addons_path) settings.command_addons_paths = expand_path_patterns(".", *command.addons_path);
    // The settings' other warnings are dropped; an addons folder the run
    // would not find is told, that of the option when it is given.
    for (const auto& warning :
         command.addons_path ? addons_path_warnings(".", *command.addons_path) : settings.addons_path_warnings)
        put(err, fmt::format("warning: {}\n", warning));

    // A named path that gives no files fails the run once the others are done.
    const ExtensionTest lintable = is_lintable;
    const std::string unlisted = unlisted_path_errors(paths, &lintable);
    put(err, unlisted);
    const int failed = unlisted.empty() ? 0 : 2;
    {
        SourceCache modules_cache;
        const auto files = walk_paths(paths, settings, is_lintable);
        const auto left_out = left_out_modules(files, paths, modules_cache, false);
        put(err, left_out_warnings(left_out));
        put(err, no_module_warnings(paths, files, modules_cache, left_out));
        put(err, missing_dependency_warnings(upgrade_rule_settings(settings, target), files, modules_cache));
    }

    SourceCache cache;
    std::vector<FileChange> fix_changes;
    std::size_t fix_count = 0;
    std::size_t left_alone = 0;  // files changed while the fixes were worked out
    // After --fix the report is that of a fresh run on the fixed files: the
    // findings of the fixed texts, and of the files left as they were.
    std::optional<UpgradeRun> fixing;
    std::vector<Diagnostic> fixed_findings;
    std::vector<std::filesystem::path> unwritten;
    if (command.fix || command.diff) {
        fixing = prepare_upgrade_run(settings, paths, target, cache);
        FixOutcome outcome =
            fix_files(paths, fixing->settings, command.unsafe_fixes, cache, nullptr, {}, !command.diff);
        put(err, withheld_warnings(outcome));
        for (const auto& path : outcome.left_alone)
            put(err, command.diff ? left_out_of_diff_warning(path) : withheld_write_warning(path));
        left_alone = outcome.left_alone.size();
        fix_changes = std::move(outcome.changes);
        fix_count = outcome.fixed;
        fixed_findings = std::move(outcome.diagnostics);
        unwritten = std::move(outcome.left_alone);
    }

    std::vector<FileChange> bumps;
    std::vector<LinkedManifest> followed;
    if (command.bump_version) {
        std::vector<LinkedManifest> left_alone;
        bumps = collect_version_bumps(settings, paths, target.major, target.minor, cache, &left_alone, &followed);
        for (const LinkedManifest& link : left_alone)
            put(err, linked_manifest_warning(link.path, link.target, "its version was not set"));
    }

    if (command.diff) {
        std::vector<FileChange> merged = std::move(fix_changes);
        for (FileChange& bump : bumps) {
            auto it = std::find_if(merged.begin(), merged.end(),
                                   [&](const FileChange& c) { return path_equal(c.path, bump.path); });
            if (it != merged.end()) {
                it->fixed = std::move(bump.fixed);
            } else {
                std::string original = cache.read(bump.path).value_or(std::string());
                merged.push_back(FileChange{bump.path, std::move(original), std::move(bump.fixed)});
            }
        }
        std::stable_sort(merged.begin(), merged.end(), [](const FileChange& a, const FileChange& b) {
            if (int c = compare_paths(a.path, b.path); c != 0) return c < 0;
            if (a.original != b.original) return a.original < b.original;
            return a.fixed < b.fixed;
        });
        for (const FileChange& c : merged) put(out, unified_diff(path_text(c.path), c.original, c.fixed));
        std::fflush(out);
        put(err, fmt::format("{} fix(es) would change {} file(s).\n", fix_count, merged.size()));
        return std::max(failed, merged.empty() && left_alone == 0 ? 0 : 1);
    }

    std::size_t withheld = left_alone;
    std::vector<const std::vector<std::string>*> unwritten_fixes;
    for (const FileChange& c : fix_changes) {
        const std::size_t before = withheld;
        if (!write_fixed_change(c, c.path, paths, err, withheld, before_write)) return 2;
        if (withheld != before) {
            unwritten_fixes.push_back(&c.fixes);
            unwritten.push_back(c.path);
        }
    }
    if (command.fix)
        put(err, fmt::format("Fixed {} finding(s) in {} file(s).\n", fixes_written(fix_count, unwritten_fixes),
                             fix_changes.size() + left_alone - withheld));

    UpgradeReport report;
    if (command.fix) {
        relint_unwritten(fixed_findings, unwritten, [&](const std::vector<std::filesystem::path>& owners) {
            SourceCache disk;
            return lint_paths(owners, fixing->settings, disk);
        });
        report = upgrade_report_of(*fixing, std::move(fixed_findings), target.major, target.minor);
    } else {
        report = build_upgrade_report(settings, paths, target.major, target.minor);
    }
    // The bumps below make the one change the report would still count.
    if (command.bump_version) {
        std::vector<std::filesystem::path> bumped;
        for (const FileChange& c : bumps) bumped.push_back(c.path);
        drop_version_bumps(report, bumped);
    }
    if (command.output_format == ReportFormat::Json) {
        put(out, render_upgrade_json(report) + "\n");
    } else {
        std::string text = render_upgrade_text(report, command.show_findings);
        // A run that a named path failed is not told ready: the closing
        // line goes in that form.
        if (failed && upgrade_ready(report) && !text.empty()) {
            text.pop_back();
            const std::size_t end = text.rfind('\n');
            text.erase(end == std::string::npos ? 0 : end + 1);
        }
        put(out, text);
    }
    std::fflush(out);

    // Over the text that was bumped (the fixed one where a fix was written);
    // a manifest that was a link staying inside is written where it led
    // when read, not where it leads now.
    std::size_t bumps_withheld = 0;
    for (const FileChange& c : bumps) {
        auto link = std::find_if(followed.begin(), followed.end(),
                                 [&](const LinkedManifest& l) { return path_equal(l.path, c.path); });
        if (!write_fixed_change(c, link == followed.end() ? c.path : link->target, paths, err, bumps_withheld,
                                before_write))
            return 2;
    }
    withheld += bumps_withheld;
    if (bumps.size() > bumps_withheld)
        put(err, fmt::format("Set the version of {} module(s) to {}.1.0.0.\n", bumps.size() - bumps_withheld,
                             target.to_string()));
    return std::max(failed, !upgrade_ready(report) || withheld > 0 ? 1 : 0);
}

int upgrade_check_command(const UpgradeCheck& command, std::FILE* out, std::FILE* err,
                          const std::function<void(const std::filesystem::path&)>& before_write) {
    auto parsed = OdooVersion::parse(command.target);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        put(err, fmt::format("error: --target: {}\n", *error));
        return 2;
    }
    SettingsOverrides overrides;
    overrides.ignore = command.ignore;
    const auto paths = command_paths(command);
    auto loaded = load_settings(paths.front(), command.config, std::move(overrides));
    if (auto* error = std::get_if<std::string>(&loaded)) {
        put(err, fmt::format("error: {}\n", *error));
        return 2;
    }
    return run_upgrade_check(command, std::get<Settings>(loaded), out, err, before_write);
}

}  // namespace vesk
