// The fix loop applying many fixes to one large file, and the diff of the
// change.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checker/checker.hpp"
#include "fix/fix_loop.hpp"
#include "fix/unified_diff.hpp"
#include "checker/contexts.hpp"
#include "settings/settings.hpp"

namespace {

namespace sfs = std::filesystem;

// One fix per line that lacks a trailing ";": appends it. Edits of one
// iteration never overlap, so the second lint finds nothing.
void semicolons(const vesk::ModuleRuleContext& ctx, std::vector<vesk::Diagnostic>& out) {
    auto path = ctx.module.dir / "data.txt";
    auto text = ctx.cache.read(path);
    if (!text) return;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        if (end == start || (*text)[end - 1] != ';') {
            vesk::Diagnostic d{vesk::path_text(path), "B001", "bench", "no semicolon", std::nullopt, 1, 1};
            d.fix = vesk::Fix{"Add `;`", {vesk::Edit{";", std::nullopt, end, end}}, true};
            out.push_back(std::move(d));
        }
        start = end + 1;
    }
}

const vesk::RuleDescriptor RULE{vesk::RuleKind::Module, vesk::ModuleCheck(&semicolons), nullptr, "MOD001", "bench",
                                "", "", std::nullopt, std::nullopt};

struct Tree {
    sfs::path root;
    explicit Tree(int lines) {
        std::random_device rd;
        root = sfs::temp_directory_path() / ("vesk-fix-bench-" + std::to_string(rd()));
        sfs::create_directories(root / "m");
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
        vesk::SourceCache cache;
        auto outcome = vesk::fix_files({tree.root / "m"}, rules, settings, false, cache);
        fixed = outcome.fixed;
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["fixes"] = static_cast<double>(fixed);
}
BENCHMARK(BM_FixManyEditsInOneFile)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_DiffOfScatteredChanges(benchmark::State& state) {
    std::string before, after;
    for (int i = 0; i < state.range(0); ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        before += line;
        after += i % 50 == 0 ? "changed " + line : line;
    }
    for (auto _ : state) benchmark::DoNotOptimize(vesk::unified_diff("m/data.txt", before, after));
}
BENCHMARK(BM_DiffOfScatteredChanges)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
