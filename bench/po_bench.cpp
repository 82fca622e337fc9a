// Reading plus every PO rule over generated large catalogues.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "linter/lint.hpp"
#include "checker/registry.hpp"
#include "rules/po/po_rules.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace {

// Generates PO catalogues and times the PO rules on them: all rules together on export layout or
// raw text, one rule at a time, and through the driver's entry point with a template on disk. The
// raw generator feeds both layouts, since the export layout is made by parsing raw text and
// writing it out again. Texts depend only on entry count and seed, so runs are comparable. Setup
// stays outside the timed loops, and what a loop builds for itself is part of its measurement.
std::string make_raw_catalogue(int entries, int seed) {
    std::string out =
        "# Translation of Odoo Server.\n# This file contains the translation of the following modules:\n"
        "# \t* bench\n#\nmsgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: Odoo Server 17.0\\n\"\n"
        "\"Language: fr\\n\"\n\"MIME-Version: 1.0\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\"Plural-Forms: nplurals=2; plural=(n > 1);\\n\"\n";
    for (int i = 0; i < entries; ++i) {
        // Keeps the ids distinct within a catalogue and out of text order: with seed 0, entry 1 is
        // 7919 and entry 2 is 15838, which sorts first as a string. With 5000 entries and seed 7
        // the largest is 39587088, well inside int.
        int k = i * 7919 + seed;
        out += "\n#. module: bench\n";
        out += "#: model:ir.model.fields,field_description:bench.field_bench_model__f" + std::to_string(k) + "\n";
        out += "#: code:addons/bench/models/bench_model.py:" + std::to_string(k % 1000) + "\n";
        // The flag comes on every third entry and the long tail on every fifth, so entries 0, 15,
        // 30 and so on have both.
        if (i % 3 == 0) out += "#, python-format\n";
        out += "msgid \"Entry " + std::to_string(k) + " with %s placeholder and {} field";
        if (i % 5 == 0) out += " and a rather long tail that goes past the wrapping width of the export";
        out += "\"\nmsgstr \"Entrée " + std::to_string(k) + " avec %s et {} champ élégant\"\n";
    }
    return out;
}

// The same catalogue in export layout, as most committed catalogues are.
std::string make_catalogue(int entries, int seed) {
    std::string raw = make_raw_catalogue(entries, seed);
    auto parsed = vesk::po::PoFile::parse(raw);
    // std::get throws std::bad_variant_access if the parse returned its other alternative, so a
    // generator change that breaks the syntax stops the benchmark here.
    return vesk::po::expected_catalogue_text(std::get<vesk::po::PoFile>(parsed), false);
}

// The function pointer selects the layout; everything else is the same for both callers, so their
// times differ only by the input text. The seeds 0 to 7 give eight different files.
void run_all(benchmark::State& state, std::string (*make)(int, int)) {
    std::vector<std::string> files;
    std::size_t bytes = 0;
    for (int f = 0; f < 8; ++f) {
        files.push_back(make(static_cast<int>(state.range(0)), f));
        bytes += files.back().size();
    }
    std::vector<vesk::PoCheck> rules;
    // A row counts only if its kind is Po and its variant holds a PoCheck; get_if returns null for
    // any other alternative.
    for (const auto& rule : vesk::RULES)
        if (rule.kind == vesk::RuleKind::Po)
            if (auto* check = std::get_if<vesk::PoCheck>(&rule.check)) rules.push_back(*check);
    std::size_t diagnostics = 0;
    for (auto _ : state) {
        for (std::size_t f = 0; f < files.size(); ++f) {
            std::string path = "bench/i18n/fr" + std::to_string(f) + ".po";
            // Context, line table and checker are made anew for each file in each iteration, so
            // their cost is timed here, while BM_PoRule prepares its contexts beforehand.
            vesk::PoRuleContext ctx = vesk::make_po_rule_context(path, files[f]);
            vesk::LineTable lines(ctx.text);
            vesk::Checker checker(path, ctx.text, lines);
            for (auto check : rules) check(ctx, checker);
            // The sum runs on over all iterations and serves only to keep the results in use; it
            // is not a count per pass.
            diagnostics += checker.diagnostics.size();
        }
    }
    benchmark::DoNotOptimize(diagnostics);
    // Here bytes is the size of all eight files together, which is what one iteration handles.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB_per_iteration"] = static_cast<double>(bytes) / 1e6;
}
void BM_ReadAndPoRules(benchmark::State& state) { run_all(state, make_catalogue); }
BENCHMARK(BM_ReadAndPoRules)->Arg(5000)->Unit(benchmark::kMillisecond);

// Catalogues out of order: PO007 rebuilds, reports and checks its rewrite.
void BM_ReadAndPoRulesUnformatted(benchmark::State& state) { run_all(state, make_raw_catalogue); }
BENCHMARK(BM_ReadAndPoRulesUnformatted)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

// Each rule alone on the parsed catalogues (index into the PO rows; -1: reading only).
void BM_PoRule(benchmark::State& state) {
    std::vector<std::string> files;
    std::size_t bytes = 0;
    for (int f = 0; f < 8; ++f) {
        files.push_back(make_catalogue(5000, f));
        bytes += files.back().size();
    }
    // Pointers to the registry rows are kept because the label needs the rule's code. The
    // benchmark argument counts PO rows in registry order, not rows of the whole registry.
    std::vector<const vesk::RuleDescriptor*> rules;
    for (const auto& rule : vesk::RULES)
        if (rule.kind == vesk::RuleKind::Po) rules.push_back(&rule);
    std::vector<vesk::PoRuleContext> contexts;
    for (std::size_t f = 0; f < files.size(); ++f)
        contexts.push_back(vesk::make_po_rule_context("bench/i18n/fr" + std::to_string(f) + ".po", files[f]));
    const auto index = state.range(0);
    // The guard keeps -1 from being cast to a huge unsigned index.
    if (index >= 0) state.SetLabel(std::string(rules[static_cast<std::size_t>(index)]->code));
    for (auto _ : state) {
        for (std::size_t f = 0; f < files.size(); ++f) {
            if (index < 0) {
                // With index -1 only the parse is timed, which gives a baseline to set beside the
                // single rules.
                auto parsed = vesk::po::PoFile::parse(contexts[f].text);
                benchmark::DoNotOptimize(parsed);
                continue;
            }
            vesk::LineTable lines(contexts[f].text);
            vesk::Checker checker("x", contexts[f].text, lines);
            std::get<vesk::PoCheck>(rules[static_cast<std::size_t>(index)]->check)(contexts[f], checker);
            benchmark::DoNotOptimize(checker.diagnostics);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// Runs twelve times: -1 for reading and 0 to 10 for eleven rules. The index is not checked against
// the list, so the registry must hold at least eleven PO rows, and a further row is timed only
// once the range is raised.
BENCHMARK(BM_PoRule)->DenseRange(-1, 10)->Unit(benchmark::kMillisecond);

// A plain check of one module's catalogue in many languages through the
// driver's path, as on the framework's tree: the module template on disk is
// read once for all of them.
void BM_ModuleLanguagesPlainCheck(benchmark::State& state) {
    namespace sfs = std::filesystem;
    // The random suffix keeps runs at the same time out of each other's folders.
    const sfs::path root = sfs::temp_directory_path() / ("vesk-po-bench-" + std::to_string(std::random_device{}()));
    const sfs::path i18n = root / "bench" / "i18n";
    sfs::create_directories(i18n);
    const std::string catalogue = make_catalogue(5000, 1);
    {
        // The inner block closes the stream before the file's time is set below; a write flushed
        // later would renew that time. The template has the same text as the catalogue, as both
        // come from the same arguments.
        std::ofstream pot(i18n / "bench.pot", std::ios::binary);
        pot << make_catalogue(5000, 1);
    }
    sfs::last_write_time(i18n / "bench.pot", sfs::file_time_type::clock::now() - std::chrono::hours(1));
    std::vector<const vesk::RuleDescriptor*> rules;
    for (const auto& rule : vesk::RULES)
        if (rule.kind == vesk::RuleKind::Po) rules.push_back(&rule);
    vesk::Settings settings;
    settings.fix_edits = false;
    // One cache object serves all languages and all iterations.
    const vesk::SourceCache cache;
    const auto languages = static_cast<int>(state.range(0));
    std::size_t diagnostics = 0;
    for (auto _ : state)
        for (int l = 0; l < languages; ++l)
            diagnostics +=
                vesk::run_po_rules(i18n / ("l" + std::to_string(l) + ".po"), catalogue, rules, settings, cache).size();
    benchmark::DoNotOptimize(diagnostics);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * languages * catalogue.size()));
    // With an error code, a failed cleanup does not throw out of the benchmark.
    std::error_code ec;
    sfs::remove_all(root, ec);
}
BENCHMARK(BM_ModuleLanguagesPlainCheck)->Arg(40)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
