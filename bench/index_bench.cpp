// Addons index of a generated tree of 600 modules: the cold build (every
// module indexed for the first time) and warm loads served by the caches.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "index/addons_index.hpp"

namespace stdfs = std::filesystem;
using namespace vesk;

namespace {

// Measures loading an addons index for the last module of a generated dependency chain, first with
// empty caches, then with filled ones, and last a repeated field lookup on one index. The
// benchmarks share one tree, written on first use and removed at exit. The process-wide caches are
// shared too, so order matters: the cold build must be registered first, since benchmarks run in
// the order they are registered and an earlier load would fill the caches.
constexpr int MODULES = 600;

void write(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Number 0 is `base`, the only module without dependencies, where each chain of dependencies ends.
std::string module_name(int i) { return i == 0 ? "base" : "mod_" + std::to_string(i); }

// framework/models.py and framework/addons/{base, mod_1, ...}; mod_i depends
// on mod_{i-1} and mod_{i/2}, so the last module reaches every other one.
stdfs::path generate_tree() {
    std::random_device rd;
    stdfs::path root = stdfs::temp_directory_path() / ("vesk-index-bench-" + std::to_string(rd()));
    write(root / "models.py",
          "class BaseModel:\n    def write(self, vals): pass\n    def read(self): pass\n"
          "class Model(BaseModel):\n    pass\n");
    for (int i = 0; i < MODULES; ++i) {
        std::string name = module_name(i);
        stdfs::path dir = root / "addons" / name;
        // Module 5 depends on mod_4 and mod_2. For 1 and 2 both entries name the same module, so
        // the list then holds a duplicate: ['base', 'base'] for module 1.
        std::string depends = i == 0 ? "[]" : "['" + module_name(i - 1) + "', '" + module_name(i / 2) + "']";
        write(dir / "__manifest__.py", "{'name': '" + name + "', 'depends': " + depends +
                                           ", 'data': ['security/ir.model.access.csv', 'views/views.xml']}\n");
        // Each module has its own model, such as x5.record, which the warm load looks up by that
        // name.
        std::string model = "x" + std::to_string(i) + ".record";
        std::string py = "from odoo import api, fields, models\n\n\nclass Record(models.Model):\n    _name = '" + model +
                         "'\n    _description = 'Record'\n\n";
        for (int f = 0; f < 12; ++f) py += "    field_" + std::to_string(f) + " = fields.Char(string='F')\n";
        py += "    partner_id = fields.Many2one('res.partner')\n\n";
        for (int m = 0; m < 8; ++m) py += "    def method_" + std::to_string(m) + "(self):\n        return self.env['res.partner'].search([])\n\n";
        // `base` defines res.partner and each other module extends it with one field of its own,
        // so a lookup of its fields from the last module has 599 extensions to gather.
        if (i == 0) {
            py += "\nclass Partner(models.Model):\n    _name = 'res.partner'\n    name = fields.Char()\n";
        } else {
            py += "\nclass Partner(models.Model):\n    _inherit = 'res.partner'\n    x_" + std::to_string(i) +
                  " = fields.Char()\n";
        }
        write(dir / "models" / "__init__.py", "from . import record\n");
        write(dir / "models" / "record.py", py);
        std::string xml = "<odoo>\n";
        for (int v = 0; v < 4; ++v)
            xml += "  <record id=\"view_" + std::to_string(v) + "\" model=\"ir.ui.view\">\n    <field name=\"model\">" +
                   model + "</field>\n    <field name=\"arch\" type=\"xml\">\n      <form><field name=\"field_1\"/></form>\n"
                   "    </field>\n  </record>\n";
        xml += "  <menuitem id=\"menu\"/>\n</odoo>\n";
        write(dir / "views" / "views.xml", xml);
        // The model's id is its name with the dot turned into an underscore: x5.record becomes
        // model_x5_record.
        write(dir / "security" / "ir.model.access.csv",
              "id,name,model_id:id,group_id:id,perm_read\naccess_x,x,model_x" + std::to_string(i) + "_record,,1\n");
    }
    return root;
}

struct Tree {
    stdfs::path root = generate_tree();
    ~Tree() {
        // Failure goes to ec and is not thrown, as this runs in a destructor at program exit.
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }
    // The last module, mod_599, whose dependencies lead to the whole tree.
    stdfs::path top() const { return root / "addons" / module_name(MODULES - 1); }
};

Tree& tree() {
    static Tree t;
    return t;
}

// Runs once: the process-wide caches are empty only the first time.
void BM_AddonsIndexColdBuild(benchmark::State& state) {
    // Fetched before the loop, so writing the tree is not part of the cold build's time.
    const Tree& t = tree();
    for (auto _ : state) {
        auto index = AddonsIndex::load(t.top(), {t.root / "addons"});
        // A module count other than 600 means the closure was not followed to its end, and the
        // figure would be for a smaller load.
        if (!index || index->modules.size() != MODULES) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(index->fields("res.partner"));
    }
    state.counters["modules"] = MODULES;
}
// A second iteration would find the caches filled and pull the average towards a warm load.
BENCHMARK(BM_AddonsIndexColdBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

// A new addons index over the cached module indexes, with one field and one
// method lookup (as one cross-reference rule call does).
void BM_AddonsIndexWarmLoad(benchmark::State& state) {
    const Tree& t = tree();
    for (auto _ : state) {
        auto index = AddonsIndex::load(t.top(), {t.root / "addons"});
        benchmark::DoNotOptimize(index->fields("res.partner"));
        benchmark::DoNotOptimize(index->methods("x5.record"));
    }
}
BENCHMARK(BM_AddonsIndexWarmLoad)->Unit(benchmark::kMillisecond);

// A cached answer of one addons index.
void BM_FieldsCachedLookup(benchmark::State& state) {
    const Tree& t = tree();
    auto index = AddonsIndex::load(t.top(), {t.root / "addons"});
    // This first call works the answer out, so the loop below times only repeated lookups on the
    // same index.
    index->fields("res.partner");
    for (auto _ : state) benchmark::DoNotOptimize(index->fields("res.partner"));
}
BENCHMARK(BM_FieldsCachedLookup);

}  // namespace

BENCHMARK_MAIN();
