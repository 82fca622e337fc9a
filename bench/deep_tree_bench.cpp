// One file at the bottom of a chain of nested `d` folders, of 250 to 2000
// levels (the deepest such chain a path can still name on Linux): the walk,
// the module lookup that climbs from the file to the root, and a whole lint;
// and a lint of a chain with a file in every folder.
// Linear work doubles from one depth to the next; `per_level` (seconds per
// level) stays flat when it is linear and doubles when it is quadratic.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace sfs = std::filesystem;
using namespace vesk;

namespace {

struct Scratch {
    sfs::path root;
    Scratch() {
        std::random_device rd;
        root = sfs::temp_directory_path() / ("vesk-deep-bench-" + std::to_string(rd()));
    }
    ~Scratch() {
        std::error_code ec;
        sfs::remove_all(root, ec);
    }
};

// The chain's top; with `every_level`, each folder of the chain holds a
// file, else the bottom one alone.
sfs::path chain(int depth, bool every_level = false) {
    static const Scratch scratch;
    static std::map<std::pair<int, bool>, sfs::path> made;
    if (auto it = made.find({depth, every_level}); it != made.end()) return it->second;
    sfs::path top = scratch.root / (std::to_string(depth) + (every_level ? "-every" : ""));
    sfs::create_directories(top);
    sfs::path bottom = top;
    for (int i = 0; i < depth; ++i) {
        sfs::create_directory(bottom /= "d");  // level by level
        if (every_level || i + 1 == depth) std::ofstream(bottom / "a.py") << "import os\nprint(1)\n";
    }
    return made[{depth, every_level}] = top;
}

// Seconds per level of the chain.
void per_level(benchmark::State& state) {
    state.counters["per_level"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WalkDeepChain(benchmark::State& state) {
    const sfs::path top = chain(static_cast<int>(state.range(0)));
    Settings settings;
    for (auto _ : state) benchmark::DoNotOptimize(walk_paths({top}, settings, is_lintable));
    per_level(state);
}

void BM_ModulesOfDeepFile(benchmark::State& state) {
    const sfs::path top = chain(static_cast<int>(state.range(0)));
    Settings settings;
    const auto files = walk_paths({top}, settings, is_lintable);
    for (auto _ : state) {
        SourceCache cache;
        benchmark::DoNotOptimize(map_files_to_modules(files, cache));
    }
    per_level(state);
}

void BM_LintDeepChain(benchmark::State& state) {
    const sfs::path top = chain(static_cast<int>(state.range(0)));
    Settings settings;
    for (auto _ : state) benchmark::DoNotOptimize(check_paths({top}, settings));
    per_level(state);
}

// A file in every folder of the chain: each file's module lookup climbs to
// the one above, whose answer is known.
void BM_LintFileAtEveryLevel(benchmark::State& state) {
    const sfs::path top = chain(static_cast<int>(state.range(0)), true);
    Settings settings;
    for (auto _ : state) benchmark::DoNotOptimize(check_paths({top}, settings));
    per_level(state);
}

}  // namespace

BENCHMARK(BM_WalkDeepChain)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModulesOfDeepFile)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LintDeepChain)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LintFileAtEveryLevel)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
