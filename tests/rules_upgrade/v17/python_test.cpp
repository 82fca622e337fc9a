// The 16.0 and 17.0 Python rules: findings, messages and fixes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules_upgrade/v17/upgrade_harness.hpp"

namespace vesk::testing {
namespace {

// One rule run on one Python source. A source usually mixes code the rule must report with close
// look-alikes it must pass over, and a look-alike shows only by having no entry in `expect`.
struct PyCase {
    const char* code;
    std::string source;
    // Entries read `line:col message`, with ` | safe ` and the title of the fix when there is one.
    // The vector is compared whole, so an extra finding, a missing one or another order fails the
    // case.
    std::vector<std::string> expect;
    // `std::nullopt` skips the check of the fixed text; it does not claim that there is no fix.
    // Whether a finding has one is still checked, through the ` | safe ` part of its entry in
    // `expect`.
    std::optional<std::string> fixed;  // the source with every fix applied
};

// Checks the findings of each case and, where a fixed text is given, applies all the fixes
// together to the source. No assertion here ends the loop, so one run shows every failing case.
void run_cases(const std::vector<PyCase>& cases) {
    for (const PyCase& c : cases) {
        auto ds = run_python(c.code, c.source);
        EXPECT_EQ(render_all(ds), c.expect) << c.code << " on:\n" << c.source;
        // The rendered text has no rule code in it, so a finding under another code would go
        // unnoticed without this check.
        for (const auto& d : ds) EXPECT_EQ(d.code, c.code);
        if (c.fixed) {
            std::string fixed = apply_all(c.source, ds);
            EXPECT_EQ(fixed, *c.fixed) << c.code << " on:\n" << c.source;
            // Parsing is checked apart from the text, which also catches an expected text that was
            // itself written with a syntax error.
            EXPECT_TRUE(parses(fixed)) << fixed;
        }
    }
}

const std::string MODEL = "from odoo import models\n";  // line 1

// The fixes here are given only where the new code means the same. `request.jsonrequest` is
// replaced where it is read, but `request.jsonrequest = 1` is only reported, since a call cannot
// be assigned to. In the same way `args=` is renamed to `domain=` unless the call already passes a
// domain.
TEST(Upgrade16Python, Rules) {
    // In the U1606 case a name under a guard is passed over, both in the `if` body and in the
    // conditional expression with `hasattr`. Two adjacent literals count as one string, so `"ir."
    // "translation"` is reported at `7:5`. In the U1607 case `request.context.update(x)` and
    // `request.env += 1` are no plain assignments and are not reported. In the U1611 case only the
    // methods of the model class count; class `B` has no model base.
    run_cases({
        {"U1606",
         "a = self.env['ir.translation']\nif 'ir.translation' in self.env:\n    b = self.env['ir.translation']\nelse:\n"
         "    c = 'ir.translation'\nd = 'ir.translation' if hasattr(x, 'ir.translation') else f'ir.translation'\n"
         "e = \"ir.\" \"translation\"\n",
         // The `else` of the guard runs where the model is missing.
         {"1:14 `ir.translation` was removed in Odoo 16.0", "5:9 `ir.translation` was removed in Odoo 16.0",
          "7:5 `ir.translation` was removed in Odoo 16.0"},
         std::nullopt},
        {"U1607",
         "from odoo.http import request\n"
         "data = request.jsonrequest\nrequest.jsonrequest = 1\nrequest.context = {}\nrequest.uid = a = 2\n"
         "request.context.update(x)\nrequest.env += 1\nself.request.jsonrequest\n",
         {"2:8 `request.jsonrequest` was removed in Odoo 16.0; use `request.get_json_data()` | safe Use "
          "`get_json_data()`",
          "3:1 `request.jsonrequest` was removed in Odoo 16.0; use `request.get_json_data()`",
          "4:1 `request.context` cannot be assigned since Odoo 16.0; use `request.update_context(**values)`",
          "5:1 `request.uid` cannot be assigned since Odoo 16.0; use `request.update_env(...)`"},
         "from odoo.http import request\n"
         "data = request.get_json_data()\nrequest.jsonrequest = 1\nrequest.context = {}\nrequest.uid = a = 2\n"
         "request.context.update(x)\nrequest.env += 1\nself.request.jsonrequest\n"},
        // 17.0's own code: `request.env` is a plain attribute (odoo/http.py), and a
        // test's mock named `request` is no request (website/tools.py).
        {"U1607",
         "from odoo.http import request\n"
         "request.env = odoo.api.Environment(request.env.cr, self.uid, self.context)\n"
         "request.env = request.env(su=True)\n",
         {}, std::nullopt},
        {"U1607",
         "def MockRequest(env):\n    request = Mock(env=env, context=env.context)\n\n"
         "    def update_context(**overrides):\n        request.context = dict(request.context, **overrides)\n",
         {}, std::nullopt},
        {"U1608", "x = self.env['ir.http'].binary_content(id=1)\nbinary_content()\n",
         {"1:5 `binary_content()` was removed in Odoo 16.0; use `ir.binary`"}, std::nullopt},
        {"U1609",
         "self.search(args=[], limit=1)\nself.env['x'].search_count(args=d)\nsearch(args=[])\nself.read(args=1)\n",
         {"1:13 `search(args=)` is `domain=` since Odoo 16.0 | safe Rename to `domain`",
          "2:28 `search(args=)` is `domain=` since Odoo 16.0 | safe Rename to `domain`"},
         "self.search(domain=[], limit=1)\nself.env['x'].search_count(domain=d)\nsearch(args=[])\nself.read(args=1)\n"},
        // the domain given another way too: a rename would pass it twice
        {"U1609", "self.search(args=a, domain=b)\nself.search([], args=a)\n",
         {"1:13 `search(args=)` is `domain=` since Odoo 16.0", "2:17 `search(args=)` is `domain=` since Odoo 16.0"},
         std::nullopt},
        {"U1610",
         "from odoo.osv.query import Query, _generate_table_alias\ndef f():\n    from odoo.osv.query import Query\n"
         "import odoo.osv.query\nfrom odoo.osv import query\nfrom .odoo.osv.query import Q\n",
         {"1:1 `odoo.osv.query` is `odoo.tools.query` since Odoo 16.0 | safe Import from `odoo.tools.query`",
          "3:5 `odoo.osv.query` is `odoo.tools.query` since Odoo 16.0 | safe Import from `odoo.tools.query`"},
         "from odoo.tools.query import Query, _generate_table_alias\ndef f():\n    from odoo.tools.query import Query\n"
         "import odoo.osv.query\nfrom odoo.osv import query\nfrom .odoo.osv.query import Q\n"},
        {"U1611",
         MODEL + "class A(models.Model):\n    def fields_view_get(self): pass\n    async def load_views(self): pass\n"
                 "    def get_view(self): pass\nclass B:\n    def _fields_view_get(self): pass\n",
         {"3:9 `fields_view_get` overrides are not called since Odoo 16.0; override `get_view`",
          "4:15 `load_views` overrides are not called since Odoo 16.0; override `get_view`"},
         std::nullopt},
    });
}

// Wording for a call when the target is 17.0; for later targets another text is expected, see
// `NameGetMessageFollowsTheSeries`. It is used both with and without a fix after it.
const std::string NAME_GET = "`name_get()` is deprecated since Odoo 17.0; read `display_name`";

// `name_get()` gives a list of pairs of id and name, so only `name_get()[0][1]`, the name of the
// first record, can become `display_name`. `[1][0]` picks something else, and a call with an
// argument is not the plain form; both are reported without a fix.
TEST(Upgrade17Python, NameGetAndSignatures) {
    // Spaces inside the brackets do not matter, `[ 1 ]` is still fixed, but `[0x0][1]` is only
    // reported although the index is zero. A bare `name_get()` without a receiver is no finding.
    // For U1710 a signature with `*args` is reported, as is one lacking `operator`, `limit` and
    // `order`, while the five names in class `C` pass. For U1713 just one of the four fields is
    // reported, the `fields.Char` whose `states` has content.
    run_cases({
        {"U1709",
         MODEL + "class A(models.Model):\n    def name_get(self):\n        return rec.name_get()[0][ 1 ]\n"
                 "x = rec.name_get()[1][0]\ny = rec.name_get(1)[0][1]\nz = name_get()[0][1]\n"
                 "class B:\n    def name_get(self): pass\n",
         {"3:9 `name_get` overrides are ignored since Odoo 17.0; override `_compute_display_name`",
          "4:16 " + NAME_GET + " | safe Use `display_name`", "5:5 " + NAME_GET, "6:5 " + NAME_GET},
         MODEL + "class A(models.Model):\n    def name_get(self):\n        return rec.display_name\n"
                 "x = rec.name_get()[1][0]\ny = rec.name_get(1)[0][1]\nz = name_get()[0][1]\n"
                 "class B:\n    def name_get(self): pass\n"},
        {"U1709", "n = self.partner_id.name_get()[0x0][1]\n", {"1:5 " + NAME_GET}, std::nullopt},
        {"U1710",
         "class A:\n    def _name_search(self, name, *args, **kwargs): pass\n"
         "class B:\n    def _name_search(self, name, domain=None, name_get_uid=None): pass\n"
         "    def _name_search2(self, args): pass\n"
         "class C:\n    def _name_search(self, name, domain, operator, limit, order): pass\n",
         {"2:9 `_name_search(name, domain, operator, limit, order)` is the signature since Odoo 17.0",
          "4:9 `_name_search(name, domain, operator, limit, order)` is the signature since Odoo 17.0"},
         std::nullopt},
        {"U1713",
         "class A:\n    x = fields.Char(states={'done': [('readonly', True)]}, string='X')\n"
         "    y: int = fields.Char(states={})\n    z = models.Char(states={})\n    w = fields.Char()\n",
         {"2:21 The field `states` parameter is ignored since Odoo 17.0; set `readonly`/`invisible` in the views"},
         std::nullopt},
    });
}

// 18.0 has no `name_get` at all: for that series and later the message says
// that a call fails, not that 17.0 deprecated it; the override message holds
// for every series.
TEST(Upgrade17Python, NameGetMessageFollowsTheSeries) {
    const std::string source = MODEL + "class A(models.Model):\n    def name_get(self):\n        return 1\n"
                                       "x = rec.name_get()[0][1]\ny = rec.name_get()\n";
    // The advice stays the same as in `NAME_GET`; only the statement about the call changes.
    const std::string gone = "`name_get()` was removed in Odoo 18.0 and raises `AttributeError`; read `display_name`";
    for (OdooVersion target : {OdooVersion{18, 0}, OdooVersion{19, 0}}) {
        // Adds the series to any failure message; without it the two rounds of the loop could not
        // be told apart.
        SCOPED_TRACE(target.to_string());
        // `options` holds only a pointer to these settings, so they must live until `run_rule` has
        // returned. Being declared in the same loop body, ahead of `options`, they do.
        Settings settings;
        settings.target_version = target;
        RunOptions options;
        options.settings = &settings;
        // The override message still says 17.0 for both targets, while the two calls get the newer
        // text. The fix is offered as before, since `display_name` is the replacement in each
        // series.
        EXPECT_EQ(render_all(run_rule("U1709", source, options)),
                  (std::vector<std::string>{
                      "3:9 `name_get` overrides are ignored since Odoo 17.0; override `_compute_display_name`",
                      "5:5 " + gone + " | safe Use `display_name`", "6:5 " + gone}));
    }
    // The counterpart of the loop: with no settings passed, the call gets the 17.0 wording, so the
    // newer text does not leak into the normal run.
    EXPECT_EQ(render_all(run_rule("U1709", "y = rec.name_get()\n")), (std::vector<std::string>{"1:5 " + NAME_GET}));
}

// The finding is placed at the `count` keyword, not at the call: in `a = self.search([('x', '=',
// 1)], count=True, limit=3)` that is column 34.
const std::string COUNT = "`count=` was removed from `search` in Odoo 17.0; use `search_count`";

// The first case holds the calls that can be fixed, the second those that are only reported. A fix
// renames the method and takes out `count=True` with its comma, wherever it stands among the
// arguments.
TEST(Upgrade17Python, SearchCount) {
    // `self.search(count=True)` becomes `search_count([])`, because taking the keyword away would
    // leave no domain at all. There is no fix with `order=`, a second positional argument, `**kw`,
    // a value other than the literal `True`, or a call to `_search`: there the new call might not
    // accept the arguments or might not mean the same. `search(d, count=True)` without a receiver
    // is not reported.
    run_cases({
        {"U1711",
         "a = self.search([('x', '=', 1)], count=True, limit=3)\nb = self.search(count=True)\n"
         "c = self.search(count=True, domain=d)\nd = self.search(d, count=True)\n",
         {"1:34 " + COUNT + " | safe Use `search_count`", "2:17 " + COUNT + " | safe Use `search_count`",
          "3:17 " + COUNT + " | safe Use `search_count`", "4:20 " + COUNT + " | safe Use `search_count`"},
         "a = self.search_count([('x', '=', 1)], limit=3)\nb = self.search_count([])\n"
         "c = self.search_count(domain=d)\nd = self.search_count(d)\n"},
        {"U1711",
         "a = self.search(d, count=True, order='x')\nb = self._search(d, count=True)\nc = self.search(d, count=flag)\n"
         "e = self.search(d, 0, count=True)\nf = self.search(d, count=True, **kw)\ng = search(d, count=True)\n"
         "h = self.search(d)\n",
         {"1:20 " + COUNT, "2:21 " + COUNT, "3:20 " + COUNT, "4:23 " + COUNT, "5:20 " + COUNT}, std::nullopt},
    });
}

// The fixes differ in how they use the receiver. Flush and invalidate go through its environment,
// so `self.partner_id.refresh()` becomes `self.partner_id.env.invalidate_all()`.
// `fields_get_keys()` has the receiver moved inside a call, `list(self._fields)`, and
// `get_xml_id()` is a plain rename. `fields_view_get()` is reported without a fix.
TEST(Upgrade17Python, RecordsetMethods) {
    run_cases({
        {"U1712",
         "self.flush()\nself.recompute()\nself.partner_id.refresh()\nself.env['x'].browse(1).invalidate_cache()\n"
         "self.get_xml_id()\nkeys = self.fields_get_keys()\nself.fields_view_get()\n",
         {"1:1 `flush()` was removed in Odoo 17.0 | safe Use `env.flush_all()`",
          "2:1 `recompute()` was removed in Odoo 17.0 | safe Use `env.flush_all()`",
          "3:1 `refresh()` was removed in Odoo 17.0 | safe Use `env.invalidate_all()`",
          "4:1 `invalidate_cache()` was removed in Odoo 17.0 | safe Use `env.invalidate_all()`",
          "5:1 `get_xml_id()` was removed in Odoo 17.0 | safe Use `get_external_id()`",
          "6:8 `fields_get_keys()` was removed in Odoo 17.0 | safe Use `list(x._fields)`",
          "7:1 `fields_view_get()` was removed in Odoo 17.0"},
         "self.env.flush_all()\nself.env.flush_all()\nself.partner_id.env.invalidate_all()\n"
         "self.env['x'].browse(1).env.invalidate_all()\nself.get_external_id()\nkeys = list(self._fields)\n"
         "self.fields_view_get()\n"},
        {"U1712",
         "self.flush(['a'])\nself.env.flush()\nrecords.flush()\nenv['x'].flush()\nself.env.cr.flush()\nf().flush()\n"
         "self._cr.flush()\nself.cr.flush()\ncr.flush()\nself.partner_id._cr.flush()\n",
         {"1:1 `flush()` was removed in Odoo 17.0"}, std::nullopt},
        // `self` is judged by its class: 17.0's own fields, cursors and test
        // cases (odoo/fields.py, odoo/sql_db.py, base/tests/test_db_cursor.py)
        // call methods of their own; a model keeps its findings, also in a
        // nested function, and a `_name`/`_inherit` class counts as a model.
        {"U1712",
         MODEL +
             "class Field(MetaField('DummyField', (object,), {})):\n"
             "    def __get__(self, record, owner):\n        self.recompute(record)\n"
             "    def recompute(self, records):\n        pass\n"
             "class BaseCursor:\n    def flush(self):\n        self.transaction.flush()\n"
             "class TestTestCursor(common.TransactionCase):\n"
             "    def test_sub_commit(self):\n        self.flush(self.record)\n"
             "        self.env['x'].flush()\n"
             "class Partner(models.Model):\n    _inherit = 'res.partner'\n"
             "    def a(self):\n        def inner():\n            self.flush()\n        self.refresh()\n"
             "class Mixin:\n    _name = 'x.mixin'\n    def b(self):\n        self.recompute()\n"
             "class Own(models.Model):\n    def a(self):\n        self.refresh()\n        self.flush()\n"
             "    def refresh(self):\n        pass\n"
             "def patched(self):\n    self.flush()\n",
         {"13:9 `flush()` was removed in Odoo 17.0 | safe Use `env.flush_all()`",
          "18:13 `flush()` was removed in Odoo 17.0 | safe Use `env.flush_all()`",
          "19:9 `refresh()` was removed in Odoo 17.0 | safe Use `env.invalidate_all()`",
          "23:9 `recompute()` was removed in Odoo 17.0 | safe Use `env.flush_all()`",
          "27:9 `flush()` was removed in Odoo 17.0 | safe Use `env.flush_all()`",
          "31:5 `flush()` was removed in Odoo 17.0 | safe Use `env.flush_all()`"},
         std::nullopt},
    });
}

// For U1714 the import and each use are separate findings with separate fixes. They have to be
// applied together: with the import alone renamed, `class T(SavepointCase)` would refer to a name
// that is no longer imported. An alias is kept, so `HttpSavepointCase as H` becomes `HttpCase as
// H`.
TEST(Upgrade17Python, NamesAndImports) {
    // For U1715 only `exceptions.Warning` is fixed, because there the whole reference is in one
    // place. An imported `Warning` is also used further down by its bare name, so changing just
    // the import would make `raise Warning('y')` mean the Python builtin. `except_orm` takes two
    // arguments here and is not a plain rename. Relative imports such as `.exceptions` are not
    // Odoo's module and are skipped.
    run_cases({
        {"U1714",
         "from odoo.tests.common import SavepointCase, HttpSavepointCase as H\nfrom odoo.tests import common\n"
         "class T(SavepointCase):\n    pass\nclass U(common.HttpSavepointCase):\n    pass\n",
         {"1:31 `SavepointCase` was removed in Odoo 17.0; use `TransactionCase` | safe Use `TransactionCase`",
          "1:46 `HttpSavepointCase` was removed in Odoo 17.0; use `HttpCase` | safe Use `HttpCase`",
          "3:9 `SavepointCase` was removed in Odoo 17.0; use `TransactionCase` | safe Use `TransactionCase`",
          "5:16 `HttpSavepointCase` was removed in Odoo 17.0; use `HttpCase` | safe Use `HttpCase`"},
         "from odoo.tests.common import TransactionCase, HttpCase as H\nfrom odoo.tests import common\n"
         "class T(TransactionCase):\n    pass\nclass U(common.HttpCase):\n    pass\n"},
        {"U1715",
         "from odoo.exceptions import Warning, except_orm, UserError\nfrom odoo import exceptions\n"
         "raise exceptions.Warning('x')\nraise exceptions.except_orm('a', 'b')\nraise Warning('y')\n"
         "from .exceptions import Warning\n",
         {"1:29 `odoo.exceptions.Warning` was removed in Odoo 17.0; use `UserError`",
          "1:38 `odoo.exceptions.except_orm` was removed in Odoo 17.0; use `UserError`",
          "3:7 `exceptions.Warning` was removed in Odoo 17.0; use `UserError` | safe Use `UserError`",
          "4:7 `exceptions.except_orm` was removed in Odoo 17.0; use `UserError`"},
         "from odoo.exceptions import Warning, except_orm, UserError\nfrom odoo import exceptions\n"
         "raise exceptions.UserError('x')\nraise exceptions.except_orm('a', 'b')\nraise Warning('y')\n"
         "from .exceptions import Warning\n"},
    });
}

// Small rules that turn on what a call is made on or which arguments it has. A bare
// `norecompute()`, a `get` on an unknown `model` and a `get` on another model such as
// `ir.config_parameter` are not reported.
TEST(Upgrade17Python, SmallCalls) {
    // For U1718 the receiver is followed back through `sudo()` and `with_company(...)`, which
    // return records of the same model, so `env['ir.default'].sudo().get(...)` is still fixed. For
    // U1719 the call with the keywords `fields=` and `lazy=` is reported; `_read_group(d, ['x'],
    // ['y'])` with positional arguments only is not, and neither is the public `read_group`.
    run_cases({
        {"U1717", "with self.env.norecompute():\n    pass\nrecs.norecompute()\nnorecompute()\n",
         {"1:6 `norecompute()` does nothing since Odoo 17.0", "3:1 `norecompute()` does nothing since Odoo 17.0"},
         std::nullopt},
        {"U1718",
         "a = self.env['ir.default'].get('res.partner', 'lang')\nb = env['ir.default'].sudo().get('m', 'f')\n"
         "c = model.get('m', 'f')\nd = self.env['ir.config_parameter'].get('x')\n",
         {"1:5 `ir.default.get()` is `_get()` since Odoo 17.0 | safe Use `_get()`",
          "2:5 `ir.default.get()` is `_get()` since Odoo 17.0 | safe Use `_get()`"},
         "a = self.env['ir.default']._get('res.partner', 'lang')\nb = env['ir.default'].sudo()._get('m', 'f')\n"
         "c = model.get('m', 'f')\nd = self.env['ir.config_parameter'].get('x')\n"},
        // A method's result is no `ir.default` record: a plain `dict.get`.
        {"U1718",
         "w = self.env['ir.default'].with_company(c.id)._get_model_defaults('sale.order').get('warehouse_id')\n"
         "v = self.env['ir.default'].with_company(c.id).get('m', 'f')\n",
         {"2:5 `ir.default.get()` is `_get()` since Odoo 17.0 | safe Use `_get()`"},
         "w = self.env['ir.default'].with_company(c.id)._get_model_defaults('sale.order').get('warehouse_id')\n"
         "v = self.env['ir.default'].with_company(c.id)._get('m', 'f')\n"},
        {"U1719",
         "a = self._read_group(d, fields=['x'], groupby=['y'], lazy=False)\nb = self._read_group(d, ['x'], ['y'])\n"
         "c = self.read_group(d, lazy=False)\n",
         {"1:5 `_read_group` takes `(domain, groupby, aggregates, \xE2\x80\xA6)` and returns tuples since Odoo 17.0"},
         std::nullopt},
    });
}

}  // namespace
}  // namespace vesk::testing
