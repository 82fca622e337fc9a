// What `check --fix` and `upgrade-check --fix` report after fixing is what a
// fresh run on the fixed files reports, cross-module findings included; and
// the upgrade report counts no change by hand that its automatic fixes take
// with them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/build_paths.hpp"
#include "support/fixed_port.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace fixed_tree_report_test {
namespace {

namespace sfs = std::filesystem;

constexpr const char* DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

struct Project {
    test::TempTree dir;
    Project(std::string_view series, bool broken_ref) { test::write_fixed_port(dir, series, broken_ref); }

    test::ProcessResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), VESK_BIN);
        auto result = test::run_process(args, {std::string(), dir.root()});
        EXPECT_TRUE(result.error.empty()) << result.error;
        return result;
    }
    std::string file(std::string_view rel) const { return fs::read_file(dir / rel).value_or(""); }
};

// The report without the line that counts the fixes applied.
std::string without_fixed_line(std::string out) {
    const std::size_t at = out.find("Fixed ");
    if (at != std::string::npos && (at == 0 || out[at - 1] == '\n')) out.erase(at, out.find('\n', at) + 1 - at);
    return out;
}

TEST(FixedTreeReport, AfterAFixTheReportIsThatOfAFreshRunOnTheFixedFiles) {
    // The fixes rewrite `a`'s xpath to `//list` and take a line out above its
    // menus (`check` also adds the declaration): a report over the index of
    // the files before the fix says the xpath, and `b`'s spec built on it,
    // match nothing, that `menu_a` is defined below its use, puts the true
    // finding on its old line, and (with the version bumped) keeps modules
    // from being ready.
    const std::vector<std::string> check = {"check", "--addons-path", "fw", "addons"};
    const std::vector<std::string> upgrade = {"upgrade-check", "--target", "18.0", "--addons-path", "fw",
                                              "--show-findings", "addons"};
    struct Case {
        const char* name;
        const char* series;
        bool broken_ref;
        std::vector<std::string> command;
        std::vector<std::string> fixing;  // added for the fixing run only
    };
    const std::vector<Case> cases = {
        {"check", "18.0", true, check, {"--fix"}},
        {"check json", "18.0", true, {"check", "--output-format", "json", "--addons-path", "fw", "addons"}, {"--fix"}},
        {"upgrade-check", "17.0", true, upgrade, {"--fix"}},
        {"upgrade-check json", "17.0", true,
         {"upgrade-check", "--target", "18.0", "--addons-path", "fw", "--output-format", "json", "addons"},
         {"--fix"}},
        {"upgrade-check bumping", "17.0", false, upgrade, {"--fix", "--bump-version"}},
        {"upgrade-check json bumping", "17.0", false,
         {"upgrade-check", "--target", "18.0", "--addons-path", "fw", "--output-format", "json", "addons"},
         {"--fix", "--bump-version"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p(c.series, c.broken_ref);
        std::vector<std::string> fixing = c.command;
        fixing.insert(fixing.begin() + 1, c.fixing.begin(), c.fixing.end());
        const auto fixed = p.run(fixing);
        // The fixes were made: the xpath rewritten, the line taken out.
        const std::string a = p.file("addons/a/views/a.xml");
        EXPECT_NE(a.find("//list"), std::string::npos) << a;
        EXPECT_EQ(a.find("numbercall"), std::string::npos) << a;
        if (c.command.front() == "check") EXPECT_TRUE(a.starts_with("<?xml")) << a;
        const auto fresh = p.run(c.command);
        std::string report = without_fixed_line(fixed.out);
        // The report comes before the bumps: it names the versions before them.
        if (c.fixing.size() > 1)
            for (std::size_t at; (at = report.find("\"version\": \"17.0\"")) != std::string::npos;)
                report.replace(at, 17, "\"version\": \"18.0\"");
        EXPECT_EQ(report, fresh.out) << fixed.err;
        EXPECT_EQ(fixed.exit_code, fresh.exit_code) << fixed.out;
        // The true finding is on its new line; nothing stale is left.
        EXPECT_EQ(fresh.out.find("//tree"), std::string::npos) << fresh.out;
        EXPECT_EQ(fresh.out.find("further down"), std::string::npos) << fresh.out;
        if (c.broken_ref) EXPECT_NE(fresh.out.find("menu_missing"), std::string::npos) << fresh.out;
        else EXPECT_EQ(fresh.exit_code, 0) << fresh.out;
    }
}

TEST(FixedTreeReport, ANamedModuleThatNoFixTouchesIsReportedOnce) {
    // Every lint of the fix loop runs the module rules of each named
    // folder's module: those of a module no fix changed must not come back
    // beside the findings that the first lint gave.
    test::TempTree dir;
    dir.write("vesk.toml", "");
    dir.write("broken/__manifest__.py", "{'name': 'Broken', 'version': '17.0.1.0.0'\n");
    dir.write("ok/__manifest__.py",
              "{'name': 'Ok', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base'], "
              "'data': ['views/v.xml']}\n");
    // The missing declaration is a safe fix.
    dir.write("ok/views/v.xml", "<odoo>\n    <record id=\"a\" model=\"res.partner\">\n"
                                "        <field name=\"name\">A</field>\n    </record>\n</odoo>\n");
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), VESK_BIN);
        return test::run_process(args, {std::string(), dir.root()});
    };
    const auto fixed = run({"check", "--fix", "broken", "ok"});
    ASSERT_NE(fixed.out.find("Fixed 1 violation(s)."), std::string::npos) << fixed.out << fixed.err;
    const auto fresh = run({"check", "broken", "ok"});
    EXPECT_EQ(without_fixed_line(fixed.out), fresh.out);
    std::size_t mod001 = 0;
    for (std::size_t at = 0; (at = fixed.out.find("MOD001", at)) != std::string::npos; ++at) ++mod001;
    EXPECT_EQ(mod001, 1u) << fixed.out;
}

// A framework `base` of 19.0 whose menu form names `group_ids`; module `a`
// of 18.0 extends it at `groups_id` (which U1916 renames) and at a field
// the form does not have; module `b` extends `a`'s view at the field `a`
// adds.
struct MenuProject {
    test::TempTree dir;
    MenuProject() {
        dir.write("vesk.toml", "");
        dir.write("fw/base/__manifest__.py",
                  "{'name': 'Base', 'version': '19.0.1.0.0', 'depends': [], 'data': ['views/menu.xml']}\n");
        dir.write("fw/base/__init__.py", "from . import models\n");
        dir.write("fw/base/models/__init__.py", "from . import menu\n");
        dir.write("fw/base/models/menu.py",
                  "from odoo import fields, models\n\n\n"
                  "class IrUiMenu(models.Model):\n    _name = 'ir.ui.menu'\n\n"
                  "    name = fields.Char()\n    sequence = fields.Integer()\n"
                  "    group_ids = fields.Many2many('res.groups')\n\n\n"
                  "class IrUiView(models.Model):\n    _name = 'ir.ui.view'\n\n"
                  "    name = fields.Char()\n    model = fields.Char()\n    arch = fields.Text()\n"
                  "    inherit_id = fields.Many2one('ir.ui.view')\n");
        dir.write("fw/base/views/menu.xml",
                  std::string(DECLARATION) +
                      "<odoo>\n    <record id=\"edit_menu_access\" model=\"ir.ui.view\">\n"
                      "        <field name=\"name\">ir.ui.menu.form</field>\n"
                      "        <field name=\"model\">ir.ui.menu</field>\n"
                      "        <field name=\"arch\" type=\"xml\">\n"
                      "            <form>\n                <field name=\"name\"/>\n"
                      "                <field name=\"group_ids\"/>\n            </form>\n"
                      "        </field>\n    </record>\n</odoo>\n");
        for (std::string_view name : {"a", "b"}) {
            const std::string module(name);
            dir.write("addons/" + module + "/__init__.py", "");
            dir.write("addons/" + module + "/__manifest__.py",
                      "{'name': '" + module + "', 'version': '18.0.1.0.0', 'license': 'LGPL-3', 'depends': ['" +
                          (name == "a" ? "base" : "a") + "'], 'data': ['views/menu.xml']}\n");
        }
        auto view = [](std::string_view id, std::string_view parent, std::string_view specs) {
            return std::string(DECLARATION) + "<odoo>\n    <record id=\"" + std::string(id) +
                   "\" model=\"ir.ui.view\">\n        <field name=\"name\">menu</field>\n"
                   "        <field name=\"model\">ir.ui.menu</field>\n        <field name=\"inherit_id\" ref=\"" +
                   std::string(parent) + "\"/>\n        <field name=\"arch\" type=\"xml\">\n" + std::string(specs) +
                   "        </field>\n    </record>\n</odoo>\n";
        };
        dir.write("addons/a/views/menu.xml",
                  view("menu_form", "base.edit_menu_access",
                       "            <field name=\"groups_id\" position=\"before\">\n"
                       "                <field name=\"sequence\"/>\n            </field>\n"
                       "            <field name=\"parent_id\" position=\"after\">\n"
                       "                <field name=\"name\"/>\n            </field>\n"));
        dir.write("addons/b/views/menu.xml",
                  view("menu_form", "a.menu_form",
                       "            <field name=\"sequence\" position=\"attributes\">\n"
                       "                <attribute name=\"string\">Order</attribute>\n            </field>\n"));
    }
};

TEST(FixedTreeReport, ByHandCountsNoFindingTheAutomaticFixesTakeWithThem) {
    // `groups_id` matches nothing in the 19.0 form, as U1916 (automatic)
    // says, and `b`'s spec finds nothing while `a`'s fails: neither is a
    // change by hand of its own. The spec at `parent_id`, which the failing
    // one hid, is one, where it stands in the file.
    MenuProject p;
    auto result = test::run_process({VESK_BIN, "upgrade-check", "--target", "19.0", "--addons-path", "fw",
                                     "--output-format", "json", "addons"},
                                    {std::string(), p.dir.root()});
    ASSERT_TRUE(result.error.empty()) << result.error;
    auto report = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << result.out << result.err;
    std::vector<std::string> by_hand;
    for (const auto& module : report["modules"])
        for (const auto& v : module["violations"])
            if (!v.contains("fix"))
                by_hand.push_back(module["name"].get<std::string>() + ":" + std::to_string(v["line"].get<int>()) +
                                  " " + v["message"].get<std::string>());
    EXPECT_EQ(by_hand, (std::vector<std::string>{"a:11 `<field name=\"parent_id\">` matches nothing in "
                                                 "`base.edit_menu_access`, as the modules `depends` reaches build "
                                                 "it"}));
    EXPECT_EQ(report["manual"], 1);
    EXPECT_EQ(report["modules"][0]["manual"], 1);
    EXPECT_EQ(report["modules"][1]["manual"], 0);
    // U1916 and the two version bumps.
    EXPECT_EQ(report["automatic"], 3);
    EXPECT_EQ(report["changes"], 4);
    EXPECT_EQ(result.exit_code, 1);
}

}  // namespace
}  // namespace fixed_tree_report_test
}  // namespace vesk
