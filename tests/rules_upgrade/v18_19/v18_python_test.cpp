// The 18.0 rules over Python files.
#include "rules_upgrade/v18_19/upgrade_harness.hpp"

namespace vesk::testing {
namespace {

const std::string HEAD = "from odoo import fields, models\n\n\nclass Thing(models.Model):\n    _name = \"x.thing\"\n";

// The finding sits on the keyword, not on the call or the field name. The class need not be a
// model: `Plain` has no base and is still reported. When `aggregator` is passed as well, a rename
// would give the call the same keyword twice, which Python rejects as a syntax error, so that case
// expects a finding without a title or fixed text.
TEST(UpgradeV18Python, GroupOperator) {
    const std::string message = "`group_operator` is `aggregator` since Odoo 18.0";
    // `    amount = fields.Float(` is 26 characters long, so the keyword starts at column 27; in
    // `Plain`, the `string='A', ` argument moves it to column 36. The fix replaces the keyword
    // name alone, and the value keeps its own quotes, as `"sum"` and `'max'` show.
    check_cases(Language::Python, "U1807",
                {
                    {"renamed",
                     HEAD + "    amount = fields.Float(group_operator=\"sum\")\n",
                     {{6, 27, message, "Rename to `aggregator`", true,
                       HEAD + "    amount = fields.Float(aggregator=\"sum\")\n"}}},
                    {"both keywords: no fix", HEAD + "    amount = fields.Float(group_operator=\"sum\", aggregator=\"avg\")\n",
                     {{6, 27, message}}},
                    {"any class",
                     "class Plain:\n    a = fields.Integer(string='A', group_operator='max')\n",
                     {{2, 36, message, "Rename to `aggregator`", true,
                       "class Plain:\n    a = fields.Integer(string='A', aggregator='max')\n"}}},
                    {"odoo.fields and annotated assignments are not read",
                     HEAD + "    a = odoo.fields.Float(group_operator='sum')\n    b: int = fields.Float(group_operator='sum')\n",
                     {}},
                    {"method bodies are not read",
                     HEAD + "    def f(self):\n        a = fields.Float(group_operator='sum')\n",
                     {}},
                });
}

// The rule matches the method name on a receiver, whatever that receiver is, and puts `env.user.`
// between the two. A bare `user_has_groups('x')` has no receiver to reach `env` through and is not
// reported.
TEST(UpgradeV18Python, UserHasGroups) {
    const std::string message = "`user_has_groups()` was removed in Odoo 18.0; use `env.user.has_groups()`";
    const std::string title = "Use `env.user.has_groups()`";
    check_cases(Language::Python, "U1808",
                {
                    {"self and another receiver",
                     "def f(self, records):\n    if self.user_has_groups('base.group_user'):\n"
                     "        return records.user_has_groups('a,b')\n",
                     {{2, 8, message, title, true,
                       "def f(self, records):\n    if self.env.user.has_groups('base.group_user'):\n"
                       "        return records.user_has_groups('a,b')\n"},
                      {3, 16, message, title, true,
                       "def f(self, records):\n    if self.user_has_groups('base.group_user'):\n"
                       "        return records.env.user.has_groups('a,b')\n"}}},
                    {"bare name", "user_has_groups('x')\n", {}},
                });
}

// 18.0 never calls a model's `user_has_groups`: an override is reported by
// hand and its body left as it is, while a call elsewhere is still fixed.
TEST(UpgradeV18Python, UserHasGroupsOverride) {
    const std::string model =
        "from odoo import models\n\n\nclass Users(models.Model):\n    _inherit = 'res.users'\n\n"
        "    def user_has_groups(self, groups):\n        if self.env.su:\n            return True\n"
        "        return super().user_has_groups(groups)\n\n"
        "    def check(self):\n        return self.user_has_groups('base.group_system')\n";
    std::string fixed = model;
    // `rfind` picks the last occurrence, the call in `check`, and 15 is the length of
    // `user_has_groups`. A method added below `check` that uses the name would move this edit to
    // the wrong place.
    fixed.replace(fixed.rfind("user_has_groups"), 15, "env.user.has_groups");
    // The override is reported at its name, column 9 after `    def `, and has no fix. In the
    // second case `Helper` has no model base, so its definition is not reported, and the call in
    // its body is treated like one anywhere else: `self.x` is kept as the receiver and gets
    // `.env.user.has_groups`.
    check_cases(Language::Python, "U1808",
                {
                    {"override and a plain call",
                     model,
                     {{7, 9, "`user_has_groups` is not called since Odoo 18.0; override `has_groups` on `res.users`"},
                      {13, 16, "`user_has_groups()` was removed in Odoo 18.0; use `env.user.has_groups()`",
                       "Use `env.user.has_groups()`", true, fixed}}},
                    {"a method of another class is no override",
                     "class Helper:\n    def user_has_groups(self, groups):\n        return self.x.user_has_groups(groups)\n",
                     {{3, 16, "`user_has_groups()` was removed in Odoo 18.0; use `env.user.has_groups()`",
                       "Use `env.user.has_groups()`", true,
                       "class Helper:\n    def user_has_groups(self, groups):\n"
                       "        return self.x.env.user.has_groups(groups)\n"}}},
                });
}

// The rule looks for `tree` as a whole word in places that name a view type: values under
// `view_mode`, `view_type` and `views`, and the name `tree_view_ref` itself. `subtree` does not
// count. A literal joined from adjacent strings, a variable and an f-string are left alone.
TEST(UpgradeV18Python, PythonTreeView) {
    const std::string message = "The `tree` view type is `list` since Odoo 18.0";
    // For a value the finding points at the opening quote of the string: `a = {'view_mode': ` is
    // 18 characters, so column 19. For `tree_view_ref` it points at the key or keyword, since that
    // is the part to rename; the view id it refers to is unchanged. A plain `type` key is reported
    // in the `create` and `write` calls on `ir.ui.view`, where `sudo()` in between and a list of
    // dicts make no difference, but not on `x.y`, where `type` may mean something else.
    check_cases(Language::Python, "U1809",
                {
                    {"view_mode value",
                     "a = {'view_mode': 'kanban,tree'}\n",
                     {{1, 19, message, "Refer to `list`", true, "a = {'view_mode': 'kanban,list'}\n"}}},
                    {"views pairs",
                     "a = {\"views\": [(False, \"tree\"), (False, \"form\")]}\n",
                     {{1, 24, message, "Refer to `list`", true, "a = {\"views\": [(False, \"list\"), (False, \"form\")]}\n"}}},
                    {"views pair written as a list",
                     "a = {'views': [[False, 'tree']]}\n",
                     {{1, 24, message, "Refer to `list`", true, "a = {'views': [[False, 'list']]}\n"}}},
                    {"dict key tree_view_ref",
                     "ctx = {'tree_view_ref': 'mod.view'}\n",
                     {{1, 8, message, "Refer to `list`", true, "ctx = {'list_view_ref': 'mod.view'}\n"}}},
                    {"keyword tree_view_ref",
                     "r = self.with_context(tree_view_ref='mod.view')\n",
                     {{1, 23, message, "Refer to `list`", true, "r = self.with_context(list_view_ref='mod.view')\n"}}},
                    {"keyword view_type",
                     "r = f(view_type=\"tree\")\n",
                     {{1, 17, message, "Refer to `list`", true, "r = f(view_type=\"list\")\n"}}},
                    {"implicit concatenation and variables", "a = {'view_mode': 'tree,' 'form', 'view_type': mode}\n", {}},
                    {"f-string", "a = {'view_mode': f'tree,{x}'}\n", {}},
                    {"no word", "a = {'view_mode': 'subtree'}\n", {}},
                    // `ir.ui.view.type` has no `tree` in 18.0
                    {"type of a view created or written",
                     "def f(self):\n    self.env['ir.ui.view'].create({'type': 'tree', 'arch': a})\n"
                     "    self.env['ir.ui.view'].sudo().write([{'type': \"tree\"}])\n",
                     {{2, 44, message, "Refer to `list`", true,
                       "def f(self):\n    self.env['ir.ui.view'].create({'type': 'list', 'arch': a})\n"
                       "    self.env['ir.ui.view'].sudo().write([{'type': \"tree\"}])\n"},
                      {3, 51, message, "Refer to `list`", true,
                       "def f(self):\n    self.env['ir.ui.view'].create({'type': 'tree', 'arch': a})\n"
                       "    self.env['ir.ui.view'].sudo().write([{'type': \"list\"}])\n"}}},
                    {"action view mode created",
                     "def f(self):\n    self.env['ir.actions.act_window.view'].create({'view_mode': 'tree'})\n",
                     {{2, 65, message, "Refer to `list`", true,
                       "def f(self):\n    self.env['ir.actions.act_window.view'].create({'view_mode': 'list'})\n"}}},
                    {"type on another model", "def f(self):\n    self.env['x.y'].create({'type': 'tree'})\n", {}},
                });
}

// Actions and contexts are as often filled key by key as written whole.
TEST(UpgradeV18Python, PythonTreeViewInSubscriptAssignments) {
    // Same text as for dict displays and keywords, because both forms are reported by the one rule
    // U1809.
    const std::string message = "The `tree` view type is `list` since Odoo 18.0";
    const std::string title = "Refer to `list`";
    // The subscript key decides whether the assigned value is read, so `action[key]`, the
    // attribute `action.view_mode` and the plain name `mode` stay silent. A `views` entry must
    // have exactly two items; `[False, 'tree', 1]` is passed over. In the chained assignment both
    // targets match but share one string at column 35, and a second finding there would edit the
    // same text twice.
    check_cases(Language::Python, "U1809",
                {
                    {"views as lists",
                     "action[\"views\"] = [[False, \"tree\"], [False, \"form\"]]\n",
                     {{1, 28, message, title, true, "action[\"views\"] = [[False, \"list\"], [False, \"form\"]]\n"}}},
                    {"views as tuples in a tuple",
                     "action['views'] = ((view.id, 'tree'),)\n",
                     {{1, 30, message, title, true, "action['views'] = ((view.id, 'list'),)\n"}}},
                    {"view_mode",
                     "action['view_mode'] = 'tree,form'\n",
                     {{1, 23, message, title, true, "action['view_mode'] = 'list,form'\n"}}},
                    {"view_type",
                     "res[\"view_type\"] = \"tree\"\n",
                     {{1, 20, message, title, true, "res[\"view_type\"] = \"list\"\n"}}},
                    {"tree_view_ref as the key",
                     "ctx['tree_view_ref'] = 'mod.view'\n",
                     {{1, 5, message, title, true, "ctx['list_view_ref'] = 'mod.view'\n"}}},
                    {"annotated, in a method",
                     "def f(self, action):\n    action['view_mode']: str = 'kanban,tree'\n",
                     {{2, 32, message, title, true, "def f(self, action):\n    action['view_mode']: str = 'kanban,list'\n"}}},
                    {"one value given to two keys is fixed once",
                     "a['view_mode'] = b['view_mode'] = 'tree'\n",
                     {{1, 35, message, title, true, "a['view_mode'] = b['view_mode'] = 'list'\n"}}},
                    {"other keys, other targets, pairs of other lengths",
                     "action['name'] = 'tree'\naction.view_mode = 'tree'\nmode = 'tree'\n"
                     "action['views'] = [[False, 'tree', 1]]\naction['views'] = views\naction[key] = 'tree'\n",
                     {}},
                });
}

// The finding names the replacement but expects no fix. Whether a class is a model is judged by
// its bases, so an `AbstractModel` nested in a function counts while `Plain` does not. The method
// must stand directly in the class body; one under an `if` is not seen.
TEST(UpgradeV18Python, NameSearchOverride) {
    const std::string message = "`_name_search` is no longer called since Odoo 18.0; override `_search_display_name`";
    check_cases(Language::Python, "U1810",
                {
                    {"model method", HEAD + "\n    def _name_search(self, name, domain=None):\n        pass\n",
                     {{7, 9, message}}},
                    {"async and nested model class",
                     "from odoo import models\n\n\ndef make():\n    class Inner(models.AbstractModel):\n"
                     "        async def _name_search(self):\n            pass\n",
                     {{6, 19, message}}},
                    {"not a model class", "class Plain:\n    def _name_search(self):\n        pass\n", {}},
                    {"under an if of the class body",
                     HEAD + "    if True:\n        def _name_search(self):\n            pass\n",
                     {}},
                });
}

// Ends with a blank so that names can be appended directly. It is 52 characters long, which is
// where column 53 for the first imported name in the cases below comes from.
const std::string ROUTING = "from odoo.addons.http_routing.models.ir_http import ";

// One fix has to edit the import and the uses together, since changing either alone would leave an
// undefined name or a leftover import. It is therefore attached to the last helper of the import,
// and the helpers before it are reported without one. If one helper cannot be replaced, none of
// them gets a fix.
TEST(UpgradeV18Python, HttpRoutingHelpers) {
    auto message = [](std::string_view name) {
        // The `std::string` copies are needed because a `std::string_view` cannot be joined to a
        // string with `+`. The name passed in is the imported one, not its alias: `slug as s` is
        // still reported as `slug`.
        return "`" + std::string(name) + "` was removed from `http_routing` in Odoo 18.0; use `env[\"ir.http\"]._" +
               std::string(name) + "`";
    };
    const std::string title = "Use the `ir.http` class methods";
    const std::string model_use =
        "from odoo import models\n" + ROUTING + "slug, unslug\n\n\nclass Page(models.Model):\n    _name = 'x.page'\n\n"
        "    def url(self):\n        return slug(self) + unslug('a-1')[0]\n";
    // The replacement needs an environment in reach: `self.env` in methods of models and test
    // cases, `request.env` where `request` is imported. A module-level function with neither gets
    // no fix. Inside an f-string, `ir.http` must be quoted with a character that no enclosing
    // string uses, as Python before 3.12 does not allow the quote to be reused. A neighbouring
    // `f"x"` does not enclose the call, so double quotes remain free there; nesting in both kinds
    // leaves none. Any other binding of the name, be it an assignment, parameter, lambda parameter
    // or nested function, also rules the fix out.
    check_cases(
        Language::Python, "U1811",
        {
            {"two helpers used in model methods",
             model_use,
             {{2, 53, message("slug")},
              {2, 59, message("unslug"), title, true,
               "from odoo import models\n\n\nclass Page(models.Model):\n    _name = 'x.page'\n\n"
               "    def url(self):\n        return self.env[\"ir.http\"]._slug(self) + "
               "self.env[\"ir.http\"]._unslug('a-1')[0]\n"}}},
            {"a kept name rewrites the import",
             ROUTING + "slug, IrHttp\n\n\ndef f(request):\n    pass\n",
             {{1, 53, message("slug"), title, true, ROUTING + "IrHttp\n\n\ndef f(request):\n    pass\n"}}},
            {"alias in a controller that imports request",
             "from odoo.http import request\n" + ROUTING + "slug as s\n\n\ndef page(record):\n    return f\"{s(record)}\"\n",
             {{2, 53, message("slug"), title, true,
               "from odoo.http import request\n\n\ndef page(record):\n    return f\"{request.env['ir.http']._slug(record)}\"\n"}}},
            {"nested in f-strings of both quotes: no fix",
             "from odoo.http import request\n" + ROUTING + "slug\n\n\ndef page(forum, tag):\n"
             "    return f\"/forum/{slug(forum)}{f'/tag/{slug(tag)}/questions' if tag else ''}\"\n",
             {{2, 53, message("slug")}}},
            {"the quote no enclosing piece uses",
             "from odoo.http import request\n" + ROUTING + "slug\n\n\ndef page(a, b):\n"
             "    return f\"\"\"{f'{slug(a)}'}\"\"\" + f\"x\" f'{slug(b)}'\n",
             {{2, 53, message("slug"), title, true,
               "from odoo.http import request\n\n\ndef page(a, b):\n"
               "    return f\"\"\"{f'{request.env[\"ir.http\"]._slug(a)}'}\"\"\" + "
               "f\"x\" f'{request.env[\"ir.http\"]._slug(b)}'\n"}}},
            {"module-level function without request: no fix",
             ROUTING + "slug\n\n\ndef page(record):\n    return slug(record)\n",
             {{1, 53, message("slug")}}},
            {"assigned name: no fix", ROUTING + "slug\nslug = None\n", {{1, 53, message("slug")}}},
            {"a parameter shadows the helper: no fix",
             model_use + "\n    def other(self, slug):\n        return slug\n", {{2, 53, message("slug")}, {2, 59, message("unslug")}}},
            {"a lambda parameter shadows the helper: no fix",
             model_use + "\n    def other(self):\n        return map(lambda slug: slug, [])\n",
             {{2, 53, message("slug")}, {2, 59, message("unslug")}}},
            {"a nested definition of the name: no fix",
             model_use + "\n    def other(self):\n        def unslug(x):\n            return x\n        return unslug(1)\n",
             {{2, 53, message("slug")}, {2, 59, message("unslug")}}},
            {"import inside a function: no fix",
             "def f(self):\n    " + ROUTING + "slug\n    return slug(self)\n",
             {{2, 57, message("slug")}}},
            {"test case method",
             "from odoo.tests import HttpCase\n" + ROUTING + "slug\n\n\nclass T(HttpCase):\n    def test(self):\n"
             "        slug(self.page)\n",
             {{2, 53, message("slug"), title, true,
               "from odoo.tests import HttpCase\n\n\nclass T(HttpCase):\n    def test(self):\n"
               "        self.env[\"ir.http\"]._slug(self.page)\n"}}},
            {"compatibility import", "try:\n    " + ROUTING + "slug\nexcept ImportError:\n    slug = None\n", {}},
            {"comment after the import: no fix", ROUTING + "slug  # old\n", {{1, 53, message("slug")}}},
            {"no helper imported", ROUTING + "IrHttp\n", {}},
        });
}

}  // namespace
}  // namespace vesk::testing
