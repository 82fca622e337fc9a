// The inheritance guard of an upgrade's fixes judges against the parents
// of the target series: a framework view of the series the project develops
// on today (outside the run) is taken as the run's upgrade rules leave it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fix/fix_loop.hpp"
#include "settings/settings.hpp"
#include "support/temp_tree.hpp"
#include "upgrade/upgrade.hpp"

namespace vesk {
namespace target_parents_test {
namespace {

namespace sfs = std::filesystem;

constexpr const char* XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo>\n";

// A 17.0 framework (its modules' versions say no series: the release does)
// with a list view, and a project module of 17.0 extending it.
struct Port {
    test::TempTree dir;
    explicit Port(std::string_view spec) {
        dir.write("fw/odoo/release.py", "version_info = (17, 0, 0, 'final', 0, '')\n");
        dir.write("fw/odoo/addons/base/__manifest__.py", "{'name': 'Base', 'version': '1.3'}\n");
        dir.write("fw/odoo/addons/base/__init__.py", "");
        dir.write("fw/odoo/addons/stock/__manifest__.py",
                  "{'name': 'Stock', 'version': '1.1', 'depends': ['base'], 'data': ['views/views.xml']}\n");
        dir.write("fw/odoo/addons/stock/__init__.py", "");
        dir.write("fw/odoo/addons/stock/views/views.xml",
                  std::string(XML_HEAD) +
                      "    <record id=\"picking_list\" model=\"ir.ui.view\">\n"
                      "        <field name=\"model\">stock.picking</field>\n"
                      "        <field name=\"arch\" type=\"xml\">\n"
                      "            <tree string=\"Pickings\"><field name=\"name\"/><field name=\"state\"/></tree>\n"
                      "        </field>\n    </record>\n</odoo>\n");
        dir.write("proj/port/__manifest__.py", "{'name': 'Port', 'version': '17.0.1.0.0', 'depends': ['stock'], "
                                               "'data': ['views/views.xml']}\n");
        dir.write("proj/port/__init__.py", "");
        dir.write("proj/port/views/views.xml",
                  std::string(XML_HEAD) +
                      "    <record id=\"picking_list\" model=\"ir.ui.view\">\n"
                      "        <field name=\"model\">stock.picking</field>\n"
                      "        <field name=\"inherit_id\" ref=\"stock.picking_list\"/>\n"
                      "        <field name=\"arch\" type=\"xml\">\n            " +
                      std::string(spec) + "\n        </field>\n    </record>\n</odoo>\n");
    }
    FixOutcome fix(SourceCache& cache) {
        Settings settings;
        settings.addons_paths = {dir / "fw/odoo/addons"};  // as a 17.0 project's vesk.toml has it
        UpgradeRun run = prepare_upgrade_run(settings, {dir / "proj/port"}, OdooVersion{18, 0}, cache);
        return fix_files({dir / "proj/port"}, run.settings, false, cache);
    }
};

TEST(UpgradeTargetParents, FixesToTheNewViewTypeAreJudgedAgainstTheUpgradedParent) {
    struct Case {
        const char* spec;
        const char* fixed;  // in the port's view afterwards
    };
    const Case cases[] = {
        {"<xpath expr=\"//tree\" position=\"attributes\"><attribute name=\"multi_edit\">1</attribute></xpath>",
         "<xpath expr=\"//list\" position=\"attributes\">"},
        {"<tree position=\"attributes\"><attribute name=\"multi_edit\">1</attribute></tree>",
         "<list position=\"attributes\"><attribute name=\"multi_edit\">1</attribute></list>"},
        // Through the parent's list to a field of it.
        {"<xpath expr=\"//tree/field[@name='state']\" position=\"after\"><field name=\"origin\"/></xpath>",
         "<xpath expr=\"//list/field[@name='state']\" position=\"after\">"},
    };
    for (const Case& c : cases) {
        Port port(c.spec);
        SourceCache cache;
        FixOutcome outcome = port.fix(cache);
        EXPECT_EQ(withheld_warnings(outcome), "") << c.spec;
        EXPECT_EQ(outcome.fixed, 1u) << c.spec;
        const std::string text = cache.read(port.dir / "proj/port/views/views.xml").value_or("");
        EXPECT_NE(text.find(c.fixed), std::string::npos) << text;
        // The framework is read, never changed.
        EXPECT_NE(cache.read(port.dir / "fw/odoo/addons/stock/views/views.xml").value_or("").find("<tree "),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace target_parents_test
}  // namespace vesk
