// Editor requests on the framework's 17.0 tree: XML id completion as the
// server answers it (index load, candidates, the JSON items), at a place
// that takes one model's records and at one that takes every id.
//
//   VESK_ODOO_ADDONS=/path/to/odoo/addons build/editor_bench
//
// The module completed in is `sale_management`, whose closure holds about
// twenty of the framework's modules.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/editor_features.hpp"
#include "server/server.hpp"
#include "index/module_index.hpp"
#include "server/uri.hpp"

namespace stdfs = std::filesystem;
using namespace vesk;
using namespace vesk::server;

namespace {

stdfs::path addons() {
    const char* given = std::getenv("VESK_ODOO_ADDONS");
    return given ? stdfs::path(given) : stdfs::path();
}

// An unsaved file of the module, one line of it marked by "|" where the
// cursor stands (a data file unless `name` says otherwise). Server mode, as
// in the server: module indexes are checked against their files at each load.
void complete_at(benchmark::State& state, std::string line, const std::string& name = "bench_unsaved.xml") {
    set_server_mode();
    const bool python = name.ends_with(".py");
    const auto path = addons() / "sale_management" / (python ? "models" : "views") / name;
    if (!stdfs::exists(path.parent_path())) {
        state.SkipWithError("set VESK_ODOO_ADDONS to the framework's addons folder");
        return;
    }
    const auto column = static_cast<std::uint32_t>(line.find('|'));
    line.erase(column, 1);
    const std::string text = python ? "from odoo import models\n" + line + "\n" : "<odoo>\n" + line + "\n</odoo>\n";
    ServerState server;
    const auto uri = path_to_uri(path);
    server.documents[uri] = Document{text, 1};
    const nlohmann::json params = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 1}, {"character", column}}}};
    std::size_t items = 0, bytes = 0;
    bool incomplete = false;
    for (auto _ : state) {
        std::string error;
        auto result = completion_result(server, params, &error);
        incomplete = result.is_object() && result.value("isIncomplete", false);
        items = result.is_object() ? result["items"].size() : result.size();
        bytes = result.dump().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["incomplete"] = incomplete ? 1 : 0;
}

void BM_CompleteGroups(benchmark::State& state) {
    complete_at(state, "<menuitem id=\"m\" groups=\"|\"/>");
}
void BM_CompleteEveryId(benchmark::State& state) {
    complete_at(state, "<field name=\"f\" ref=\"|\"/>");
}
// A menu's action: the actions of the closure.
void BM_CompleteMenuAction(benchmark::State& state) {
    complete_at(state, "<menuitem id=\"m\" action=\"|\"/>");
}
// A record's Char field: nothing tells what it takes.
void BM_CompleteCharFieldRef(benchmark::State& state) {
    complete_at(state, "<record id=\"r\" model=\"res.partner\"><field name=\"comment\" ref=\"|\"/></record>");
}
// The same with a few letters typed.
void BM_CompleteCharFieldRefTyped(benchmark::State& state) {
    complete_at(state, "<record id=\"r\" model=\"res.partner\"><field name=\"comment\" ref=\"sale.ac|\"/></record>");
}
void BM_CompletePythonRef(benchmark::State& state) {
    complete_at(state, "X = models.Model.env.ref('|')", "bench_unsaved.py");
}

// Definition of the field after a locator, in an unsaved view of the
// module that inherits `inherit` and names the target `target`.
void definition_in_locator(benchmark::State& state, const std::string& inherit, const std::string& target,
                           const std::string& field) {
    set_server_mode();
    const auto path = addons() / "sale_management" / "views" / "bench_unsaved.xml";
    if (!stdfs::exists(path.parent_path())) {
        state.SkipWithError("set VESK_ODOO_ADDONS to the framework's addons folder");
        return;
    }
    const std::string line = "<field name=\"" + target + "\" position=\"after\"><field name=\"" + field + "\"/></field>\n";
    const std::string text =
        "<odoo><record id=\"x\" model=\"ir.ui.view\"><field name=\"model\">sale.order</field>\n"
        "<field name=\"inherit_id\" ref=\"" + inherit + "\"/><field name=\"arch\" type=\"xml\">\n" + line +
        "</field></record></odoo>\n";
    ServerState server;
    const auto uri = path_to_uri(path);
    server.documents[uri] = Document{text, 1};
    const auto character = static_cast<std::uint32_t>(line.rfind(field) + 1);
    const nlohmann::json params = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 2}, {"character", character}}}};
    bool found = false;
    for (auto _ : state) {
        std::string error;
        auto result = definition_result(server, params, &error);
        found = !result.is_null();
        benchmark::DoNotOptimize(result);
    }
    if (!found) state.SkipWithError("no definition found");
}

// A locator whose target the inherited view keeps inside `order_line`: the
// target is located in that view's architecture on every request.
void BM_DefinitionInLocator(benchmark::State& state) {
    definition_in_locator(state, "sale.view_order_form", "product_template_id", "product_uom_qty");
}

// A view that inherits an extension, whose target (inside the optional
// products) only that extension adds: located in the view as combined.
void BM_DefinitionInLocatorOfAnExtension(benchmark::State& state) {
    definition_in_locator(state, "sale_management.sale_order_form_quote", "uom_id", "is_present");
}

}  // namespace

BENCHMARK(BM_DefinitionInLocator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefinitionInLocatorOfAnExtension)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompleteGroups)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompleteEveryId)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompleteMenuAction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompleteCharFieldRef)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompleteCharFieldRefTyped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompletePythonRef)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
