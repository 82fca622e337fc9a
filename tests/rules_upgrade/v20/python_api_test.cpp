// 20.0 upgrade rules over Python API calls.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

// The method body `line` inside a model method, as a file.
std::string in_method(std::string_view body) {
    return "from odoo import models\n\n\nclass A(models.Model):\n    _inherit = 'res.partner'\n\n    def run(self):\n" +
           std::string(body);
}

// A case is filled by position, so one that expects no fix still spells out `safe` and `fixed`,
// though neither is then looked at. An empty `messages` list means the body must not be reported
// at all.
struct Case {
    const char* code;
    std::string body;     // method body lines (indented by 8)
    std::vector<std::string> messages;
    std::string title;    // of the first diagnostic; empty: no fix
    bool safe = true;
    std::string fixed;    // method body after the first diagnostic's fix
};

// Runs one case from the wrapped source to the rewritten source. The assertions return from this
// function only, so the loops in the tests go on with their next case, and the trace names the
// body that failed.
void check(const Case& c) {
    SCOPED_TRACE(c.body);
    std::string source = in_method(c.body);
    auto ds = run_rule(c.code, source);
    std::vector<std::string> messages;
    for (const auto& d : ds) messages.push_back(d.message);
    // The whole list is compared, so an extra diagnostic fails as well as a missing one.
    ASSERT_EQ(messages, c.messages);
    // Nothing was expected and nothing came; the checks below read the first entry and need one to
    // exist.
    if (ds.empty()) return;
    if (c.title.empty()) {
        EXPECT_FALSE(ds[0].fix);
        return;
    }
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->title, c.title);
    EXPECT_EQ(ds[0].fix->safe, c.safe);
    // Edits refer to positions in the complete file, so they are applied to `source` and not to
    // `c.body`.
    std::string fixed = apply_fix(source, *ds[0].fix);
    // Wrapping the expected body in the same header means an edit that strays outside the method
    // also fails.
    EXPECT_EQ(fixed, in_method(c.fixed));
    EXPECT_TRUE(parses(fixed));
}

// The method named depends on what surrounds the call: a one-argument `int(...)` or `float(...)`
// selects the numeric one, anything else the string one.
const std::string GET_INT = "`get_param` was removed in Odoo 20.0; use `get_int`";
const std::string GET_FLOAT = "`get_param` was removed in Odoo 20.0; use `get_float`";
const std::string GET_STR = "`get_param` was removed in Odoo 20.0; use `get_str` or another typed method";
const std::string SET_STR = "`set_param` was removed in Odoo 20.0; use `set_str` or another typed method";

// When the conversion is folded into the typed method, a default that is a string literal becomes
// a number if its text is one for that type: `'5'` gives `5` and `' -1.5e3 '` gives `-1.5e3`.
// `'five'`, and `'1.5'` under `int`, stay strings. `int(..., 16)` has a base that `get_int` could
// not take over, so the outer call stays and `get_str` is used; `bool(...)` stays likewise.
TEST(UpgradeConfigParameter, TypedAndPlainCalls) {
    // Dropping `int` can leave an expression over two lines. With the break inside `env[...]` the
    // parentheses are kept; with the break before `.get_param` the parts are joined on one line,
    // as a bare newline there would end the statement. The last two cases have another model or an
    // unknown receiver and are not reported.
    const Case cases[] = {
        {"U2017", "        return int(self.env['ir.config_parameter'].sudo().get_param('acme.limit', '5'))\n",
         {GET_INT}, "Use `get_int`", false,
         "        return self.env['ir.config_parameter'].sudo().get_int('acme.limit', 5)\n"},
        {"U2017", "        return int(self.env['ir.config_parameter'].sudo().get_param('acme.limit', 'five'))\n",
         {GET_INT}, "Use `get_int`", false,
         "        return self.env['ir.config_parameter'].sudo().get_int('acme.limit', 'five')\n"},
        {"U2017", "        return float(self.env['ir.config_parameter'].get_param('k', ' -1.5e3 '))\n", {GET_FLOAT},
         "Use `get_float`", false, "        return self.env['ir.config_parameter'].get_float('k', -1.5e3)\n"},
        {"U2017", "        return int(self.env['ir.config_parameter'].get_param('k', '1.5'))\n", {GET_INT},
         "Use `get_int`", false, "        return self.env['ir.config_parameter'].get_int('k', '1.5')\n"},
        {"U2017", "        return int(self.env['ir.config_parameter'].get_param('k', '10'), 16)\n", {GET_STR},
         "Use `get_str`", false, "        return int(self.env['ir.config_parameter'].get_str('k', '10'), 16)\n"},
        {"U2017", "        return bool(self.env['ir.config_parameter'].get_param('k'))\n", {GET_STR}, "Use `get_str`",
         false, "        return bool(self.env['ir.config_parameter'].get_str('k'))\n"},
        {"U2017", "        self.env['ir.config_parameter'].set_param('k', 1)\n", {SET_STR}, "Use `set_str`", false,
         "        self.env['ir.config_parameter'].set_str('k', 1)\n"},
        {"U2017", "        return int(self.env[\n            'ir.config_parameter'].get_param('k', '3'))\n", {GET_INT},
         "Use `get_int`", false, "        return (self.env[\n            'ir.config_parameter'].get_int('k', 3))\n"},
        {"U2017", "        return int(self.env['ir.config_parameter']\n            .get_param('k', '3'))\n", {GET_INT},
         "Use `get_int`", false, "        return self.env['ir.config_parameter'].get_int('k', 3)\n"},
        {"U2017", "        return self.env['res.partner'].get_param('k')\n", {}, "", true, ""},
        {"U2017", "        return [p][0].get_param('k')\n", {}, "", true, ""},
    };
    for (const auto& c : cases) check(c);
}

// The name is recognised across functions: `params` is assigned in `setup`, yet calls on the
// parameter `params` in `use` are reported, while `other`, bound to another model, is not. The
// column is that of the receiver, so 19 is `params` inside `float(` and not `float` itself.
TEST(UpgradeConfigParameter, NamesBoundToTheModel) {
    auto run = expect_python("U2017", R"x(def setup(env):
    params = env["ir.config_parameter"].sudo()
    other = env["res.partner"]


def use(params, other):
    limit = float(params.get_param("acme.ratio"))  #! U2017:19
    other.get_param("x")
    return params.get_param("y")  #! U2017:12
)x");
    ASSERT_EQ(run.diagnostics.size(), 2u);
    EXPECT_EQ(run.diagnostics[0].message, GET_FLOAT);
    // Without a default there is nothing to convert; the wrapper goes and the key keeps its double
    // quotes.
    EXPECT_NE(run.fixed(0).find("limit = params.get_float(\"acme.ratio\")\n"), std::string::npos);
}

// `raw` takes the bytes themselves, so the key can be renamed only if the encoding is dropped with
// it. That is done for `base64.b64encode` with exactly one argument. A bare `b64encode`, a second
// argument or any other value is reported without a fix, and so is an attribute read. A keyword
// argument, a subscript and a lone string are not reported.
TEST(UpgradeAttachmentDatas, DictKeysAndAttributes) {
    const std::string msg = "`ir.attachment.datas` was removed in Odoo 20.0; use `raw`";
    const Case cases[] = {
        {"U2018", "        return {'name': 'a', 'datas': base64.b64encode(content)}\n", {msg}, "Use `raw`", true,
         "        return {'name': 'a', 'raw': content}\n"},
        {"U2018", "        return {\"datas\": base64.b64encode(content)}\n", {msg}, "Use `raw`", true,
         "        return {\"raw\": content}\n"},
        {"U2018", "        return {'datas': b64encode(content)}\n", {msg}, "", true, ""},
        {"U2018", "        return {'datas': content, **other}\n", {msg}, "", true, ""},
        {"U2018", "        return {'datas': base64.b64encode(content, b'+/')}\n", {msg}, "", true, ""},
        {"U2018", "        return self.attachment_id.datas\n", {msg}, "", true, ""},
        {"U2018", "        return self.create(datas=1), vals['datas'], 'datas'\n", {}, "", true, ""},
    };
    for (const auto& c : cases) check(c);
    // `check` compares messages but no positions, so the column is tested separately: `datas`
    // starts at 35, after `return self.attachment_id.`.
    auto ds = run_rule("U2018", in_method("        return self.attachment_id.datas\n"));
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].column, 35u);  // at the name `datas`
}

// The new method answers the opposite question, true when there is a cycle, so each rewrite flips
// the sense. `not self._check_recursion()` loses its `not`, and a plain call gains one. In `x ==
// self._check_recursion()` the new `not` needs parentheses, because `x == not y` is a syntax error
// in Python. A positional argument such as `'tag_ids'` is carried over; with the keyword `parent`
// no fix is offered. The bare function call `toggle_active(self)` is no method call and is
// ignored.
TEST(UpgradeRemovedAccessMethods, CallsAndOverrides) {
    const Case cases[] = {
        {"U2020", "        if not self._check_recursion():\n            raise ValueError()\n",
         {"`_check_recursion()` was removed in Odoo 20.0"}, "Use `_has_cycle`", true,
         "        if self._has_cycle():\n            raise ValueError()\n"},
        {"U2020", "        return self._check_recursion()\n", {"`_check_recursion()` was removed in Odoo 20.0"},
         "Use `_has_cycle`", true, "        return not self._has_cycle()\n"},
        {"U2020", "        return self._check_m2m_recursion('tag_ids')\n",
         {"`_check_m2m_recursion()` was removed in Odoo 20.0"}, "Use `_has_cycle`", true,
         "        return not self._has_cycle('tag_ids')\n"},
        {"U2020", "        return not self._check_m2m_recursion('tag_ids')\n",
         {"`_check_m2m_recursion()` was removed in Odoo 20.0"}, "Use `_has_cycle`", true,
         "        return self._has_cycle('tag_ids')\n"},
        {"U2020", "        return x == self._check_recursion()\n", {"`_check_recursion()` was removed in Odoo 20.0"},
         "Use `_has_cycle`", true, "        return x == (not self._has_cycle())\n"},
        {"U2020", "        return self._check_recursion(parent='p')\n",
         {"`_check_recursion()` was removed in Odoo 20.0"}, "", true, ""},
        {"U2020", "        self.check_access_rights('read')\n", {"`check_access_rights()` was removed in Odoo 20.0"}, "",
         true, ""},
        {"U2020", "        toggle_active(self)\n", {}, "", true, ""},
    };
    for (const auto& c : cases) check(c);

    // Definitions are reported at the method name, which puts `async def` at column 15 and `def`
    // at 9. The class `Plain` has no model base, so its method of the same name is left alone.
    auto run = expect_python("U2020", R"x(from odoo import models


class A(models.Model):
    _inherit = "res.partner"

    def check_access_rights(self, operation):  #! U2020:9
        return True

    async def toggle_active(self):  #! U2020:15
        pass


class Plain:
    def check_access_rights(self):
        pass
)x");
    // The wording for an override differs from that for a call: no parentheses after the name, and
    // a note that it is never called.
    EXPECT_EQ(run.diagnostics[0].message, "`check_access_rights` was removed in Odoo 20.0; this override is never called");
}

// Old calls are told by their keywords, such as `lazy` or `fields`, whatever the receiver. Seven
// positional arguments or an opaque `**kw` are not reported, since no old keyword can be read from
// them.
TEST(UpgradeReadGroupSignature, KeywordsOfTheOldSignature) {
    // The three escapes are the UTF-8 bytes of the ellipsis. A hex escape in C++ takes in every
    // hex digit that follows, so the character after `\xA6` must not be one; here it is `)`.
    const std::string msg =
        "`read_group` takes `(domain, groupby, aggregates, \xE2\x80\xA6)` and returns tuples since Odoo 20.0";
    const Case cases[] = {
        {"U2021", "        return self.read_group([], ['a'], ['b'], lazy=False)\n", {msg}, "", true, ""},
        {"U2021", "        return self.env['x'].read_group(domain=[], fields=['a'], groupby=['b'])\n", {msg}, "", true, ""},
        {"U2021", "        return self.read_group([], ['a'], ['b'], 0, None, None, False)\n", {}, "", true, ""},
        {"U2021", "        return self.read_group([], ['a'], **kw)\n", {}, "", true, ""},
    };
    for (const auto& c : cases) check(c);
}

// `self.env.registry` and `self.pool` both end up as `self.env.transaction`, and a single argument
// is carried over. Reported without a fix are a receiver that starts at a bare `env`, the method
// `clear_all_caches`, and a call with two arguments. A bare `registry` is not reported, as nothing
// shows what it is.
TEST(UpgradeRegistryClearCache, PoolAndRegistry) {
    const std::string pool_msg = "`pool.clear_cache()` was removed in Odoo 20.0; use `env.transaction.invalidate_ormcache()`";
    const std::string reg_msg =
        "`registry.clear_cache()` was removed in Odoo 20.0; use `env.transaction.invalidate_ormcache()`";
    const Case cases[] = {
        {"U2022", "        self.env.registry.clear_cache('templates')\n", {reg_msg},
         "Use `transaction.invalidate_ormcache`", true, "        self.env.transaction.invalidate_ormcache('templates')\n"},
        {"U2022", "        self.pool.clear_cache()\n", {pool_msg}, "Use `transaction.invalidate_ormcache`", true,
         "        self.env.transaction.invalidate_ormcache()\n"},
        {"U2022", "        env.registry.clear_cache()\n", {reg_msg}, "", true, ""},
        {"U2022", "        self.pool.clear_all_caches()\n",
         {"`pool.clear_all_caches()` was removed in Odoo 20.0; use `env.transaction.invalidate_ormcache()`"}, "", true,
         ""},
        {"U2022", "        self.pool.clear_cache('a', 'b')\n", {pool_msg}, "", true, ""},
        {"U2022", "        registry.clear_cache()\n", {}, "", true, ""},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace vesk::testing
