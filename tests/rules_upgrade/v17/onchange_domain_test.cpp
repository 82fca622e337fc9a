// U1716 over files outside a module and inside a small module tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_upgrade/v17/upgrade_harness.hpp"
#include "support/temp_tree.hpp"

namespace vesk::testing {
namespace {

// The neutral message, used when the fields concerned are not known well enough to say what the
// ignored domain means for them.
const std::string GENERAL = "Onchange `domain` results are ignored since Odoo 17.0; set the domain on the field";
// The backticks around `names` are part of the message, so a caller with two fields passes the
// inner ones itself: "user_id`, `partner_id".
std::string dead(std::string names) {
    return "Onchange `domain` results are ignored since Odoo 17.0; `" + names +
           "` already has a domain of its own, so this is dead code";
}
// The counterpart of `dead`: the field has no domain elsewhere, so ignoring the onchange result
// changes what users can choose.
std::string lost(std::string names) {
    return "Onchange `domain` results are ignored since Odoo 17.0: the choices of `" + names +
           "` are no longer restricted; set the domain on the field";
}

// A module `acme` (depending on nothing but `base`) in an addons folder.
class OnchangeModule {
public:
    // Lays out the addons folder and fills `module` by hand to match it. The manifest lists
    // `views/v.xml`, which does not exist until a test calls `view`.
    OnchangeModule() {
        tree.write("addons/base/__manifest__.py", "{'name': 'Base'}\n");
        tree.write("addons/acme/__manifest__.py", "{'name': 'Acme', 'depends': ['base'], 'data': ['views/v.xml']}\n");
        tree.write("addons/acme/models/__init__.py", "");
        settings.addons_paths = {tree / "addons"};
        module.name = "acme";
        module.dir = tree / "addons/acme";
        module.manifest_path = module.dir / "__manifest__.py";
    }
    // Writes the one view file of the module, so a second call replaces the first view instead of
    // adding to it. The blanks around the model name are deliberate input: the rule has to match
    // the name without them.
    void view(std::string_view model, std::string_view field) {
        tree.write("addons/acme/views/v.xml",
                   "<odoo><record id=\"v\" model=\"ir.ui.view\"><field name=\"model\"> " + std::string(model) +
                       " </field><field name=\"arch\" type=\"xml\"><form><field name=\"" + std::string(field) +
                       "\" domain=\"[('x', '=', 1)]\"/></form></field></record></odoo>\n");
    }
    // Runs the `U1716` check directly, without the lint driver. The source also goes to disk, so
    // that a lookup through the addons folder sees the same text as the parsed one. With
    // `in_module` false the rule gets a null module, as for a file outside any module.
    std::vector<std::string> run(std::string_view source, bool in_module = true) {
        std::string path = (module.dir / "models/a.py").string();
        tree.write("addons/acme/models/a.py", source);
        LineTable lines(source);
        Checker checker(path, source, lines);
        auto parsed = py::parse_module(source);
        EXPECT_TRUE(parsed);
        // `EXPECT_TRUE` records a failure but does not stop, so this return keeps the null module
        // from being dereferenced below.
        if (!parsed) return {};
        auto imports = py::collect_imports(parsed.module->body());
        PythonRuleContext ctx{path, source, *parsed.module, imports, settings, in_module ? &module : nullptr};
        // `check` can hold different kinds of function; `get_if` gives null if the rule is not a
        // Python one, and the call below is skipped then.
        auto* fn = std::get_if<PythonCheck>(&rule_by_code("U1716").check);
        EXPECT_TRUE(fn && *fn);
        if (fn && *fn) (*fn)(ctx, checker);
        return render_all(checker.diagnostics);
    }

    // Public, because some tests add files of their own before calling `run`.
    vesk::test::TempTree tree;
    Settings settings;
    Module module;
};

// `partner_id` has no domain and `user_id` has one, which gives the tests both cases. The expected
// 8:17 is the `'domain'` key: eight spaces, `return`, a space and the brace take up 16 columns.
const std::string ONCHANGE =
    "from odoo import api, fields, models\n"
    "class Sale(models.Model):\n"
    "    _name = 'acme.sale'\n"
    "    partner_id = fields.Many2one('res.partner')\n"
    "    user_id = fields.Many2one('res.users', domain=[('share', '=', False)])\n"
    "    @api.onchange('x')\n"
    "    def _onchange_x(self):\n"
    "        return {'domain': {'partner_id': [('a', '=', 1)]}}\n";

// The class shows `partner_id` without a domain, but with no module to search that does not prove
// the restriction is lost, so the neutral message stands.
TEST(U1716, OutsideAModuleTheFieldsStayUndecided) {
    OnchangeModule m;
    EXPECT_EQ(m.run(ONCHANGE, false), (std::vector<std::string>{"8:17 " + GENERAL}));
}

TEST(U1716, FieldDeclaredWithoutDomainLosesItsRestriction) {
    OnchangeModule m;
    EXPECT_EQ(m.run(ONCHANGE), (std::vector<std::string>{"8:17 " + lost("partner_id")}));
}

TEST(U1716, DomainInAViewOfTheModule) {
    OnchangeModule m;
    m.view("acme.sale", "partner_id");
    EXPECT_EQ(m.run(ONCHANGE), (std::vector<std::string>{"8:17 " + dead("partner_id")}));
    // another model's view does not count
    m.view("acme.other", "partner_id");
    // The new view has replaced the one for `acme.sale`, so the verdict falls back to `lost`.
    EXPECT_EQ(m.run(ONCHANGE), (std::vector<std::string>{"8:17 " + lost("partner_id")}));
}

TEST(U1716, MixedFieldsNameOnlyTheOnesWithoutDomain) {
    OnchangeModule m;
    std::string src = ONCHANGE;
    // 13 is the length of `{'partner_id'`, brace and quotes included. The domain dict then names
    // `user_id` first and `partner_id` second.
    src.replace(src.find("{'partner_id'"), 13, "{'user_id': [], 'partner_id'");
    EXPECT_EQ(m.run(src), (std::vector<std::string>{"8:17 " + lost("partner_id")}));
    std::string both = ONCHANGE;
    both.replace(both.find("{'partner_id'"), 13, "{'user_id': [], 'partner_id'");
    m.view("acme.sale", "partner_id");
    // The view now covers `partner_id` and the class covers `user_id`. With no field left
    // unrestricted the message turns to dead code and names both, in the order of the dict.
    EXPECT_EQ(m.run(both), (std::vector<std::string>{"8:17 " + dead("user_id`, `partner_id")}));
}

TEST(U1716, FieldOfTheAddonsIndex) {
    OnchangeModule m;
    m.tree.write("addons/acme/__init__.py", "from . import models\n");
    // Replaces the empty file from the constructor, so that the package imports `base_sale` beside
    // the file under test.
    m.tree.write("addons/acme/models/__init__.py", "from . import base_sale, a\n");
    m.tree.write("addons/acme/models/base_sale.py",
                 "from odoo import fields, models\nclass Sale(models.Model):\n    _name = 'acme.sale'\n"
                 "    carrier_id = fields.Many2one('x', domain=[('a', '=', 1)])\n    other_id = fields.Many2one('y')\n");
    // This class declares neither field and reaches the model through `_inherit`. The answers must
    // therefore come from `base_sale.py`: `carrier_id` has a domain there, `other_id` has none.
    std::string src =
        "from odoo import api, models\nclass Sale(models.Model):\n    _inherit = ['acme.sale']\n"
        "    @api.onchange('x')\n    def _onchange_x(self):\n        return {'domain': {'carrier_id': []}}\n"
        "    @api.onchange('y')\n    def _onchange_y(self):\n        return {'domain': {'other_id': []}}\n";
    auto got = m.run(src);
    EXPECT_EQ(got, (std::vector<std::string>{"6:17 " + dead("carrier_id"), "9:17 " + lost("other_id")}));
}

TEST(U1716, InheritListGivesItsFirstModel) {
    OnchangeModule m;
    // `Q` has no `_name`, so its first inherited model, `mail.thread`, is the one looked up. `P`
    // extends that model in the same file and gives `x_id` a domain; an empty list counts as one.
    // A domain that is found settles the case even without a module.
    std::string src =
        "from odoo import api, fields, models\n"
        "class P(models.Model):\n    _inherit = 'mail.thread'\n    x_id = fields.Many2one('y', domain=[])\n"
        "class Q(models.Model):\n    _inherit = ['mail.thread', 'res.partner']\n"
        "    @api.onchange('a')\n    def _a(self):\n        return {'domain': {'x_id': []}}\n";
    EXPECT_EQ(m.run(src, false), (std::vector<std::string>{"9:17 " + dead("x_id")}));
}

TEST(U1716, ShapesThatCount) {
    OnchangeModule m;
    // Returns count inside `if`, `for`, `except` and a nested function, with either quote style.
    // `_b` has no decorator and `_c` has `@api.onchange` without a call, so neither is reported,
    // while the bare name `@onchange('x')` is accepted.
    std::string src =
        "from odoo import api, models\n"
        "class A(models.Model):\n"
        "    _name = name_var\n"
        "    _inherit = 'res.partner'\n"
        "    @api.onchange('a')\n"
        "    def _a(self):\n"
        "        if self.a:\n"
        "            for x in y:\n"
        "                return {'warning': {}, 'domain': {}}\n"
        "        try:\n"
        "            return {'warning': {'title': 't'}}\n"
        "        except E:\n"
        "            return {'domain': d, 'domain': {}}\n"
        "    def _b(self):\n"
        "        return {'domain': {'a': []}}\n"
        "    @api.onchange\n"
        "    def _c(self):\n"
        "        return {'domain': {'a': []}}\n"
        "    @onchange('x')\n"
        "    def _d(self):\n"
        "        def inner():\n"
        "            return {\"domain\": {1: [], 'zz': []}}\n"
        "        return {}\n";
    EXPECT_EQ(m.run(src, false),
              (std::vector<std::string>{"9:40 " + GENERAL, "13:21 " + GENERAL, "22:21 " + GENERAL}));
}

}  // namespace
}  // namespace vesk::testing
