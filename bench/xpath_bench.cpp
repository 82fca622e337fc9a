// Applying the extensions of a generated view: a form of 50 groups with 8
// fields each (about 1,300 nodes) and one extension with 200 inheritance
// specifications of every kind (xpath and field targets; after, before,
// inside, replace, attributes and moves).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "xpath/arch_tree.hpp"
#include "xpath/combine.hpp"
#include "xpath/inherit.hpp"

using namespace vesk::xpath;

namespace {

// Two generators build a base form and an extension whose targets are computed from the same
// numbering, and two benchmarks apply one to the other. The first parses both texts up front and
// times only the copying of the base tree and the applying of the specifications; the second
// starts from the texts on every pass. The constants are tied together: moves reach field number 2
// * SPECS - 1, so GROUPS * FIELDS_PER_GROUP must be at least 2 * SPECS, and here both are 400.
constexpr int GROUPS = 50;
constexpr int FIELDS_PER_GROUP = 8;
constexpr int SPECS = 200;

std::string base_arch() {
    std::string s = "<__arch__><form string=\"Generated\"><sheet>\n";
    // Runs on across groups, so field names are unique in the whole form: g0 holds f0 to f7 and g1
    // starts at f8.
    int f = 0;
    for (int g = 0; g < GROUPS; ++g) {
        s += "  <group name=\"g" + std::to_string(g) + "\" string=\"Group " + std::to_string(g) + "\">\n";
        for (int k = 0; k < FIELDS_PER_GROUP; ++k, ++f)
            s += "    <field name=\"f" + std::to_string(f) + "\" invisible=\"0\" class=\"o_field\"/>\n";
        s += "  </group>\n";
    }
    s += "</sheet></form></__arch__>";
    return s;
}

std::string extension_arch() {
    // The wrapper gives the many sibling specifications the single root element that XML requires.
    std::string s = "<__arch__>\n";
    for (int i = 0; i < SPECS; ++i) {
        std::string n = std::to_string(i);
        // Each kind gets 40 of the 200 specifications. Those aimed at a field use their own
        // number, so no two share a target and a replaced field is not looked up again by a later
        // one.
        switch (i % 5) {
            case 0:
                s += "<xpath expr=\"//field[@name='f" + n + "']\" position=\"after\"><field name=\"n" + n + "\"/></xpath>\n";
                break;
            case 1:
                s += "<field name=\"f" + n + "\" position=\"attributes\"><attribute name=\"invisible\">1</attribute>"
                     "<attribute name=\"class\" add=\"o_x" + n + "\" separator=\" \"/></field>\n";
                break;
            case 2:
                // Dividing by 4 keeps the group number in range: the last i here is 197, which
                // gives g49, the last group.
                s += "<xpath expr=\"//group[@name='g" + std::to_string(i / 4) + "']\" position=\"inside\"><field name=\"i" + n +
                     "\"/></xpath>\n";
                break;
            case 3:
                s += "<field name=\"f" + n + "\" position=\"replace\"><div class=\"w\">$0</div></field>\n";
                break;
            default:
                // Moves a field from the upper half to a place in the lower half: i = 4 puts f204
                // before f4, and i = 199 puts f399, the last field, before f199.
                s += "<xpath expr=\"//field[@name='f" + n + "']\" position=\"before\"><xpath expr=\"//field[@name='f" +
                     std::to_string(i + SPECS) + "']\" position=\"move\"/></xpath>\n";
                break;
        }
    }
    s += "</__arch__>";
    return s;
}

void BM_ApplyTwoHundredSpecs(benchmark::State& state) {
    auto base = ArchTree::parse(ViewDef{.id = "gen.base", .arch = base_arch(), .primary = true});
    auto ext = ArchTree::parse(ViewDef{.id = "gen.ext", .inherit_id = "gen.base", .arch = extension_arch()});
    auto specs = spec_elements(*ext);
    if (specs.size() != SPECS) state.SkipWithError("unexpected number of specifications");
    for (auto _ : state) {
        // Applying changes the tree, so each pass needs a fresh copy; on an already extended tree
        // the replaced fields and moved nodes would no longer be as the specifications expect.
        ArchTree tree = *base;
        for (std::uint32_t spec : specs)
            if (apply_spec(tree, *ext, spec) != ApplyResult::Applied) state.SkipWithError("a specification failed");
        benchmark::DoNotOptimize(tree.size());
    }
    // The total over all iterations, which kIsRate divides by the elapsed time.
    state.counters["specs/s"] = benchmark::Counter(static_cast<double>(SPECS) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyTwoHundredSpecs)->Unit(benchmark::kMillisecond);

// The same through the combined-architecture builder: both arch texts
// parsed, the extension found in the index and applied.
void BM_FullArchTwoHundredSpecs(benchmark::State& state) {
    // Built outside the loop, so generating the texts is not timed.
    std::vector<ViewDef> views = {
        ViewDef{.id = "gen.base", .arch = base_arch(), .primary = true},
        ViewDef{.id = "gen.ext", .inherit_id = "gen.base", .arch = extension_arch()},
    };
    for (auto _ : state) {
        // Rebuilt on each pass, so its cost is part of the result and nothing held in the index
        // carries over.
        InheritanceIndex index = InheritanceIndex::build(views);
        auto tree = full_arch(index, "gen.base", 0);
        if (!tree) state.SkipWithError("no architecture");
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_FullArchTwoHundredSpecs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
