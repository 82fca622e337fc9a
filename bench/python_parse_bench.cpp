// Python parser throughput over a corpus of .py files (by default the
// standard library of the `python3` on PATH; set VESK_PY_CORPUS to another
// folder). Compare with CPython on the same files:
//   python3 -c "import ast,sys,os,time; ..."  (see the report of the run)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "python/parser.hpp"

namespace {

// Loads a folder of .py files into memory once and times two passes over the same texts: full
// parsing and tokenizing alone, so the two results can be compared directly. The folder comes from
// the environment or from asking python3, and disk reads stay out of the timed loops.
std::string corpus_root() {
    if (const char* env = std::getenv("VESK_PY_CORPUS")) return env;
    std::string out;
    // If python3 cannot be run, nothing is read and the path stays empty, which leads to an empty
    // corpus rather than a failure.
    if (FILE* p = popen("python3 -c \"import sysconfig; print(sysconfig.get_paths()['stdlib'])\"", "r")) {
        // fgets delivers at most 4095 characters at a time; appending the pieces restores a longer
        // line.
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> texts;
        std::string root = corpus_root();
        std::error_code ec;
        // With the error code, a missing folder yields the end iterator instead of an exception,
        // and a failed step ends the walk with the files read so far.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".py") continue;
            auto text = vesk::fs::read_file(it->path());
            // Unreadable files and those that are not valid UTF-8 are left out, so they do not
            // count as rejected by the parser.
            if (text && vesk::unicode::is_valid_utf8(*text)) texts.push_back(std::move(*text));
        }
        // Goes to stderr so that it does not mix with results printed on stdout.
        std::fprintf(stderr, "corpus: %zu files under %s\n", texts.size(), root.c_str());
        return texts;
    }();
    return files;
}

void BM_ParseCorpus(benchmark::State& state) {
    const auto& files = corpus();
    std::size_t bytes = 0, arena = 0, used = 0, failed = 0, tokens = 0;
    for (auto _ : state) {
        // Reset for each iteration, so the counters after the loop describe one pass over the
        // corpus; only the throughput multiplies by the iterations.
        bytes = arena = used = failed = tokens = 0;
        for (const std::string& text : files) {
            auto r = vesk::py::parse_module(text);
            // Counted before the result is tested, so a rejected file adds to the bytes but
            // nothing to the arena and token sums.
            bytes += text.size();
            if (r) {
                arena += r.module->arena_bytes();
                used += r.module->arena_bytes_used();
                tokens += r.module->tokens().size();
            } else {
                ++failed;
            }
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.counters["files"] = double(files.size());
    state.counters["rejected"] = double(failed);
    state.counters["MB"] = double(bytes) / 1e6;
    // Tree memory relative to the source size (token list not included).
    state.counters["arena_per_src_byte"] = bytes ? double(arena) / double(bytes) : 0;
    // Example: 30 MB used for 10 MB of source gives 3. An empty corpus gives 0 instead of a
    // division by zero.
    state.counters["arena_used_per_src_byte"] = bytes ? double(used) / double(bytes) : 0;
    state.counters["token_bytes_per_src_byte"] = bytes ? double(tokens * sizeof(vesk::py::Token)) / double(bytes) : 0;
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TokenizeCorpus(benchmark::State& state) {
    const auto& files = corpus();
    std::size_t bytes = 0;
    std::vector<vesk::py::Token> toks;
    for (auto _ : state) {
        bytes = 0;
        for (const std::string& text : files) {
            // clear keeps the vector's capacity, so later files and passes reuse the buffer and
            // little allocation is timed.
            toks.clear();
            vesk::py::SyntaxError err;
            benchmark::DoNotOptimize(vesk::py::tokenize(text, toks, err));
            bytes += text.size();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_TokenizeCorpus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
