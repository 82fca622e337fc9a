// The upgrade rules through the lint driver: version gating by the module's
// series and the shared JavaScript check filtered by code.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

// A multiset keeps repeats, so a code reported twice must be expected twice, as `U1723` is below.
// Diagnostics without the `U1` prefix are dropped and cannot fail the comparison.
std::multiset<std::string> upgrade_codes(const std::vector<Diagnostic>& ds) {
    std::multiset<std::string> out;
    for (const auto& d : ds)
        if (d.code.starts_with("U1")) out.insert(d.code);
    return out;
}

std::vector<Diagnostic> lint_module(std::string_view version) {
    vesk::test::TempTree t;
    t.write("acme/__manifest__.py",
            "{'name': 'Acme', 'version': '" + std::string(version) + "', 'data': ['views/v.xml']}\n");
    t.write("acme/__init__.py", "");
    t.write("acme/static/src/a.js",
            "import Widget from \"@web/legacy/js/core/widget\";\n"
            "import { patch, unpatch } from \"@web/core/utils/patch\";\n"
            "patch(Foo.prototype, \"acme\", {});\nunpatch(Foo.prototype, \"acme\");\n"
            "const rpc = useService(\"rpc\");\n");
    // This call would raise a third `U1723` if the file were checked. The tests expect two, which
    // the `unpatch` import and the `unpatch()` call in `a.js` already account for, so the file
    // under `static/lib` must stay silent.
    t.write("acme/static/lib/b.js", "unpatch(Foo.prototype, \"acme\");\n");
    t.write("acme/views/v.xml",
            "<odoo><record id=\"v\" model=\"ir.ui.view\"><field name=\"arch\" type=\"xml\">"
            "<form><field name=\"a\" attrs=\"{'invisible': 1}\"/></form></field></record></odoo>\n");
    t.write("acme/models.py", "from odoo.osv.query import Query\nx = self.search(d, count=True)\n");
    Settings settings;
    SourceCache cache;
    return lint_paths({t / "acme"}, settings, cache);
}

// The module text stays the same and the version alone changes, so the sets show which rules start
// where. They grow: what reports at 16.0 still reports at 17.0 and 18.0, and 18.0 adds `U1812` and
// `U1813`.
TEST(UpgradeDriver, V17RulesRunFromTheirFirstVersion) {
    EXPECT_EQ(upgrade_codes(lint_module("15.0.1.0.0")), (std::multiset<std::string>{}));
    EXPECT_EQ(upgrade_codes(lint_module("16.0.1.0.0")), (std::multiset<std::string>{"U1610"}));
    EXPECT_EQ(upgrade_codes(lint_module("17.0.1.0.0")),
              (std::multiset<std::string>{"U1610", "U1701", "U1711", "U1722", "U1723", "U1723"}));
    EXPECT_EQ(upgrade_codes(lint_module("18.0.1.0.0")),
              (std::multiset<std::string>{"U1610", "U1701", "U1711", "U1722", "U1723", "U1723", "U1812", "U1813"}));
}

}  // namespace
}  // namespace vesk
