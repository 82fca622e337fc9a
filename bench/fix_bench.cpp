// The fix loop applying many fixes to one large file, the fix loop on
// catalogues against a check of them, a fix beside many catalogues, and the
// diff of a change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checker/checker.hpp"
#include "fix/fix_loop.hpp"
#include "fix/unified_diff.hpp"
#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "checker/contexts.hpp"
#include "settings/settings.hpp"

namespace {

namespace sfs = std::filesystem;

// One fix per line that lacks a trailing ";": appends it. Edits of one
// iteration never overlap, so the second lint finds nothing.
void semicolons(const vesk::ModuleRuleContext& ctx, std::vector<vesk::Diagnostic>& out) {
    auto path = ctx.module.dir / "data.txt";
    auto text = ctx.cache.read(path);
    // Without a text there is nothing to scan, and the rule reports no finding.
    if (!text) return;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        // A last line without a newline ends at the end of the text.
        if (end == std::string::npos) end = text->size();
        // The empty-line test must come first: on an empty line, end - 1 would point at the
        // previous newline, or before the text when the line is the first one.
        if (end == start || (*text)[end - 1] != ';') {
            vesk::Diagnostic d{vesk::path_text(path), "B001", "bench", "no semicolon", std::nullopt, 1, 1};
            // The range from end to end is empty, so the edit inserts and replaces nothing. For
            // "ab\n" it is 2 to 2, which gives "ab;\n".
            d.fix = vesk::Fix{"Add `;`", {vesk::Edit{";", std::nullopt, end, end}}, true};
            out.push_back(std::move(d));
        }
        // Steps over the newline. After a last line without one, start lands past the size and the
        // loop ends.
        start = end + 1;
    }
}

// Lives for the whole program, so the rule lists can hold its address.
const vesk::RuleDescriptor RULE{vesk::RuleKind::Module, vesk::ModuleCheck(&semicolons), nullptr, "MOD001", "bench",
                                "", "", std::nullopt, std::nullopt};

struct Tree {
    sfs::path root;
    explicit Tree(int lines) {
        std::random_device rd;
        root = sfs::temp_directory_path() / ("vesk-fix-bench-" + std::to_string(rd()));
        sfs::create_directories(root / "m");
        // The manifest sits beside data.txt in `m`, the folder the module rule reads its text
        // from.
        std::ofstream(root / "m" / "__manifest__.py") << "{'name': 'M'}\n";
        std::ofstream data(root / "m" / "data.txt", std::ios::binary);
        for (int i = 0; i < lines; ++i) data << "value_" << i << " = " << i * 7 << (i % 4 == 0 ? ";\n" : "\n");
    }
    ~Tree() {
        std::error_code ec;
        sfs::remove_all(root, ec);
    }
};

void BM_FixManyEditsInOneFile(benchmark::State& state) {
    Tree tree(static_cast<int>(state.range(0)));
    vesk::Settings settings;
    std::vector<const vesk::RuleDescriptor*> rules{&RULE};
    std::size_t fixed = 0;
    for (auto _ : state) {
        // A new cache for each iteration, so no text read in one carries over to the next. The
        // tree itself is made once, outside the timing.
        vesk::SourceCache cache;
        auto outcome = vesk::fix_files({tree.root / "m"}, rules, settings, false, cache);
        fixed = outcome.fixed;
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["fixes"] = static_cast<double>(fixed);
}
BENCHMARK(BM_FixManyEditsInOneFile)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Modules whose catalogues all need the formatting rule's fix
// (entries out of order), one language per catalogue: the fix loop against
// a check of the same tree, by the ratio of their times (`fix_per_check`).
struct CatalogueTree {
    sfs::path root;
    // With 10 modules, 40 languages and 300 entries this writes 410 catalogues, 41 per module
    // counting the template, and 123000 entries.
    CatalogueTree(int modules, int languages, int entries) {
        std::random_device rd;
        root = sfs::temp_directory_path() / ("vesk-fix-bench-po-" + std::to_string(rd()));
        for (int m = 0; m < modules; ++m) {
            std::string name = "mod_" + std::to_string(m);
            sfs::path dir = root / name;
            sfs::create_directories(dir / "i18n");
            std::ofstream(dir / "__manifest__.py") << "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3'}\n";
            // Opening the stream is enough to create the empty file, and the temporary closes it
            // at once.
            std::ofstream(dir / "__init__.py");
            // An empty language makes the template: no Language header and empty translations.
            // Other languages get "Etiquette" and the entry number. It captures by reference, so
            // it may only be used within this pass of the loop.
            auto catalogue = [&](const std::string& language) {
                std::string text = "# Translation of Odoo Server.\n# This file contains the translation of the following "
                                   "modules:\n# \t* " + name + "\n#\nmsgid \"\"\nmsgstr \"\"\n"
                                   "\"Project-Id-Version: Odoo Server 17.0\\n\"\n";
                if (!language.empty()) text += "\"Language: " + language + "\\n\"\n";
                text += "\"MIME-Version: 1.0\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                        "\"Content-Transfer-Encoding: \\n\"\n\"Plural-Forms: \\n\"\n";
                // Counts down, 299 to 0 for 300 entries, which is what puts the entries out of
                // order. The test comes before the decrement, so 0 entries write none.
                for (int e = entries; e-- > 0;) {
                    text += "\n#. module: " + name + "\n#: model:ir.model.fields,field_description:" + name +
                            ".field_" + std::to_string(e) + "\nmsgid \"Field label number " + std::to_string(e) +
                            "\"\nmsgstr \"" + (language.empty() ? "" : "Etiquette " + std::to_string(e)) + "\"\n";
                }
                return text;
            };
            std::ofstream(dir / "i18n" / (name + ".pot"), std::ios::binary) << catalogue("");
            for (int l = 0; l < languages; ++l)
                std::ofstream(dir / "i18n" / ("l" + std::to_string(l) + ".po"), std::ios::binary)
                    << catalogue("l" + std::to_string(l));
        }
    }
    ~CatalogueTree() {
        std::error_code ec;
        sfs::remove_all(root, ec);
    }
};

// Times `check()` and then `fix()` (which returns the number of fixes) in
// each iteration, and reports their ratio as `fix_per_check`.
template <class Check, class Fix>
void fix_against_check(benchmark::State& state, Check&& check, Fix&& fix) {
    // Both sums run over all iterations, so the ratio is total against total: 3 s of fixing over 2
    // s of checking gives 1.5. The benchmark's own time covers the two together.
    double check_seconds = 0, fix_seconds = 0;
    std::size_t fixed = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        check();
        auto t1 = std::chrono::steady_clock::now();
        // Overwritten in each iteration, so the counter shows the last iteration's number of
        // fixes, not a sum.
        fixed = fix();
        auto t2 = std::chrono::steady_clock::now();
        check_seconds += std::chrono::duration<double>(t1 - t0).count();
        fix_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["fixes"] = static_cast<double>(fixed);
    state.counters["fix_per_check"] = fix_seconds / check_seconds;
}

void BM_FixCataloguesAgainstCheck(benchmark::State& state) {
    CatalogueTree tree(static_cast<int>(state.range(0)), 40, 300);
    vesk::Settings settings;
    settings.select = {"PO"};
    // The check runs with a copy of the settings that differs only in fix_edits, so both sides use
    // the same rule selection.
    vesk::Settings check = settings;
    check.fix_edits = false;
    fix_against_check(
        state,
        [&] {
            vesk::SourceCache check_cache;
            benchmark::DoNotOptimize(vesk::lint_paths({tree.root}, check, check_cache));
        },
        [&] {
            // Its own cache, so the fix gains nothing from what the check just read.
            vesk::SourceCache cache;
            return vesk::fix_files({tree.root}, settings, false, cache).fixed;
        });
}
// The iteration count is set by hand, so the library does not search for one by repeating this
// long run.
BENCHMARK(BM_FixCataloguesAgainstCheck)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

// One fix on one Python file of each module whose catalogues need none:
// the relint runs that file's job and the module passes again, and takes
// the catalogues' findings from the first lint.
void word_rule(const vesk::PythonRuleContext& ctx, vesk::Checker& checker);
// The descriptor needs the function's address and the function reports under the descriptor, hence
// the declaration ahead of both.
const vesk::RuleDescriptor WORD_RULE{vesk::RuleKind::Python, vesk::PythonCheck(&word_rule), nullptr, "PY001", "bench",
                                     "", "", std::nullopt, std::nullopt};
void word_rule(const vesk::PythonRuleContext& ctx, vesk::Checker& checker) {
    // Only the first "bad" counts. In `word = 'bad'` it is at offset 8, so the edit replaces 8 to
    // 11 with "good", and a second lint of that text finds nothing.
    auto at = ctx.source.find("bad");
    if (at == std::string_view::npos) return;
    // report returns a reference, so the fix is attached to the finding it just recorded and not
    // to a copy.
    vesk::Diagnostic& d = checker.report(WORD_RULE, static_cast<std::uint32_t>(at), "bad word");
    d.fix = vesk::Fix{"Say good", {vesk::Edit{"good", std::nullopt, at, at + 3}}, true};
}

void BM_FixOneFileBesideCatalogues(benchmark::State& state) {
    CatalogueTree tree(static_cast<int>(state.range(0)), 40, 300);
    // The folder names must match those CatalogueTree makes, as the stream does not create
    // folders. One bad word per module gives 10 findings for 10 modules.
    for (int m = 0; m < state.range(0); ++m)
        std::ofstream(tree.root / ("mod_" + std::to_string(m)) / "models.py") << "word = 'bad'\n";
    vesk::Settings settings;
    settings.select = {"PO"};
    settings.ignore = {"PO007"};  // the catalogues need no fix
    auto rules = vesk::enabled_rules(settings);
    // Added by hand because it is not one of the rules the settings choose from. The check and the
    // fix both take this list, so they run the same rules.
    rules.push_back(&WORD_RULE);
    fix_against_check(
        state,
        [&] {
            vesk::SourceCache check_cache;
            // lint_files takes a list of files, so the walk is done here and counts towards the
            // check's time.
            auto files = vesk::walk_paths({tree.root}, settings, vesk::is_lintable);
            benchmark::DoNotOptimize(vesk::lint_files(files, rules, settings, check_cache));
        },
        [&] {
            vesk::SourceCache cache;
            return vesk::fix_files({tree.root}, rules, settings, false, cache).fixed;
        });
}
BENCHMARK(BM_FixOneFileBesideCatalogues)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DiffOfScatteredChanges(benchmark::State& state) {
    std::string before, after;
    for (int i = 0; i < state.range(0); ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        before += line;
        // One line in 50 changes, so 20000 lines hold 400 single-line changes with 49 equal lines
        // between neighbours.
        after += i % 50 == 0 ? "changed " + line : line;
    }
    for (auto _ : state) benchmark::DoNotOptimize(vesk::unified_diff("m/data.txt", before, after));
}
BENCHMARK(BM_DiffOfScatteredChanges)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
