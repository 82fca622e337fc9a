// An upgrade's fixes rename a field in every place of a view that names it,
// so that a second run finds nothing left but what must be done by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>
#include <string>

#include "platform/fs.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

// The arch starts on the fourth line of the record, after the record, model and arch tags. Tests
// that quote line numbers rely on this layout. The texts are inserted as they are, so they must
// already be valid XML and end with a line break.
std::string view(const std::string& id, const std::string& model, const std::string& arch) {
    return "<record id=\"" + id + "\" model=\"ir.ui.view\">\n<field name=\"model\">" + model +
           "</field>\n<field name=\"arch\" type=\"xml\">\n" + arch + "</field>\n</record>\n";
}

// `vesk upgrade-check --target 19.0` of the module `m` of `tree`, with
// `options` before it.
test::ProcessResult upgrade_to_19(const test::TempTree& tree, std::vector<std::string> options) {
    // `vesk.toml` and `m` are relative and looked up from the tree's root, so a test has to write
    // both before calling this. It returns the result unchecked, leaving exit code and output to
    // the caller.
    std::vector<std::string> argv = {VESK_BIN, "upgrade-check", "--target", "19.0", "--config", "vesk.toml"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("m");
    return test::run_process(argv, {"", tree.root()});
}

// Runs the fix once on two views, compares the files, and then asks for the findings again. That
// second run shows whether a rename missed a place or left something a further run would still
// change.
TEST(UpgradeViewFieldRenames, FixedViewsLeaveOnlyWhatIsByHand) {
    test::TempTree tree;
    tree.write("vesk.toml", "");
    tree.write("m/__init__.py", "");
    // The module is one series below the target, so only the 19.0 step applies. The version itself
    // also needs a change, which is part of why the exit code stays 1.
    tree.write("m/__manifest__.py",
               "{'name': 'M', 'version': '18.0.1.0.0', 'depends': ['sale'], "
               "'data': ['views/users.xml', 'views/lines.xml']}\n");
    const std::string users =
        "<odoo>\n" +
        view("users_form", "res.users",
             "<form>\n"
             "<label for=\"groups_id\"/>\n"                                                       // 6
             "<field name=\"groups_id\" readonly=\"not groups_id\"/>\n"                           // 7
             "<field name=\"login\" invisible=\"not groups_id\" required=\"bool(groups_id)\"\n"   // 8
             "    column_invisible=\"groups_id\" context=\"{'a': groups_id}\"\n"                  // 9
             "    domain=\"[('id', 'in', groups_id)]\"/>\n"                                       // 10
             "<field name=\"share\" invisible=\"'groups_id' in context\"/>\n"                     // 11
             "</form>\n") +
        view("users_spec", "res.users",
             "<xpath expr=\"//field[@name='login']\" position=\"attributes\">\n"                   // 18
             "<attribute name=\"invisible\">not groups_id</attribute>\n"                          // 19
             "<attribute name=\"readonly\">groups_id</attribute>\n"                               // 20
             "</xpath>\n") +
        view("users_search", "res.users",
             "<search>\n"
             "<filter name=\"g\" context=\"{'group_by': 'groups_id'}\"/>\n"                       // 28
             "</search>\n") +
        "</odoo>\n";
    tree.write("m/views/users.xml", users);
    // The nested list reaches the renamed field through `parent.`, so the fix has to know that the
    // outer record is a sale.order.line.
    const std::string lines =
        "<odoo>\n" +
        view("line_form", "sale.order.line",
             "<form>\n"
             "<label for=\"tax_id\"/>\n"
             "<field name=\"tax_id\" invisible=\"not tax_id\"/>\n"
             "<field name=\"x_ids\"><list><field name=\"a\" column_invisible=\"not parent.tax_id\"/></list></field>\n"
             "</form>\n") +
        "</odoo>\n";
    tree.write("m/views/lines.xml", lines);

    auto run = [&](std::vector<std::string> options) { return upgrade_to_19(tree, std::move(options)); };
    auto fixed = run({"--fix"});
    ASSERT_EQ(fixed.error, "");
    EXPECT_EQ(fixed.exit_code, 1) << fixed.err;  // the version and one use stay
    EXPECT_EQ(fixed.err, "Fixed 15 finding(s) in 2 file(s).\n");

    const std::string after_users = fs::read_file(tree / "m/views/users.xml").value_or("");
    EXPECT_EQ(after_users.find("\"groups_id\""), std::string::npos) << after_users;
    EXPECT_EQ(after_users.find(" groups_id"), std::string::npos) << after_users;
    // Here the name is a string looked up in the context, which may be a key and not the field, so
    // the fix must leave it alone.
    EXPECT_NE(after_users.find("invisible=\"'groups_id' in context\""), std::string::npos) << after_users;
    EXPECT_NE(after_users.find("<filter name=\"g\" context=\"{'group_by': 'group_ids'}\"/>"), std::string::npos);
    EXPECT_NE(after_users.find("<attribute name=\"invisible\">not group_ids</attribute>"), std::string::npos);
    // The whole file is compared, built by the same helper, so any change beyond the four renames
    // fails too.
    EXPECT_EQ(fs::read_file(tree / "m/views/lines.xml"),
              "<odoo>\n" +
                  view("line_form", "sale.order.line",
                       "<form>\n"
                       "<label for=\"tax_ids\"/>\n"
                       "<field name=\"tax_ids\" invisible=\"not tax_ids\"/>\n"
                       "<field name=\"x_ids\"><list><field name=\"a\" column_invisible=\"not parent.tax_ids\"/></list>"
                       "</field>\n"
                       "</form>\n") +
                  "</odoo>\n");

    // Only the string that may name the field is left, on its own line.
    auto again = run({"--show-findings"});
    EXPECT_EQ(again.exit_code, 1);
    // The summary row is matched with its exact column spacing, so a change to the table's layout
    // shows up here.
    EXPECT_NE(again.out.find("  19.0  U1916   upgrade-groups-id                           1  1 by hand\n"),
              std::string::npos)
        << again.out;
    // The report prints paths with the platform's own separator, so the expected path is converted
    // before it is compared.
    const std::string users_path = std::filesystem::path("m/views/users.xml").make_preferred().string();
    EXPECT_NE(again.out.find("    " + users_path + ":11: U1916 `groups_id` is `group_ids` since Odoo 19.0\n"),
              std::string::npos)
        << again.out;
    // Neither the second file nor the general rename rule, U1990, may turn up again: a finding
    // there would mean that the fix left work it could have done.
    EXPECT_EQ(again.out.find("lines.xml"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("U1990"), std::string::npos) << again.out;
}

// Fields that 19.0 renamed, not removed (the unit of sale and purchase
// lines above all): the fix renames them in Python, domains, views and a
// subview's `parent.`.
TEST(UpgradeViewFieldRenames, UnitOfMeasureFieldsAreRenamed) {
    test::TempTree tree;
    tree.write("vesk.toml", "");
    tree.write("m/__init__.py", "from . import models\n");
    tree.write("m/models/__init__.py", "from . import line\n");
    tree.write("m/__manifest__.py",
               "{'name': 'M', 'version': '18.0.1.0.0', 'depends': ['sale', 'purchase'], "
               "'data': ['views/lines.xml']}\n");
    // Each method names a renamed field in a different way: a related path, a depends argument, an
    // attribute of a loop variable, a search domain on another model, and attributes of a record
    // whose model is known only from the browse call. hr.employee is covered although the manifest
    // does not list hr.
    const std::string python =
        "from odoo import api, fields, models\n"
        "\n"
        "\n"
        "class SaleOrderLine(models.Model):\n"
        "    _inherit = 'sale.order.line'\n"
        "\n"
        "    x_unit_name = fields.Char(related='product_uom.name')\n"
        "\n"
        "    @api.depends('product_uom')\n"
        "    def _compute_x(self):\n"
        "        for line in self:\n"
        "            line.x = line.product_uom.factor\n"
        "\n"
        "    def _purchase_lines(self):\n"
        "        return self.env['purchase.order.line'].search([('product_uom', '=', 1)])\n"
        "\n"
        "    def _send(self, wizard):\n"
        "        wizard = self.env['account.move.send.wizard'].browse(wizard)\n"
        "        return wizard.mail_template_id, wizard.mail_body\n"
        "\n"
        "    def _women(self):\n"
        "        return self.env['hr.employee'].search([('gender', '=', 'female')])\n";
    tree.write("m/models/line.py", python);
    tree.write("m/views/lines.xml",
               "<odoo>\n" +
                   view("line_form", "sale.order.line",
                        "<form>\n"
                        "<field name=\"product_uom\" readonly=\"not product_uom\"/>\n"
                        "<field name=\"x_ids\"><list><field name=\"a\" column_invisible=\"not parent.product_uom\"/>"
                        "</list></field>\n"
                        "</form>\n") +
                   "</odoo>\n");

    auto run = [&](std::vector<std::string> options) { return upgrade_to_19(tree, std::move(options)); };
    auto before = run({"--show-findings"});
    // Before the fix nothing may be reported as removed or as work by hand, because these fields
    // have successors that can be put in their place.
    EXPECT_EQ(before.out.find("U1991"), std::string::npos) << before.out;
    EXPECT_EQ(before.out.find("by hand"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("U1990 Field `sale.order.line.product_uom` is `product_uom_id` since Odoo 19.0"),
              std::string::npos)
        << before.out;

    auto fixed = run({"--fix"});
    ASSERT_EQ(fixed.error, "");
    // Seven uses in line.py (four of product_uom, two on the wizard, one of gender) and three in
    // the view make 10.
    EXPECT_EQ(fixed.err, "Fixed 10 finding(s) in 2 file(s).\n");
    std::string expected = python;
    // Only the first pair spells out its type; the list takes its element type from that one, and
    // the other braces convert to it.
    for (auto [from, to] : {std::pair{"product_uom", "product_uom_id"}, {"mail_template_id", "template_id"},
                            {"mail_body", "body"}, {"'gender'", "'sex'"}}) {
        // The search goes on after the inserted text, because product_uom is also the start of
        // product_uom_id. Without the step of strlen(to) the loop would find its own replacement
        // again and not end.
        for (std::size_t at = 0; (at = expected.find(from, at)) != std::string::npos; at += std::strlen(to))
            expected.replace(at, std::strlen(from), to);
    }
    // Comparing the full text also shows that names merely near a renamed field, such as
    // x_unit_name, are left as they were.
    EXPECT_EQ(fs::read_file(tree / "m/models/line.py"), expected);
    EXPECT_EQ(fs::read_file(tree / "m/views/lines.xml"),
              "<odoo>\n" +
                  view("line_form", "sale.order.line",
                       "<form>\n"
                       "<field name=\"product_uom_id\" readonly=\"not product_uom_id\"/>\n"
                       "<field name=\"x_ids\"><list><field name=\"a\" column_invisible=\"not parent.product_uom_id\"/>"
                       "</list></field>\n"
                       "</form>\n") +
                  "</odoo>\n");
    auto again = run({"--show-findings"});
    // The shared prefix covers both U1990 and U1991, so neither a renamed nor a removed field may
    // be reported any more.
    EXPECT_EQ(again.out.find("U199"), std::string::npos) << again.out;
}

// A path through a renamed field is followed in an index of the older
// series by the field's old name: what it leads to is still reported, before
// the fix and after it.
TEST(UpgradeViewFieldRenames, PathsThroughARenamedFieldAreFollowed) {
    // The tree holds its own small 18.0 framework, in which sale.order.line has product_uom under
    // its old name only. The uom.uom model has no class here; just its name is given, as the
    // target of that field.
    test::TempTree tree;
    tree.write("vesk.toml", "");
    tree.write("addons/base/__init__.py", "");
    tree.write("addons/base/__manifest__.py", "{'name': 'Base', 'version': '18.0.1.0.0'}\n");
    tree.write("addons/sale/__init__.py", "from . import models\n");
    tree.write("addons/sale/__manifest__.py", "{'name': 'Sale', 'version': '18.0.1.0.0', 'depends': ['base']}\n");
    tree.write("addons/sale/models/__init__.py", "from . import line\n");
    tree.write("addons/sale/models/line.py",
               "from odoo import fields, models\n\n\n"
               "class SaleOrderLine(models.Model):\n"
               "    _name = 'sale.order.line'\n\n"
               "    product_uom = fields.Many2one('uom.uom')\n");
    tree.write("m/__init__.py", "from . import line\n");
    tree.write("m/__manifest__.py", "{'name': 'M', 'version': '18.0.1.0.0', 'depends': ['sale']}\n");
    tree.write("m/line.py",
               "from odoo import models\n\n\n"
               "class SaleOrderLine(models.Model):\n"
               "    _inherit = 'sale.order.line'\n\n"
               "    def _same_category(self, uom):\n"
               "        return self.product_uom.category_id == uom.category_id\n\n"
               "    def _category(self):\n"
               "        return self.product_uom_id.category_id\n");
    // Adds the small framework to every call. The options are taken by value, so extending them
    // here does not touch the caller's list.
    auto run = [&](std::vector<std::string> options) {
        options.insert(options.end(), {"--addons-path", "addons"});
        return upgrade_to_19(tree, std::move(options));
    };
    const std::string line_path = std::filesystem::path("m/line.py").make_preferred().string();
    const std::string removed = ": U1991 Field `uom.uom.category_id` was removed in Odoo 19.0\n";
    for (const char* when : {"before the fix", "after it"}) {
        SCOPED_TRACE(when);
        auto report = run({"--show-findings"});
        EXPECT_NE(report.out.find("    " + line_path + ":8" + removed), std::string::npos) << report.out;
        EXPECT_NE(report.out.find("    " + line_path + ":11" + removed), std::string::npos) << report.out;
        // The fix comes at the end of the first pass, so that the report above it sees the file as
        // written and the next pass sees it fixed.
        if (std::string_view(when) == "before the fix") {
            auto fixed = run({"--fix"});
            EXPECT_EQ(fixed.err, "Fixed 1 finding(s) in 1 file(s).\n");
        }
    }
    // The dot matters: `product_uom_id.` does not contain `product_uom.`, so this finds the old
    // name alone.
    EXPECT_EQ(fs::read_file(tree / "m/line.py").value_or("").find("product_uom."), std::string::npos);
}

}  // namespace
}  // namespace vesk
