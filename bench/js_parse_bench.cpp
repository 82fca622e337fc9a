// JavaScript parse throughput over module code of the web client's shape.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "js/ast.hpp"

namespace {

// Times the JavaScript parser on a text of at least 1 MiB built from one fixture file, with and
// without a walk over the tree, and on the fixture alone. The texts sit in function-local statics,
// so reading and repeating happen once, before any timed loop. Throughput is the text size times
// the iterations.
std::string fixture() {
    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/tests/js/fixtures/counter.js", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One large module: the fixture's body repeated in blocks to about 1 MiB.
const std::string& corpus() {
    static const std::string text = [] {
        // The fixture must contain the first and third searched strings: a failed search gives
        // npos, and substr and replace then throw std::out_of_range.
        std::string unit = fixture();
        // Imports and exports only at the top: repeat the rest in blocks.
        std::string body = unit.substr(unit.find("const fieldRegistry"));
        body = body.substr(0, body.find("export default"));
        // Drops the six letters of "export", since an export declaration may not stand inside a
        // block.
        body.replace(body.find("export class"), 6, "");
        std::string out = unit;
        while (out.size() < (1u << 20)) {
            // The braces give each copy its own scope, so its const and class names do not clash
            // with those of the other copies.
            out += "\n{\n" + body + "\n}\n";
        }
        return out;
    }();
    return text;
}

struct Counter : vesk::js::Visitor {
    std::size_t calls = 0;
    std::size_t members = 0;
    std::size_t classes = 0;
    void call(const vesk::js::CallExpression&) override { ++calls; }
    void member(const vesk::js::MemberExpression&) override { ++members; }
    // Adds the number of elements, so a class with five of them raises the count by five, not by
    // one.
    void class_node(const vesk::js::ClassNode& c) override { classes += c.elements().size(); }
};

void BM_JsParse(benchmark::State& state) {
    const std::string& text = corpus();
    for (auto _ : state) {
        auto program = vesk::js::Program::parse(text);
        if (!program.ok()) {
            // After SkipWithError the loop has to be left at once, hence the break.
            state.SkipWithError("corpus does not parse");
            break;
        }
        benchmark::DoNotOptimize(program.root().end());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsParse)->Unit(benchmark::kMillisecond);

void BM_JsParseAndVisit(benchmark::State& state) {
    const std::string& text = corpus();
    for (auto _ : state) {
        auto program = vesk::js::Program::parse(text);
        Counter counter;
        vesk::js::visit(program, counter);
        benchmark::DoNotOptimize(counter.calls + counter.members + counter.classes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsParseAndVisit)->Unit(benchmark::kMillisecond);

// Many small files, as the lint driver sees them: one parse per module file.
void BM_JsParseSmallFile(benchmark::State& state) {
    static const std::string text = fixture();
    for (auto _ : state) {
        auto program = vesk::js::Program::parse(text);
        benchmark::DoNotOptimize(program.ok());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsParseSmallFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
