// Odoo 20.0 API changes: typed config parameters, `datas`, removed access
// and recursion methods, the `read_group` signature and registry caches.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "checker/checker.hpp"
#include "platform/unicode.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/upgrade/v20/v20_rules.hpp"

namespace vesk::v20 {

using namespace py;
using pyrules::Parents;

namespace {

using pyrules::for_each_expr;
using pyrules::for_each_stmt;

// The source of an expression, with the parentheses it was written in.
std::string expr_text(std::string_view source, const Expr* e) {
    // The expression's range leaves out its own parentheses, so they are put back: for `(a or
    // b).get_param(...)` the receiver comes out as `(a or b)`. Without them the new call would
    // bind to `b` alone.
    std::string text(slice(source, e->range));
    return e->parenthesized() ? "(" + text + ")" : text;
}

// Null for a call such as `foo()`, whose callee is no attribute, so check the result before use.
const Attribute* callee_attribute(const Call& call) { return call.func->as<Attribute>(); }

// A starred argument is turned down because it can stand for any number of values, so the count of
// written arguments would prove nothing.
bool only_plain_positionals(const Call& call, std::size_t count) {
    if (call.args.size() != count || !call.keywords.empty()) return false;
    return std::none_of(call.args.begin(), call.args.end(), [](const Expr* a) { return a->is<Starred>(); });
}

// --- U2017 -------------------------------------------------------------------

bool is_config_parameter_call(const Attribute& callee, const std::set<std::string_view>& names) {
    // A receiver reached through `env` is recognised by its model name. Otherwise the receiver is
    // followed inward through attributes and calls to its root: `icp.sudo().get_param` leads to
    // the call `icp.sudo()`, the attribute `icp.sudo` and the name `icp`, which must be in
    // `names`. Another kind of expression, such as a subscript, ends the walk with false.
    if (pyrules::env_model_name(&callee) == std::optional<std::string_view>("ir.config_parameter")) return true;
    const Expr* e = callee.value;
    while (true) {
        if (const auto* a = e->as<Attribute>())
            e = a->value;
        else if (const auto* c = e->as<Call>())
            e = c->func;
        else
            break;
    }
    const auto* name = e->as<Name>();
    return name && names.count(name->id);
}

// Accepts an optional sign and decimal digits that fit a signed 64-bit integer. Empty text, a lone
// sign, spaces and underscores are refused, so the caller trims first.
bool parses_as_int(std::string_view v) {
    std::size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    if (i == v.size()) return false;
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        unsigned digit = static_cast<unsigned>(v[i] - '0');
        // Tests for overflow before multiplying. With magnitude 922337203685477580 and the
        // positive limit, a digit 8 gives (limit - 8) / 10 = 922337203685477579, so it is refused,
        // while 7 gives 922337203685477580 and passes. The negative limit is one higher, which
        // lets the 8 through.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

bool parses_as_float(std::string_view v) {
    std::size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::string word;
    for (std::size_t j = i; j < v.size(); ++j) word += static_cast<char>(std::tolower(static_cast<unsigned char>(v[j])));
    if (word == "inf" || word == "infinity" || word == "nan") return true;
    auto digits = [&] {
        std::size_t from = i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        return i > from;
    };
    // Digits are required before the point and after the exponent mark, but not after the point:
    // `5.` and `1e3` are accepted, `.5` and `1e` are refused.
    if (!digits()) return false;
    if (i < v.size() && v[i] == '.') {
        ++i;
        digits();
    }
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == v.size();
}

// `arguments` includes its parentheses, so the caller can join the pieces around the accessor name
// without adding any: `icp`, `.get_int` and `('a.b', 10)`.
struct TypedGetParam {
    std::string receiver;   // R
    std::string arguments;  // A
};

// The callee of `inner` must be an attribute, since it is dereferenced without a check;
// check_upgrade_config_parameter makes sure of that.
TypedGetParam typed_get_param_call(std::string_view source, const Call& inner, bool integer) {
    const Attribute& callee = *callee_attribute(inner);
    TypedGetParam out;
    out.receiver = expr_text(source, callee.value);
    // The arguments are taken as source text from the opening parenthesis to the end of the call,
    // which keeps their layout and comments. The search starts after the callee, so parentheses
    // within the receiver are not mistaken for the argument list.
    std::size_t open = source.find('(', callee.range.end);
    if (open == std::string_view::npos || open > inner.range.end) open = callee.range.end;
    out.arguments = std::string(source.substr(open, inner.range.end - open));
    // A string default that reads as a number loses its quotes to suit the typed accessor: for an
    // integer, `('a.b', ' 10 ')` becomes `('a.b', 10)`. An f-string or another kind of default
    // keeps its source text.
    if (only_plain_positionals(inner, 2)) {
        if (const auto* lit = inner.args[1]->as<StringLit>(); lit && !pyrules::is_fstring_piece(*lit)) {
            std::string_view value = unicode::trim_whitespace(lit->value);
            if (integer ? parses_as_int(value) : parses_as_float(value))
                out.arguments = fmt::format("({}, {})", expr_text(source, inner.args[0]), value);
        }
    }
    return out;
}

// --- U2020 -------------------------------------------------------------------

constexpr std::string_view REMOVED_METHODS[] = {
    "check_access_rights",       "check_access_rule", "_filter_access_rules", "_filter_access_rules_python",
    "check_field_access_rights", "_check_recursion",  "_check_m2m_recursion", "toggle_active",
};

bool is_removed_method(std::string_view name) {
    return std::find(std::begin(REMOVED_METHODS), std::end(REMOVED_METHODS), name) != std::end(REMOVED_METHODS);
}

// Calls written directly as an operand where a bare `not ...` would not
// parse (`a == x()`, `x().y`, `-x()`, `x()[0]`, `x()()`, `**x()`).
std::set<std::uint32_t> tight_operand_calls(Body body) {
    std::set<std::uint32_t> out;
    auto add = [&](const Expr* e) {
        // A call already in parentheses is left out, because those stay in the file around the
        // replacement.
        if (e && e->is<Call>() && !e->parenthesized()) out.insert(e->range.start);
    };
    for_each_expr(body, [&](const Expr& e) {
        if (const auto* b = e.as<BinOp>()) {
            add(b->left);
            add(b->right);
        } else if (const auto* c = e.as<Compare>()) {
            // The left side matters as much as the right: `not x() == a` would parse, but it
            // negates the whole comparison.
            add(c->left);
            for (const Expr* x : c->comparators) add(x);
        } else if (const auto* u = e.as<UnaryOp>()) {
            // `not not x()` is valid Python, so an operand of `not` needs no parentheses, unlike
            // that of `-`.
            if (u->op != UnaryOpKind::Not) add(u->operand);
        } else if (const auto* a = e.as<Attribute>()) {
            add(a->value);
        } else if (const auto* s = e.as<Subscript>()) {
            add(s->value);
        } else if (const auto* call = e.as<Call>()) {
            add(call->func);
            // A keyword without a name is a `**x()` argument. A named one is not tight, since
            // `f(a=not x())` parses.
            for (const Keyword& k : call->keywords)
                if (!k.name) add(k.value);
        } else if (const auto* w = e.as<Await>()) {
            add(w->value);
        } else if (const auto* st = e.as<Starred>()) {
            add(st->value);
        }
    });
    return out;
}

// Rewrites a recursion check to `_has_cycle`, whose answer is the opposite: the old methods return
// true when there is no cycle. With `negate` the new call gets a `not`; without it, `range` must
// cover an existing `not`, which the replacement swallows. Yields nothing for other methods and
// for argument shapes it does not map.
std::optional<Edit> has_cycle_edit(std::string_view source, const Call& call, Range range, bool negate,
                                   bool wrap = false) {
    const Attribute* callee = callee_attribute(call);
    if (!callee) return std::nullopt;
    std::string argument;
    if (callee->attr.name == "_check_recursion") {
        if (!call.args.empty() || !call.keywords.empty()) return std::nullopt;
    } else if (callee->attr.name == "_check_m2m_recursion") {
        if (!only_plain_positionals(call, 1)) return std::nullopt;
        // The single argument is carried over: `records._check_m2m_recursion('child_ids')` becomes
        // `not records._has_cycle('child_ids')`.
        argument = std::string(slice(source, call.args[0]->range));
    } else {
        return std::nullopt;
    }
    std::string text = fmt::format("{}{}._has_cycle({})", negate ? "not " : "", expr_text(source, callee->value),
                                   argument);
    // `a == x._check_recursion()` needs `a == (not x._has_cycle())`, as Python does not accept a
    // bare `not` after `==`.
    if (negate && wrap) text = "(" + text + ")";
    return pyrules::edit_replace(range.start, range.end, std::move(text));
}

}  // namespace

// Works in three steps: collect the names assigned from the model, rewrite the `int(...)` and
// `float(...)` conversions around `get_param`, then report the remaining calls. The conversions
// must come before the rest, as they fill `handled`; otherwise an inner `get_param` would be
// reported twice, with edits that overlap.
void check_upgrade_config_parameter(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    const RuleDescriptor& rule = rule_by_code("U2017");

    std::set<std::string_view> names;
    for_each_stmt(file.body(), [&](const Stmt& s) {
        // The assigned value is searched as text, so `icp =
        // self.env['ir.config_parameter'].sudo()` adds `icp`. Only plain names are collected; a
        // target such as `self.icp` is not.
        const auto* assign = s.as<Assign>();
        if (!assign || slice(source, assign->value->range).find("ir.config_parameter") == std::string_view::npos)
            return;
        for (const Expr* target : assign->targets)
            if (const auto* n = target->as<Name>()) names.insert(n->id);
    });

    std::set<std::uint32_t> handled;
    for_each_expr(file.body(), [&](const Expr& e) {
        const auto* outer = e.as<Call>();
        if (!outer) return;
        std::string_view type = name_id(outer->func);
        // The conversion must hold the `get_param` call as its sole argument.
        // `int(icp.get_param('a') or 0)` and `int(icp.get_param('a'), 16)` do not qualify, and
        // their inner call is offered `get_str` below.
        if ((type != "int" && type != "float") || !only_plain_positionals(*outer, 1)) return;
        const auto* inner = outer->args[0]->as<Call>();
        const Attribute* callee = inner ? callee_attribute(*inner) : nullptr;
        if (!callee || callee->attr.name != "get_param" || !is_config_parameter_call(*callee, names)) return;
        bool integer = type == "int";
        std::string_view accessor = integer ? "get_int" : "get_float";
        TypedGetParam parts = typed_get_param_call(source, *inner, integer);
        handled.insert(inner->range.start);
        std::string replacement = fmt::format("{}.{}{}", parts.receiver, accessor, parts.arguments);
        // Inside `int(...)` the receiver may run over several lines. The edit removes those
        // parentheses, so new ones are added; otherwise a line break could end the statement
        // early. The arguments need no such care, having parentheses of their own.
        if (parts.receiver.find('\n') != std::string::npos || parts.receiver.find('\r') != std::string::npos)
            replacement = "(" + replacement + ")";
        auto& d = checker.report(rule, inner->range.start,
                                 fmt::format("`get_param` was removed in Odoo 20.0; use `{}`", accessor));
        d.fix = pyrules::fix_unsafe(fmt::format("Use `{}`", accessor),
                                    {pyrules::edit_replace(outer->range.start, outer->range.end, replacement)});
    });

    for_each_expr(file.body(), [&](const Expr& e) {
        const auto* call = e.as<Call>();
        const Attribute* callee = call ? callee_attribute(*call) : nullptr;
        if (!callee || handled.count(call->range.start)) return;
        std::string_view method = callee->attr.name;
        if (method != "get_param" && method != "set_param") return;
        if (!is_config_parameter_call(*callee, names)) return;
        std::string_view typed = method == "get_param" ? "get_str" : "set_str";
        auto& d = checker.report(rule, call->range.start,
                                 fmt::format("`{}` was removed in Odoo 20.0; use `{}` or another typed method", method,
                                             typed));
        d.fix = pyrules::fix_unsafe(fmt::format("Use `{}`", typed),
                                    {pyrules::edit_replace(callee->attr.range.start, callee->attr.range.end,
                                                           std::string(typed))});
    });
}

// Reports an attribute named `datas` whatever its object, and a plain string key of that name in a
// dictionary. Only a key whose value is directly a `b64encode` call gets a fix: `{'datas':
// base64.b64encode(x)}` becomes `{'raw': x}`, because `raw` takes the bytes unencoded. With
// `.decode()` after the call there is no fix.
void check_upgrade_attachment_datas(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    const RuleDescriptor& rule = rule_by_code("U2018");
    static constexpr std::string_view MESSAGE = "`ir.attachment.datas` was removed in Odoo 20.0; use `raw`";
    for_each_expr(file.body(), [&](const Expr& e) {
        if (const auto* attr = e.as<Attribute>()) {
            if (attr->attr.name == "datas") checker.report(rule, attr->attr.range.start, std::string(MESSAGE));
            return;
        }
        const auto* dict = e.as<Dict>();
        if (!dict) return;
        for (const DictItem& item : dict->items) {
            const auto* key = item.key ? item.key->as<StringLit>() : nullptr;
            if (!key || pyrules::is_fstring_piece(*key) || key->value != "datas") continue;
            auto& d = checker.report(rule, key->range.start, std::string(MESSAGE));
            const auto* call = item.value->as<Call>();
            const Attribute* callee = call ? callee_attribute(*call) : nullptr;
            if (!callee || callee->attr.name != "b64encode" || !only_plain_positionals(*call, 1)) continue;
            // Skips a prefix such as `u` to find the quote character, so the new key keeps the
            // style: `u'datas'` becomes `'raw'`.
            std::size_t q = key->range.start;
            while (q < key->range.end && std::isalpha(static_cast<unsigned char>(source[q]))) ++q;
            char quote = q < key->range.end && source[q] == '\'' ? '\'' : '"';
            d.fix = pyrules::fix_safe(
                "Use `raw`",
                {pyrules::edit_replace(key->range.start, key->range.end, fmt::format("{}raw{}", quote, quote)),
                 pyrules::edit_replace(call->range.start, call->range.end,
                                       std::string(slice(source, call->args[0]->range)))});
        }
    });
}

// Overrides in model classes are reported first, then calls. Calls under a `not` must come before
// the other calls, since `not x._check_recursion()` becomes `x._has_cycle()` as a whole; the
// general pass would turn it into `not not x._has_cycle()`.
void check_upgrade_removed_access_methods(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    const RuleDescriptor& rule = rule_by_code("U2020");

    for (const ClassDef* cls : py::collect_class_defs(file.body())) {
        if (!pyrules::model_class_base(file.imports(), *cls)) continue;
        pyrules::for_each_method(*cls, [&](const FunctionDef& def) {
            if (is_removed_method(def.name.name))
                checker.report(rule, def.name.range.start,
                               fmt::format("`{}` was removed in Odoo 20.0; this override is never called",
                                           def.name.name));
        });
    }

    std::set<std::uint32_t> handled;
    for_each_expr(file.body(), [&](const Expr& e) {
        const auto* u = e.as<UnaryOp>();
        if (!u || u->op != UnaryOpKind::Not) return;
        const auto* call = u->operand->as<Call>();
        if (!call) return;
        auto edit = has_cycle_edit(source, *call, u->range, false);
        if (!edit) return;
        handled.insert(call->range.start);
        auto& d = checker.report(rule, call->range.start,
                                 fmt::format("`{}()` was removed in Odoo 20.0", callee_attribute(*call)->attr.name));
        d.fix = pyrules::fix_safe("Use `_has_cycle`", {*edit});
    });

    std::set<std::uint32_t> tight = tight_operand_calls(file.body());
    for_each_expr(file.body(), [&](const Expr& e) {
        const auto* call = e.as<Call>();
        const Attribute* callee = call ? callee_attribute(*call) : nullptr;
        if (!callee || !is_removed_method(callee->attr.name) || handled.count(call->range.start)) return;
        auto& d = checker.report(rule, call->range.start,
                                 fmt::format("`{}()` was removed in Odoo 20.0", callee->attr.name));
        // Removed methods other than the two recursion checks get no edit here and are reported
        // without a fix.
        if (auto edit = has_cycle_edit(source, *call, call->range, true, tight.count(call->range.start) > 0))
            d.fix = pyrules::fix_safe("Use `_has_cycle`", {*edit});
    });
}

void check_upgrade_read_group_signature(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2021");
    for_each_expr(file.body(), [&](const Expr& e) {
        const auto* call = e.as<Call>();
        const Attribute* callee = call ? callee_attribute(*call) : nullptr;
        if (!callee || callee->attr.name != "read_group") return;
        // The old signature is recognised by these keywords alone; a call that passes only
        // positional arguments is not reported.
        bool old = false;
        for (std::string_view k : {"lazy", "orderby", "fields"}) old = old || pyrules::keyword_named(*call, k);
        if (old)
            checker.report(rule, call->range.start,
                           "`read_group` takes `(domain, groupby, aggregates, \u2026)` and returns tuples since Odoo "
                           "20.0");
    });
}

// The receiver must be an attribute named `pool` or `registry`, so `registry.clear_cache()` on a
// plain variable is not matched. A fix is attached only to `clear_cache` with at most one plain
// positional argument.
void check_upgrade_registry_clear_cache(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2022");
    for_each_expr(file.body(), [&](const Expr& e) {
        const auto* call = e.as<Call>();
        const Attribute* callee = call ? callee_attribute(*call) : nullptr;
        if (!callee || (callee->attr.name != "clear_cache" && callee->attr.name != "clear_all_caches")) return;
        const auto* object = callee->value->as<Attribute>();
        if (!object || (object->attr.name != "pool" && object->attr.name != "registry")) return;
        auto& d = checker.report(
            rule, call->range.start,
            fmt::format("`{}.{}()` was removed in Odoo 20.0; use `env.transaction.invalidate_ormcache()`",
                        object->attr.name, callee->attr.name));
        if (callee->attr.name != "clear_cache" || call->args.size() > 1 || !call->keywords.empty()) return;
        if (!call->args.empty() && call->args[0]->is<Starred>()) return;
        // The edit runs from `pool` or `registry` through the method name and leaves the arguments
        // alone. `self.pool.clear_cache()` becomes `self.env.transaction.invalidate_ormcache()`,
        // and `self.env.registry.clear_cache('x')` becomes
        // `self.env.transaction.invalidate_ormcache('x')`. In the `registry` case an attribute
        // `env` must stand directly before it, because the new text starts at `transaction`.
        bool pool = object->attr.name == "pool";
        const auto* env = object->value->as<Attribute>();
        if (!pool && !(env && env->attr.name == "env")) return;
        d.fix = pyrules::fix_safe("Use `transaction.invalidate_ormcache`",
                                  {pyrules::edit_replace(object->attr.range.start, callee->attr.range.end,
                                                         pool ? "env.transaction.invalidate_ormcache"
                                                              : "transaction.invalidate_ormcache")});
    });
}

}  // namespace vesk::v20
