// The 19.0 rules over Python files.
#include "rules_upgrade/v18_19/upgrade_harness.hpp"

#include "rules/upgrade/v19/v19_rules.hpp"

namespace vesk::testing {
namespace v19_python_test {
namespace {

const std::string HEAD = "from odoo import api, fields, models\n\n\nclass Thing(models.Model):\n    _name = \"x.thing\"\n";

// A list of constraint tuples becomes one class attribute per tuple, named with an underscore put
// before the constraint's name. Adjacent literals are joined first, so `'code' '_uniq'` gives
// `_code_uniq`, while `'_x'` gains a second underscore and becomes `__x`. The other two items are
// copied as written, so names, calls and line breaks inside them survive.
TEST(UpgradeV19Python, SqlConstraints) {
    const std::string message = "`_sql_constraints` is ignored since Odoo 19.0; use `models.Constraint` attributes";
    const std::string title = "Use `models.Constraint` attributes";
    // A finding keeps its message but loses its rewrite when the new attributes could not be
    // written correctly: `name` would become `_name` and overwrite the model's own, `check` would
    // clash with the method `_check`, and `b-c` or `1a` give no valid identifier here. One bad
    // entry blocks the whole list. A file that doesn't bind `models` gets no rewrite either, since
    // `models.Constraint` would not resolve. Added lines end in a plain line feed even in a CRLF
    // file, and take the class body's indent even when the first follows `x = 1;`.
    check_cases(
        Language::Python, "U1902",
        {
            {"three entries",
             HEAD + "    _sql_constraints = [\n        ('name_uniq', 'unique(name)', 'Unique!'),\n"
                    "        ('code' '_uniq', 'unique(code)', _(\"Code\")),\n        ('_x', CHECK, 'a' + b),\n    ]\n",
             {{6, 5, message, title, true,
               HEAD + "    _name_uniq = models.Constraint('unique(name)', 'Unique!')\n"
                      "    _code_uniq = models.Constraint('unique(code)', _(\"Code\"))\n"
                      "    __x = models.Constraint(CHECK, 'a' + b)\n"}}},
            {"multi-line message kept as written",
             HEAD + "    _sql_constraints = [('a', 'check(x)', _(\n        'long'))]  # note\n",
             {{6, 5, message, title, true,
               HEAD + "    _a = models.Constraint('check(x)', _(\n        'long'))  # note\n"}}},
            {"crlf file uses a line feed between the lines",
             "from odoo import models\r\nclass T(models.Model):\r\n    _sql_constraints = [('a', 'x', 'm'), ('b', 'y', 'n')]\r\n",
             {{3, 5, message, title, true,
               "from odoo import models\r\nclass T(models.Model):\r\n    _a = models.Constraint('x', 'm')\n"
               "    _b = models.Constraint('y', 'n')\r\n"}}},
            {"empty list", HEAD + "    _sql_constraints = []\n", {{6, 5, message}}},
            {"a constraint named like a model attribute", HEAD + "    _sql_constraints = [('name', 'unique(name)', 'm')]\n",
             {{6, 5, message}}},
            {"a constraint named like a method of the class",
             HEAD + "    _sql_constraints = [('check', 'x', 'm')]\n\n    def _check(self):\n        pass\n", {{6, 5, message}}},
            {"two constraints of one name", HEAD + "    _sql_constraints = [('a', 'x', 'm'), ('a', 'y', 'n')]\n",
             {{6, 5, message}}},
            {"code before it on its line stays once",
             HEAD + "    x = 1; _sql_constraints = [('a', 'x', 'm'), ('b', 'y', 'n')]\n",
             {{6, 12, message, title, true,
               HEAD + "    x = 1; _a = models.Constraint('x', 'm')\n    _b = models.Constraint('y', 'n')\n"}}},
            {"name with a hyphen", HEAD + "    _sql_constraints = [('a', 'x', 'm'), ('b-c', 'y', 'n')]\n", {{6, 5, message}}},
            {"name starting with a digit", HEAD + "    _sql_constraints = [('1a', 'x', 'm')]\n", {{6, 5, message}}},
            {"entry as a list", HEAD + "    _sql_constraints = [['a', 'x', 'm']]\n", {{6, 5, message}}},
            {"four items", HEAD + "    _sql_constraints = [('a', 'x', 'm', 1)]\n", {{6, 5, message}}},
            {"value not a display", HEAD + "    _sql_constraints = BASE + [('a', 'x', 'm')]\n", {{6, 5, message}}},
            {"file without models.",
             "from odoo.models import Model\n\n\nclass T(Model):\n    _sql_constraints = [('a', 'x', 'm')]\n",
             {{5, 5, message}}},
            {"two targets: reported without a fix", HEAD + "    _sql_constraints = OTHER = [('a', 'x', 'm')]\n",
             {{6, 5, message}}},
            {"two assignments, nested class of a function",
             "from odoo import models\n\n\ndef f():\n    class T(models.Model):\n        _sql_constraints = [('a', 'x', 'm')]\n"
             "        _sql_constraints = [('b', 'y', 'n')]\n",
             {{6, 9, message, title, true,
               "from odoo import models\n\n\ndef f():\n    class T(models.Model):\n        _a = models.Constraint('x', 'm')\n"
               "        _sql_constraints = [('b', 'y', 'n')]\n"},
              {7, 9, message, title, true,
               "from odoo import models\n\n\ndef f():\n    class T(models.Model):\n        _sql_constraints = [('a', 'x', 'm')]\n"
               "        _b = models.Constraint('y', 'n')\n"}}},
            {"not looked at: under if, annotated, augmented",
             HEAD + "    if True:\n        _sql_constraints = []\n    _sql_constraints: list = []\n    _sql_constraints += []\n",
             {}},
        });
}

// Reads of the old shortcuts are rewritten, while assignment, augmented assignment and `del`
// targets are reported without a rewrite. The position is that of the attribute name: in
// `request.context` it is column 9, after the eight characters of `request.`.
TEST(UpgradeV19Python, EnvShortcuts) {
    // Builds the expected message from the old and the new attribute path, both without their
    // leading dot, which the text adds.
    auto message = [](std::string_view a, std::string_view b) {
        return "`." + std::string(a) + "` is deprecated since Odoo 19.0; use `." + std::string(b) + "`";
    };
    // The underscored `_uid` and `_context` count on the receivers used here, `x` and `self`, but
    // the plain `cr`, `uid` and `context` need the bare name `request` before them: `req.cr` and
    // `self.request.uid` stay silent, and so does `self._cr`. The rewritten texts change one line
    // each, because a finding's expected text leaves the other findings as they were.
    check_cases(Language::Python, "U1901",
                {
                    {"assignment targets",
                     "request.context = {}\nself._context = c\nrequest.uid += 1\ndel x._uid\n",
                     {{1, 9, message("context", "env.context")},
                      {2, 6, message("_context", "env.context")},
                      {3, 9, message("uid", "env.uid")},
                      {4, 7, message("_uid", "env.uid")}}},
                    {"_uid, _context and request attributes",
                     "a = x._uid\nself._context = {}\nc = request.cr\nd = self._cr\ne = req.cr\nf = self.request.uid\n",
                     {{1, 7, message("_uid", "env.uid"), "Use `.env.uid`", true,
                       "a = x.env.uid\nself._context = {}\nc = request.cr\nd = self._cr\ne = req.cr\nf = self.request.uid\n"},
                      // an assignment target gets no fix: `self.env.context = ...` is no better
                      {2, 6, message("_context", "env.context")},
                      {3, 13, message("cr", "env.cr"), "Use `.env.cr`", true,
                       "a = x._uid\nself._context = {}\nc = request.env.cr\nd = self._cr\ne = req.cr\nf = self.request.uid\n"}}},
                });
}

// The finding points at the `type` keyword, not at its value, so the decorator case expects column
// 23. A plain call to `route` counts as much as the decorator does.
TEST(UpgradeV19Python, RouteJson) {
    const std::string message = "Route type `json` is `jsonrpc` since Odoo 19.0";
    // The new literal keeps the quote character but drops a prefix: `u"json"` becomes `"jsonrpc"`
    // and `'json'` becomes `'jsonrpc'`. A value that isn't a literal, such as `type=kind`, can't
    // be read from the source and gives nothing.
    check_cases(Language::Python, "U1906",
                {
                    {"decorator",
                     "class C:\n    @http.route('/a', type='json', auth='user')\n    def a(self):\n        pass\n",
                     {{2, 23, message, "Use `jsonrpc`", true,
                       "class C:\n    @http.route('/a', type='jsonrpc', auth='user')\n    def a(self):\n        pass\n"}}},
                    {"prefixed literal and bare route",
                     "route('/b', type=u\"json\")\n",
                     {{1, 13, message, "Use `jsonrpc`", true, "route('/b', type=\"jsonrpc\")\n"}}},
                    {"other values", "route('/c', type='http')\nroute('/d', type=kind)\n", {}},
                });
}

// Both an attribute access and a string literal equal to the field's name count. The attribute is
// reported where its whole expression starts, so `user.groups_id` is at column 5, that of `user`.
// The flag is false here, unlike in this file's other rewrites, since neither an attribute nor a
// string shows which model it belongs to.
TEST(UpgradeV19Python, PythonGroupsId) {
    const std::string message = "`groups_id` is `group_ids` since Odoo 19.0";
    // Code that first tests for `group_ids`, through `_fields` or `hasattr`, already handles both
    // names, and renaming its fallback branch would break it on the older side. Literals in
    // several parts and f-strings are not matched, even where their text comes to `groups_id`.
    check_cases(Language::Python, "U1907",
                {
                    {"attribute and literal",
                     "a = user.groups_id\nb = {'groups_id': 1}\n",
                     {{1, 5, message, "Use `group_ids`", false, "a = user.group_ids\nb = {'groups_id': 1}\n"},
                      {2, 6, message, "Use `group_ids`", false, "a = user.groups_id\nb = {'group_ids': 1}\n"}}},
                    {"guarded by field checks and hasattr",
                     "if 'group_ids' in self._fields:\n    a = user.groups_id\n"
                     "b = u.group_ids if hasattr(u, 'group_ids') else u.groups_id\n",
                     {}},
                    {"concatenated literal and f-string", "a = 'groups' '_id'\nb = f'groups_id'\n", {}},
                });
}

// The keyword is renamed in place and its value stays. Where `bypass_search_access` is already
// passed, renaming would repeat a keyword argument, which Python rejects as a syntax error, so
// that case expects the message alone.
TEST(UpgradeV19Python, AutoJoin) {
    const std::string message = "`auto_join` is `bypass_search_access` since Odoo 19.0";
    // The field has to be assigned directly in the class body: the same call inside a method or
    // under an `if` gives no finding.
    check_cases(Language::Python, "U1909",
                {
                    {"fixed",
                     HEAD + "    partner_id = fields.Many2one('res.partner', auto_join=True)\n",
                     {{6, 49, message, "Rename to `bypass_search_access`", true,
                       HEAD + "    partner_id = fields.Many2one('res.partner', bypass_search_access=True)\n"}}},
                    {"both keywords", HEAD + "    p = fields.Many2one('res.partner', auto_join=True, bypass_search_access=True)\n",
                     {{6, 40, message}}},
                    {"method body and if", HEAD + "    def f(self):\n        p = fields.Many2one(auto_join=True)\n"
                                           "    if X:\n        q = fields.Many2one(auto_join=True)\n",
                     {}},
                });
}

// Definitions and calls are separate findings with separate messages. A definition is reported at
// its name and gets no rewrite, because its body may use the parameter, as the `args=args` here
// does. In the call, the keyword changes and the value stays, giving `domain=args`, which still
// refers to the parameter that was not renamed.
TEST(UpgradeV19Python, NameSearchArgs) {
    // A collector `*args` is reported like a named parameter. A call loses its rewrite when the
    // domain is already given, either by keyword or as the second positional argument, since
    // renaming `args` would then pass `domain` twice. A domain passed by position without `args=`
    // needs no change.
    check_cases(Language::Python, "U1910",
                {
                    {"definition and call",
                     HEAD + "\n    def name_search(self, name='', args=None, operator='ilike', limit=100):\n"
                            "        return super().name_search(name, args=args)\n",
                     {{7, 9, "The `args` parameter of `name_search` is `domain` since Odoo 19.0"},
                      {8, 42, "`name_search(args=)` is `domain=` since Odoo 19.0", "Rename to `domain`", true,
                       HEAD + "\n    def name_search(self, name='', args=None, operator='ilike', limit=100):\n"
                              "        return super().name_search(name, domain=args)\n"}}},
                    {"keyword-only and collector parameters",
                     "def name_search(*args):\n    pass\n",
                     {{1, 5, "The `args` parameter of `name_search` is `domain` since Odoo 19.0"}}},
                    {"positional domain", "r = m.name_search('a', [])\n", {}},
                    {"domain given too: no fix",
                     "r = m.name_search('a', args=x, domain=y)\ns = m.name_search('a', [], args=x)\n",
                     {{1, 24, "`name_search(args=)` is `domain=` since Odoo 19.0"},
                      {2, 28, "`name_search(args=)` is `domain=` since Odoo 19.0"}}},
                });
}

// The receiver is kept and the call after it replaced, so `self.clear_caches()` becomes
// `self.env.registry.clear_cache()`. A call with an argument or without a receiver is left alone:
// the first has something the new call would drop, the second has no object to take `env` from.
TEST(UpgradeV19Python, ClearCaches) {
    check_cases(Language::Python, "U1911",
                {
                    {"no arguments",
                     "self.clear_caches()\nself.clear_caches(1)\nclear_caches()\n",
                     {{1, 1, "`clear_caches()` was removed in Odoo 19.0", "Use `env.registry.clear_cache()`", true,
                       "self.env.registry.clear_cache()\nself.clear_caches(1)\nclear_caches()\n"}}},
                });
}

// The two path helpers match with or without a module before them, and the message names the
// function alone. `registry` needs the `odoo.` prefix, because a bare `registry(db)` may be any
// local function, and the capitalised `odoo.Registry` is a different name. None of these findings
// offers a rewrite.
TEST(UpgradeV19Python, RemovedHelpers) {
    check_cases(Language::Python, "U1912",
                {
                    {"helpers",
                     "a = get_module_resource('m', 'x')\nb = modules.get_resource_path('m')\nc = odoo.registry(db)\n"
                     "d = registry(db)\ne = odoo.Registry(db)\n",
                     {{1, 5, "`get_module_resource()` was removed in Odoo 19.0"},
                      {2, 5, "`get_resource_path()` was removed in Odoo 19.0"},
                      {3, 5, "`registry()` was removed in Odoo 19.0"}}},
                });
}

// `get` is far too common a method name to match by itself, so the receiver must lead back to an
// `env['ir.sequence']` lookup, on `env` or `self.env`, with `sudo()` allowed in between. That is
// why `seq.get('x')` is silent. The two methods map to different ones: `get` to `next_by_code` and
// `get_id` to `next_by_id`.
TEST(UpgradeV19Python, SequenceGet) {
    check_cases(Language::Python, "U1913",
                {
                    {"environment lookups",
                     "a = self.env['ir.sequence'].sudo().get('x')\nb = self.env['ir.sequence'].next_by_code('x')\n"
                     "c = seq.get('x')\nd = env['ir.sequence'].get_id(3)\n",
                     {{1, 5, "`ir.sequence.get()` was removed in Odoo 19.0; use `next_by_code()`", "Use `next_by_code()`", true,
                       "a = self.env['ir.sequence'].sudo().next_by_code('x')\nb = self.env['ir.sequence'].next_by_code('x')\n"
                       "c = seq.get('x')\nd = env['ir.sequence'].get_id(3)\n"},
                      {4, 5, "`ir.sequence.get_id()` was removed in Odoo 19.0; use `next_by_id()`", "Use `next_by_id()`", true,
                       "a = self.env['ir.sequence'].sudo().get('x')\nb = self.env['ir.sequence'].next_by_code('x')\n"
                       "c = seq.get('x')\nd = env['ir.sequence'].next_by_id(3)\n"}}},
                });
}

TEST(UpgradeV19Python, DomainOperators) {
    // Fills the old operator and its replacement into the expected message; the old one keeps the
    // case it has in the source.
    auto message = [](std::string_view a, std::string_view b) {
        return "Domain operator `" + std::string(a) + "` is deprecated since Odoo 19.0; use `" + std::string(b) + "`";
    };
    // Holds three deprecated operators and a valid one, `=`, which must not be reported. The
    // single term with double quotes shows that a rewrite keeps the quote style: `"<>"` becomes
    // `"!="`.
    const std::string source = "d = [('a', 'ILIKE', x), ('b', \"<>\", 1), ('c', '==', 2), ('d', '=', 3)]\n";
    // An upper-case operator is matched by its lower-case form, so `NOT IN` becomes `not in`,
    // while `BETWEEN` has no such counterpart among the operators and is ignored. Terms inside a
    // nested list are found once. The terms must stand in a list and start with a literal field
    // name; a tuple of terms, or a variable such as `f` in first place, could be ordinary data.
    check_cases(Language::Python, "U1914",
                {
                    {"four terms",
                     source,
                     {{1, 12, message("ILIKE", "ilike"), "Use `ilike`", true,
                       "d = [('a', 'ilike', x), ('b', \"<>\", 1), ('c', '==', 2), ('d', '=', 3)]\n"},
                      {1, 31, message("<>", "!="), "Use `!=`", true,
                       "d = [('a', 'ILIKE', x), ('b', \"!=\", 1), ('c', '==', 2), ('d', '=', 3)]\n"},
                      {1, 47, message("==", "="), "Use `=`", true,
                       "d = [('a', 'ILIKE', x), ('b', \"<>\", 1), ('c', '=', 2), ('d', '=', 3)]\n"}}},
                    {"nested list and capitals",
                     "d = ['|', [('a', 'NOT IN', [])], ('b', 'BETWEEN', 1)]\n",
                     {{1, 18, message("NOT IN", "not in"), "Use `not in`", true,
                       "d = ['|', [('a', 'not in', [])], ('b', 'BETWEEN', 1)]\n"}}},
                    {"tuple of terms and non-literal fields", "d = (('a', 'ILIKE', 1),)\ne = [(f, 'ILIKE', 1)]\n", {}},
                });
}

// The call counts when made on an `env['ir.cron']` lookup; the bare function call is ignored. The
// message is expected without a rewrite, since the replacement also commits, which changes more
// than a name.
TEST(UpgradeV19Python, NotifyProgress) {
    check_cases(Language::Python, "U1924",
                {
                    {"cron record",
                     "self.env['ir.cron']._notify_progress(done=1, remaining=2)\n_notify_progress()\n",
                     {{1, 1,
                       "`_notify_progress()` is deprecated since Odoo 19.0; use `_commit_progress()`, which counts this "
                       "batch and commits"}}},
                });
}

TEST(UpgradeV19Python, ApiModelCreate) {
    const std::string message =
        "`@api.model` on `create` receives a list of dicts since Odoo 19.0; use `@api.model_create_multi`";
    // The match needs a method called `create` in a class, decorated with `@api.model` without
    // parentheses. The `write` method, the multi form, `@api.model()` and a module-level function
    // each miss one of these and are silent.
    check_cases(Language::Python, "U1903",
                {
                    {"decorated create",
                     "class A:\n    @api.model\n    def create(self, vals):\n        pass\n\n"
                     "    @api.model_create_multi\n    def write(self, vals):\n        pass\n",
                     {{3, 9, message}}},
                    {"multi, call form and module level",
                     "class A:\n    @api.model_create_multi\n    def create(self, v):\n        pass\n\n"
                     "class B:\n    @api.model()\n    def create(self, v):\n        pass\n\n"
                     "@api.model\ndef create(v):\n    pass\n",
                     {}},
                });
}

// Two stacked decorators give two independent findings, and the expected text of each still
// contains the other decorator.
TEST(UpgradeV19Python, ApiReturns) {
    const std::string message = "`@api.returns` was removed in Odoo 19.0";
    // A decorator alone on its line is removed with the line. With a trailing comment, just the
    // decorator's own text goes: the indent of four spaces and the two before `# why` remain,
    // leaving the comment behind six spaces. On the CRLF line the break also stays, so the result
    // starts with an empty line, which Python accepts. `@returns(...)` without `api.` and the
    // uncalled `@api.returns` don't match.
    check_cases(
        Language::Python, "U1904",
        {
            {"whole line and trailing comment",
             "class A:\n    @api.returns('self')\n    @api.returns('res.partner')  # why\n    def copy(self):\n        pass\n",
             {{2, 5, message, "Remove the decorator", true,
               "class A:\n    @api.returns('res.partner')  # why\n    def copy(self):\n        pass\n"},
              {3, 5, message, "Remove the decorator", true,
               "class A:\n    @api.returns('self')\n      # why\n    def copy(self):\n        pass\n"}}},
            {"crlf line keeps its line break",
             "@api.returns('self')\r\ndef f():\r\n    pass\r\n",
             {{1, 1, message, "Remove the decorator", true, "\r\ndef f():\r\n    pass\r\n"}}},
            {"bare and uncalled", "@returns('self')\n@api.returns\ndef f():\n    pass\n", {}},
        });
}

// Just the method directly in the body of the model class is reported. The one under `if X:` is
// not looked at, and `Plain` has no model base, so its `read_group` overrides nothing.
TEST(UpgradeV19Python, ReadGroupOverride) {
    check_cases(Language::Python, "U1905",
                {
                    {"model class",
                     HEAD + "    def read_group(self, *a, **k):\n        pass\n    if X:\n        def read_group(self):\n"
                            "            pass\n\n\nclass Plain:\n    def read_group(self):\n        pass\n",
                     {{6, 9, "`read_group` overrides are not called by the web client since Odoo 19.0"}}},
                });
}

TEST(UpgradeV19Python, OsvExpression) {
    const std::string message =
        "`odoo.osv` is deprecated since Odoo 19.0 (removed in 20.0); use `odoo.fields.Domain`";
    // Matching is on the module path of a `from` import, by whole components: `odoo.osv` and
    // `odoo.osv.expression` match, `odoo.osvx` does not. The relative `.osv` is another module,
    // and `import odoo.osv` and `from odoo import osv` are forms the rule doesn't cover.
    check_cases(Language::Python, "U1908",
                {
                    {"imports",
                     "from odoo.osv import expression\nfrom odoo.osv.expression import AND\nfrom odoo.osvx import a\n"
                     "import odoo.osv\nfrom .osv import b\nfrom odoo import osv\n",
                     {{1, 1, message}, {2, 1, message}}},
                });
}

TEST(UpgradeV19Python, ModelsNewId) {
    const std::string message = "Import `NewId` from `odoo.api` since Odoo 19.0";
    // Changing the module name is enough when `NewId` is the sole imported name, and an alias is
    // carried over. With `Model` in the same statement the change would import `Model` from
    // `odoo.api` as well, so that case gets the message without a rewrite.
    check_cases(Language::Python, "U1915",
                {
                    {"alone", "from odoo.models import NewId\n",
                     {{1, 1, message, "Import from `odoo.api`", true, "from odoo.api import NewId\n"}}},
                    {"aliased", "from odoo.models import NewId as NI\n",
                     {{1, 1, message, "Import from `odoo.api`", true, "from odoo.api import NewId as NI\n"}}},
                    {"with another name", "from odoo.models import Model, NewId\n", {{1, 1, message}}},
                });
}

TEST(UpgradeV19Python, ImplicitModelName) {
    // A capital after the first starts a new dotted part, so `AccountLoanExt` splits into three. A
    // run of capitals is not kept together: `HTTPThing` gives a part for each of its letters
    // before `Thing`.
    EXPECT_EQ(upgrade::implicit_model_name("AccountLoanExt"), "account.loan.ext");
    EXPECT_EQ(upgrade::implicit_model_name("HTTPThing"), "h.t.t.p.thing");
    // A capital after an underscore adds no dot, and neither does a digit.
    EXPECT_EQ(upgrade::implicit_model_name("My_Model2"), "my_model2");
    const std::string head = "from odoo import models\n\n\nclass AccountLoanExt(models.Model):\n";
    const std::string message = "Class AccountLoanExt has no `_name`: Odoo 19.0 names it `account.loan.ext`; set `_name` "
                                "explicitly";
    // With one literal parent in a list, the parent's name is the value to write, and the new
    // `_name` line goes just above `_inherit` with the same indent. With two parents there is no
    // single choice, and after `x = 1;` there is no whole line to insert before, so both are
    // reported bare. The silent classes have a string `_inherit`, an explicit `_name`, `_register
    // = False`, an empty list, a non-literal parent or no model base.
    check_cases(Language::Python, "U1922",
                {
                    {"one parent",
                     head + "    _inherit = ['account.loan']\n",
                     {{4, 7, message, "Add `_name = 'account.loan'`", true,
                       head + "    _name = 'account.loan'\n    _inherit = ['account.loan']\n"}}},
                    {"two parents", head + "    _inherit = (\"a.b\", \"c.d\")\n", {{4, 7, message}}},
                    {"after other code on its line", head + "    x = 1; _inherit = ['a.b']\n", {{4, 7, message}}},
                    {"left alone",
                     head + "    _inherit = 'a.b'\n\n\nclass B(models.Model):\n    _name = 'b'\n    _inherit = ['a.b']\n\n\n"
                            "class C(models.Model):\n    _register = False\n    _inherit = ['a.b']\n\n\n"
                            "class D(models.Model):\n    _inherit = []\n\n\nclass E(models.Model):\n    _inherit = [NAME]\n\n\n"
                            "class F:\n    _inherit = ['a.b']\n",
                     {}},
                });
}

// The finding points at the imported name, not the statement: column 18 directly after `from odoo
// import `, column 27 when indented behind `api, `.
TEST(UpgradeV19Python, SuperuserId) {
    const std::string import_message = "`SUPERUSER_ID` moved to `odoo.api` in Odoo 19.0; import it from there";
    const std::string title = "Import `SUPERUSER_ID` from `odoo.api`";
    // If `SUPERUSER_ID` is the sole name, the module is changed in place. Otherwise the name
    // leaves the list and gets an import line of its own below, with the same indent and any
    // alias; a file without a final line break gains one. An import after `x = 1;` is reported
    // without a rewrite. The attribute form needs a plain `import odoo`; neither `import odoo as
    // o` nor `import odoo.api` counts as one.
    check_cases(Language::Python, "U1923",
                {
                    {"alone", "from odoo import SUPERUSER_ID\n",
                     {{1, 18, import_message, title, true, "from odoo.api import SUPERUSER_ID\n"}}},
                    {"after api, indented",
                     "def f():\n    from odoo import api, SUPERUSER_ID\n    return api\n",
                     {{2, 27, import_message, title, true,
                       "def f():\n    from odoo import api\n    from odoo.api import SUPERUSER_ID\n    return api\n"}}},
                    {"first of two, at the end of the file",
                     "from odoo import SUPERUSER_ID as SU, fields",
                     {{1, 18, import_message, title, true, "from odoo import fields\nfrom odoo.api import SUPERUSER_ID as SU\n"}}},
                    {"after other code", "x = 1; from odoo import api, SUPERUSER_ID\n", {{1, 30, import_message}}},
                    {"attribute with a plain import",
                     "import odoo\nuid = odoo.SUPERUSER_ID\n",
                     {{2, 7, "`odoo.SUPERUSER_ID` moved to `odoo.api` in Odoo 19.0; use `odoo.api.SUPERUSER_ID`",
                       "Use `odoo.api.SUPERUSER_ID`", true, "import odoo\nuid = odoo.api.SUPERUSER_ID\n"}}},
                    {"attribute without a plain import", "import odoo as o\nimport odoo.api\nuid = odoo.SUPERUSER_ID\n", {}},
                });
}

// The opt-in rule runs only when a selector other than ALL names it.
TEST(UpgradeV19Python, SuperuserIdIsOptIn) {
    // Taken by reference on purpose: the checks below compare its address with the entries of the
    // enabled list, so a copy would never be found there.
    const RuleDescriptor& rule = rule_by_code("U1923");
    EXPECT_TRUE(rule.is_opt_in());
    EXPECT_FALSE(selector_matches("ALL", rule));
    // A code prefix that covers the rule counts as naming it, as does its textual name; `ALL` is
    // the one selector here that does not.
    EXPECT_TRUE(selector_matches("U19", rule));
    EXPECT_TRUE(selector_matches("upgrade-superuser-id", rule));
    // Left at its defaults, so this covers a run in which nothing was selected.
    Settings all;
    auto enabled = enabled_rules(all);
    EXPECT_EQ(std::find(enabled.begin(), enabled.end(), &rule), enabled.end());
    Settings named;
    // The full code in `select` is enough to put the rule in the enabled list.
    named.select = {"U1923"};
    enabled = enabled_rules(named);
    EXPECT_NE(std::find(enabled.begin(), enabled.end(), &rule), enabled.end());
}

}  // namespace
}  // namespace v19_python_test
}  // namespace vesk::testing
