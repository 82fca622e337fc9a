#include "main/check_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "checker/checker.hpp"
#include "linter/discovery.hpp"
#include "fix/fix_loop.hpp"
#include "fix/guard_preview.hpp"
#include "fix/unified_diff.hpp"
#include "fix/write_back.hpp"
#include "linter/lint.hpp"
#include "main/dependency_warnings.hpp"
#include "main/named_paths.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "platform/pool_sync.hpp"
#include "output/text.hpp"
#include "settings/settings.hpp"
#include "upgrade/upgrade.hpp"

namespace vesk {

namespace {

// Changes read, and written or shown, at once.
constexpr std::size_t CHANGES_AT_ONCE = 64;

using console::put;

// Writes the changes of a fixing run, each only while its file is the one
// the run read (a warning for each other, counted in `withheld`); false
// once a write failed, the changes before it written.
bool write_changes(const CheckOptions& options, std::vector<FileChange>& changes, std::size_t& withheld,
                   std::vector<char>& written) {
    written.assign(changes.size(), 0);
    auto ended = [&](const FileChange& change, fs::WriteCheck check, const std::string& error) {
        switch (check) {
        case fs::WriteCheck::Written: written[static_cast<std::size_t>(&change - changes.data())] = 1; return true;
        case fs::WriteCheck::Changed:
            put(options.err, withheld_write_warning(change.path));
            ++withheld;
            return true;
        case fs::WriteCheck::Failed: break;
        }
        put(options.err, fmt::format("error: cannot write {}: {}\n", path_text(change.path), error));
        return false;
    };
    if (options.write) {
        for (auto& change : changes) {
            std::string error;
            const bool loaded = load_fixed_text(change);
            if (!loaded) error = "the new text cannot be read back";
            const bool written = loaded && options.write(change.path, change.fixed, &error);
            if (!ended(change, written ? fs::WriteCheck::Written : fs::WriteCheck::Failed, error)) return false;
            release(change);
        }
        return true;
    }
    // A batch of changes is read and made ready in parallel, the new texts
    // in temporary files beside their targets, then forced to the disk
    // together while the batch after it is made ready, and put in place in
    // order once it is there: where a write fails, those before it are
    // written, it and those after it are not.
    struct ReadyWrite {
        fs::WriteCheck check = fs::WriteCheck::Changed;
        fs::PendingReplacement pending;
        std::string error;
    };
    auto batch_from = [&](std::size_t first) { return std::min(CHANGES_AT_ONCE, changes.size() - first); };
    auto prepare = [&](std::size_t first, std::vector<ReadyWrite>& ready) {
        ready.resize(batch_from(first));
        parallel_indices(ready.size(), [&](std::size_t i) {
            FileChange& change = changes[first + i];
            ReadyWrite& r = ready[i];
            // The file is compared with the original as it is read for
            // the replacement, by digest where the run kept only that.
            if (load_fixed_text(change))
                r.check = prepare_fixed_file(
                    change.path, [&change](std::string_view content) { return is_original(change, content); },
                    change.fixed, options.paths, std::nullopt, r.pending, &r.error, true);
            // One that can no longer be read as the run read it is not the
            // file that was fixed (a folder on its way became a file, say).
            if (r.check == fs::WriteCheck::Failed && change.original_digest && !SourceCache().read(change.path)) {
                r.check = fs::WriteCheck::Changed;
                r.error.clear();
            }
            release(change);
        });
    };
    // The batch reaches the disk at once; where it may not have, its first
    // write fails.
    auto sync = [](std::vector<ReadyWrite>& ready) {
        std::vector<const fs::PendingReplacement*> made;
        for (const auto& r : ready)
            if (r.check == fs::WriteCheck::Written) made.push_back(&r.pending);
        std::string error;
        if (!fs::sync_replacements(made, &error))
            for (auto& r : ready)
                if (r.check == fs::WriteCheck::Written) {
                    r.check = fs::WriteCheck::Failed;
                    r.error = error;
                }
    };
    auto before = [&](std::size_t first) {
        if (options.before_write)
            for (std::size_t i = first; i < first + batch_from(first); ++i) options.before_write(changes[i].path);
    };
    // A committed batch is let go on the pool too, beside the next one's
    // making ready: freeing what the replacements held apart (the replaced
    // files) costs the file system as much as making the new ones.
    auto drop = [](std::vector<ReadyWrite>& done) {
        parallel_indices(done.size(), [&](std::size_t i) { done[i].pending = fs::PendingReplacement(); });
        done.clear();
    };
    // `ready` is on the disk, `next` made ready, `later` being made ready.
    std::vector<ReadyWrite> used, ready, next, later;
    if (!changes.empty()) {
        before(0);
        prepare(0, ready);
        sync(ready);
    }
    if (ready.size() < changes.size()) {
        before(ready.size());
        prepare(ready.size(), next);
    }
    for (std::size_t first = 0; first < changes.size();) {
        const std::size_t after = first + ready.size(), beyond = after + next.size();
        if (beyond < changes.size()) before(beyond);
        PoolTask dropping, syncing, group;
        dropping.run([&] { drop(used); });
        if (!next.empty()) syncing.run([&] { sync(next); });
        if (beyond < changes.size()) group.run([&, beyond] { prepare(beyond, later); });
        bool going = true;
        for (std::size_t i = 0; going && i < ready.size(); ++i) {
            ReadyWrite& r = ready[i];
            if (r.check == fs::WriteCheck::Written) r.check = r.pending.commit(&r.error);
            going = ended(changes[first + i], r.check, r.error);
        }
        group.wait();  // the batches made ready after a failed write are dropped
        syncing.wait();
        dropping.wait();
        if (!going) return false;
        used.swap(ready);
        ready.swap(next);
        next.swap(later);
        later.clear();
        first = after;
    }
    drop(used);
    return true;
}

// The run over the paths, once the named paths were looked at; `failed`:
// one of them gave nothing, and no line tells the run clean.
int check_walked(const CheckOptions& options, Settings& settings, bool failed) {
    const bool text = !options.render;
    if (options.print_warnings)
        for (const auto& w : settings.warnings) put(options.err, fmt::format("warning: {}\n", w));
    if (auto warning = past_rules_warning(settings.target_version))
        put(options.err, fmt::format("warning: {}\n", *warning));
    // The warning looks at the files that the run lints: one walk serves
    // both, and a check's cache too (a fixing run keeps a cache of its own).
    const bool checking = !options.diff && !options.fix;
    if (!checking) platform::keep_freed_memory_longer();
    SourceCache check_cache;
    settings.named_paths = options.paths;
    auto files = walk_paths(options.paths, settings, is_lintable, options.fix);
    {
        SourceCache cache;
        const SourceCache& modules_cache = checking ? check_cache : cache;
        const auto left_out = left_out_modules(files, options.paths, modules_cache, true);
        put(options.err, left_out_warnings(left_out));
        put(options.err, no_module_warnings(options.paths, files, modules_cache, left_out));
        put(options.err, missing_dependency_warnings(settings, files, modules_cache));
    }
    if (text) {
        put(options.err, fmt::format("🚀 Running vesk check (Odoo {})...\n", settings.target_version.to_string()));
        if (settings.config_path)
            put(options.err, fmt::format("⚙️  Using config {}\n", settings.config_path->string()));
        else
            put(options.err, "⚙️  No config found (vesk.toml or [tool.vesk] in pyproject.toml); using the defaults\n");
    }
    InternalErrors errors;
    auto report_errors = [&] {
        for (const auto& e : errors) put(options.err, fmt::format("error: internal error {}\n", e));
    };
    if (options.diff) {
        auto outcome = fix_paths(options.paths, settings, options.unsafe_fixes, &errors, std::move(files),
                                 FixRunHooks{options.after_lint, options.before_edits});
        put(options.err, withheld_warnings(outcome));
        for (const auto& path : outcome.left_alone) put(options.err, left_out_of_diff_warning(path));
        std::vector<char> shown_files(outcome.changes.size(), 0);
        // A batch of diffs is made in parallel and shown in order.
        auto& changes = outcome.changes;
        for (std::size_t first = 0; first < changes.size(); first += CHANGES_AT_ONCE) {
            const std::size_t count = std::min(CHANGES_AT_ONCE, changes.size() - first);
            std::vector<std::optional<std::string>> shown(count);
            parallel_indices(count, [&](std::size_t i) {
                FileChange& change = changes[first + i];
                if (load_texts(change))
                    shown[i] = unified_diff(path_text(change.path), change.original, change.fixed);
                release(change);
            });
            for (std::size_t i = 0; i < count; ++i) {
                if (shown[i]) put(options.out, *shown[i]);
                else put(options.err, left_out_of_diff_warning(changes[first + i].path));
                shown_files[first + i] = shown[i] ? 1 : 0;
            }
        }
        std::fflush(options.out);
        const auto files_shown = static_cast<std::size_t>(std::count(shown_files.begin(), shown_files.end(), 1));
        put(options.err, fmt::format("{} fix(es) would change {} file(s).\n", fixes_written(outcome, shown_files),
                                     files_shown));
        if (!errors.empty()) {
            report_errors();
            return 2;
        }
        // A file left out of the diff is no finding: --exit-zero does not
        // hide it.
        const bool left = files_shown < outcome.changes.size() || !outcome.left_alone.empty();
        return left || (files_shown > 0 && !options.exit_zero) ? 1 : 0;
    }
    std::vector<Diagnostic> diagnostics;
    std::size_t fixed = 0;
    std::size_t withheld_writes = 0;
    if (options.fix) {
        // The findings shown are those of a fresh check of the fixed files.
        auto outcome = fix_paths(options.paths, settings, options.unsafe_fixes, &errors, std::move(files),
                                 FixRunHooks{options.after_lint, options.before_edits}, true);
        put(options.err, withheld_warnings(outcome));
        for (const auto& path : outcome.left_alone) put(options.err, withheld_write_warning(path));
        withheld_writes += outcome.left_alone.size();
        std::vector<char> written;
        if (!write_changes(options, outcome.changes, withheld_writes, written)) return 2;
        // What was not written keeps its findings as the disk holds them.
        fixed = fixes_written(outcome, written);
        std::vector<std::filesystem::path> unwritten = std::move(outcome.left_alone);
        for (std::size_t i = 0; i < outcome.changes.size(); ++i)
            if (!written[i]) unwritten.push_back(outcome.changes[i].path);
        diagnostics = std::move(outcome.diagnostics);
        relint_unwritten(diagnostics, unwritten, [&](const std::vector<std::filesystem::path>& owners) {
            SourceCache disk;
            return lint_paths(owners, settings, disk, &errors);
        });
    } else {
        settings.fix_edits = false;
        diagnostics = lint_files(files, settings, check_cache, &errors);
        // The fixes `--fix` would withhold are told apart, with their reasons.
        mark_withheld_fixes(diagnostics, files, settings, check_cache);
        FixOutcome held;
        for (const Diagnostic& d : diagnostics)
            if (d.fix && d.fix->withheld) held.withheld.push_back(WithheldFix{d.code, d.path, *d.fix->withheld, d.line});
        put(options.err, withheld_warnings(held));
    }
    std::fflush(options.err);
    put(options.out, text ? render_text(diagnostics) : options.render(diagnostics));
    if (text) {
        if (options.fix) put(options.out, fmt::format("Fixed {} violation(s).\n", fixed));
        if (!diagnostics.empty())
            put(options.out, fmt::format("Found {} violation(s).{}\n", diagnostics.size(),
                                         fix_summary(diagnostics, options.fix)));
        else if (!failed && errors.empty())
            put(options.out, "✨ No violations found!\n");
    }
    std::fflush(options.out);
    if (!errors.empty()) {
        report_errors();
        return 2;
    }
    // A write that did not happen is no finding: --exit-zero does not hide it.
    if (withheld_writes > 0 || (!diagnostics.empty() && !options.exit_zero)) return 1;
    return 0;
}

}  // namespace

int run_check(const CheckOptions& options, Settings& settings) {
    // A named path that gives no files fails the run once the others are done.
    const ExtensionTest lintable = is_lintable;
    const std::string unlisted = unlisted_path_errors(options.paths, &lintable);
    put(options.err, unlisted);
    const int code = check_walked(options, settings, !unlisted.empty());
    return unlisted.empty() ? code : 2;
}

}  // namespace vesk
