// The lint driver over a generated tree of 1000 modules (Python, XML and
// PO files of realistic sizes). Besides the per-phase benchmarks it prints
// the ratio of the 1-thread run to the all-threads run.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "checker/contexts.hpp"
#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"

namespace sfs = std::filesystem;
using namespace vesk;

namespace {

// Times the stages of a lint run, from the walk through module lookup and per-file checks to the
// whole driver, over a tree that tree() writes to the temporary directory once per process. Apart
// from the walk benchmark, whose walk is what it times, the benchmarks list their files before the
// timed loop, so neither generation nor the walk counts there. main builds the tree first, runs
// the registered benchmarks, then measures the thread ratio with seconds_lint. A guard object in
// main removes the tree at the end.
constexpr int MODULES = 1000;

// The parent folders come first because an output stream does not create them. Binary mode keeps
// the newlines as written.
void put(const sfs::path& path, const std::string& text) {
    sfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One file holds 4 classes of 8 fields and 4 methods, so 32 fields and 16 methods, along with 4
// noqa and 16 pylint comments. Class names carry the file and class numbers, such as Model3_2; the
// module number appears only in the description.
std::string python_file(int module, int file) {
    std::string out = "# -*- coding: utf-8 -*-\nimport logging\n\nfrom odoo import _, api, fields, models\n\n"
                      "_logger = logging.getLogger(__name__)\n\n";
    for (int c = 0; c < 4; ++c) {
        out += "\nclass Model" + std::to_string(file) + "_" + std::to_string(c) + "(models.Model):\n";
        out += "    _inherit = \"res.partner\"  # noqa: W8105\n";
        out += "    _description = \"Generated model " + std::to_string(module) + "\"\n\n";
        for (int f = 0; f < 8; ++f)
            out += "    field_" + std::to_string(f) + " = fields.Char(string=\"Field " + std::to_string(f) +
                   "\", help=\"Some help text\")\n";
        for (int m = 0; m < 4; ++m) {
            out += "\n    @api.depends(\"field_0\")\n    def _compute_" + std::to_string(m) + "(self):\n";
            out += "        for record in self:\n            # pylint: disable=W8103\n";
            out += "            record.field_1 = _(\"Value %s\") % record.field_0\n";
            out += "            _logger.info(\"computed %s\", record.id)\n";
        }
    }
    return out;
}

// Twelve view records, each with a form of six fields. Ids join module, file and record numbers,
// such as view_7_2_11, so they do not repeat across the tree.
std::string xml_file(int module, int file) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<odoo>\n";
    for (int r = 0; r < 12; ++r) {
        std::string id = "view_" + std::to_string(module) + "_" + std::to_string(file) + "_" + std::to_string(r);
        out += "    <record id=\"" + id + "\" model=\"ir.ui.view\">\n";
        out += "        <field name=\"name\">" + id + "</field>\n        <field name=\"model\">res.partner</field>\n";
        out += "        <field name=\"arch\" type=\"xml\">\n            <form>\n";
        for (int f = 0; f < 6; ++f) out += "                <field name=\"field_" + std::to_string(f) + "\"/>\n";
        out += "            </form>\n        </field>\n    </record>\n";
    }
    return out + "</odoo>\n";
}

// Takes no argument, so the modules all get the same catalogue: a header entry with an empty msgid
// that declares the charset, then 150 translated entries.
std::string po_file() {
    std::string out = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int e = 0; e < 150; ++e) {
        out += "#. module: gen\n#: model:ir.model.fields,field_description:gen.field_" + std::to_string(e) + "\n";
        out += "msgid \"Field " + std::to_string(e) + "\"\nmsgstr \"Champ " + std::to_string(e) + "\"\n\n";
    }
    return out;
}

const sfs::path& tree() {
    // A static local set by a lambda is initialised once, on the first call; later calls only
    // return the path. Each module gets 12 files, so 1000 modules make 12000. The random suffix
    // keeps separate runs in separate folders.
    static const sfs::path root = [] {
        std::random_device rd;
        auto dir = sfs::temp_directory_path() / ("vesk-driver-bench-" + std::to_string(rd()));
        for (int m = 0; m < MODULES; ++m) {
            auto mod = dir / ("module_" + std::to_string(m));
            put(mod / "__init__.py", "from . import models\n");
            // The three views named under 'data' must match the files the view loop below writes,
            // because the XML pass reads the files a manifest declares.
            put(mod / "__manifest__.py",
                "{\n    'name': 'Module " + std::to_string(m) +
                    "',\n    'version': '17.0.1.0.0',\n    'license': 'AGPL-3',\n    'depends': ['base'],\n"
                    "    'data': ['views/view_0.xml', 'views/view_1.xml', 'views/view_2.xml'],\n}\n");
            put(mod / "models/__init__.py", "from . import model_0, model_1, model_2, model_3, model_4\n");
            for (int f = 0; f < 5; ++f) put(mod / ("models/model_" + std::to_string(f) + ".py"), python_file(m, f));
            for (int f = 0; f < 3; ++f) put(mod / ("views/view_" + std::to_string(f) + ".xml"), xml_file(m, f));
            put(mod / "i18n/fr.po", po_file());
        }
        return dir;
    }();
    return root;
}

struct Cleanup {
    ~Cleanup() {
        // The error_code overload reports failure through ec, where the other overload would throw
        // out of a destructor.
        std::error_code ec;
        sfs::remove_all(tree(), ec);
    }
};

void BM_Walk(benchmark::State& state) {
    Settings settings;
    for (auto _ : state) benchmark::DoNotOptimize(walk_paths({tree()}, settings, is_lintable));
}

void BM_MapModules(benchmark::State& state) {
    Settings settings;
    auto files = walk_paths({tree()}, settings, is_lintable);
    // One cache serves all iterations, so whatever it keeps from the first pass is there for the
    // later ones.
    SourceCache cache;
    for (auto _ : state) benchmark::DoNotOptimize(map_files_to_modules(files, cache));
    state.counters["files"] = static_cast<double>(files.size());
}

void BM_LintFiles(benchmark::State& state) {
    Settings settings;
    auto files = walk_paths({tree()}, settings, is_lintable);
    SourceCache cache;
    // The arena caps how many threads may join parallel work started inside execute. With an
    // argument of 1, the calling thread works alone.
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state)
        arena.execute([&] { benchmark::DoNotOptimize(lint_files(files, settings, cache)); });
    state.counters["files"] = static_cast<double>(files.size());
}

// Where the time of one thread goes: the per-file check by file kind, and
// the per-module XML pass (reading and parsing the declared files) with a
// rule that only counts them.
void BM_CheckFiles(benchmark::State& state, std::string_view extension) {
    Settings settings;
    auto all = walk_paths({tree()}, settings, is_lintable);
    std::vector<sfs::path> files;
    // extension() includes the leading dot, so the registered arguments are ".py" and ".po".
    // Filtering happens before the module lookup, which then sees only files of that kind.
    for (const auto& f : all)
        if (f.extension() == extension) files.push_back(f);
    SourceCache cache;
    auto modules = map_files_to_modules(files, cache);
    auto rules = enabled_rules(settings);
    for (auto _ : state)
        for (const auto& f : files) {
            // find gives a null pointer for a file that has no module, and the check is then
            // called with a null module. Files are checked one after another on the calling
            // thread.
            const ModulePtr* m = modules.find(f);
            benchmark::DoNotOptimize(check_file(f, m ? m->get() : nullptr, rules, settings, cache));
        }
    state.counters["files"] = static_cast<double>(files.size());
}

std::size_t xml_files_seen = 0;
void count_xml(const XmlRuleContext& ctx, std::vector<Diagnostic>&) { xml_files_seen += ctx.files.size(); }

void BM_XmlPass(benchmark::State& state) {
    Settings settings;
    auto files = walk_paths({tree()}, settings, is_lintable);
    SourceCache cache;
    // Modules are found before the timed loop, so the figure covers the XML pass alone.
    auto modules = discover_modules(files, cache);
    RuleDescriptor rule{RuleKind::Xml, XmlCheck(&count_xml), nullptr, "XML001", "xml-syntax-error", "", "",
                        std::nullopt, std::nullopt};
    // The list holds the address of the local rule, so both must live until the loop ends.
    std::vector<const RuleDescriptor*> rules{&rule};
    for (auto _ : state)
        for (const auto& m : modules) benchmark::DoNotOptimize(check_module_xml(*m, rules, settings, cache));
    state.counters["modules"] = static_cast<double>(modules.size());
}

// Returns the best of three runs, in seconds, so a slow first run or a passing load on the machine
// does not set the figure. The three share one cache, and the file list is made before timing
// starts.
double seconds_lint(int threads) {
    Settings settings;
    auto files = walk_paths({tree()}, settings, is_lintable);
    SourceCache cache;
    tbb::task_arena arena(threads);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        arena.execute([&] { benchmark::DoNotOptimize(lint_files(files, settings, cache)); });
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapModules)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckFiles, python, ".py")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckFiles, po, ".po")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlPass)->Unit(benchmark::kMillisecond);
// Real time is used because the default CPU time is that of the calling thread, which would leave
// out work done by the arena's other threads. On a machine with one hardware thread both arguments
// are 1.
BENCHMARK(BM_LintFiles)->Arg(1)->Arg(tbb::info::default_concurrency())->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Declared first so that it is destroyed last, after the ratio runs, which still need the
    // files. Being a local of main, it also goes before the static path that tree() returns.
    Cleanup cleanup;
    // Builds the tree now, so that no benchmark pays for it in its first timed iteration.
    tree();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int all = tbb::info::default_concurrency();
    // Initialisers in one declaration run left to right, so the 1-thread figure is taken first.
    // With 800 ms on one thread and 200 ms on all of them, the printed ratio is 4.00.
    double one = seconds_lint(1), many = seconds_lint(all);
    std::printf("lint_files: 1 thread %.1f ms, %d threads %.1f ms, ratio %.2f\n", one * 1e3, all, many * 1e3,
                one / many);
    return 0;
}
