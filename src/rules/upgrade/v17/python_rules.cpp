// 17.0 upgrade rules over Python files and manifests.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "checker/checker.hpp"
#include "rules/python/helpers.hpp"
#include "rules/upgrade/v17/python_walk.hpp"
#include "rules/upgrade/v17/rules.hpp"
#include "settings/settings.hpp"

namespace vesk {

using namespace py;
using upgrade::attr_call;
using upgrade::each_expr;
using upgrade::each_stmt;
using upgrade::replace_edit;

namespace {

// 17.0 still has `name_get` (deprecated); 18.0 removed it, so that a call
// there raises `AttributeError`.
std::string name_get_message(const PythonRuleContext& ctx) {
    // An unknown series falls back to the deprecation text, the milder of the two. With 17.0 the
    // last line applies, with 18.0 or later the removal text.
    const std::optional<OdooVersion> series = run_series(ctx.settings, ctx.module, true);
    if (series && *series >= OdooVersion{18, 0})
        return "`name_get()` was removed in Odoo 18.0 and raises `AttributeError`; read `display_name`";
    return "`name_get()` is deprecated since Odoo 17.0; read `display_name`";
}

// Covers positional-only, ordinary and keyword-only parameters as well as the starred ones. The
// last two may be absent, hence the tests before their names are read.
bool any_param_named(const Arguments& a, std::string_view name) {
    for (const Arg& x : a.posonlyargs)
        if (x.name.name == name) return true;
    for (const Arg& x : a.args)
        if (x.name.name == name) return true;
    if (a.vararg && a.vararg->name.name == name) return true;
    for (const Arg& x : a.kwonlyargs)
        if (x.name.name == name) return true;
    return a.kwarg && a.kwarg->name.name == name;
}

// The receiver walk of the removed recordset methods: through method
// calls and attributes other than `env`, down to `self` or `env[...]`.
bool recordset_receiver(const Expr* e) {
    // Each turn moves one step to the left. For `self.partner_id.sudo().flush()` the receiver goes
    // from the `sudo()` call to `self.partner_id`, then to `self`, and is accepted. For
    // `self.env["res.partner"].flush()` it is the subscript of `.env` that accepts it.
    while (e) {
        if (const auto* call = e->as<Call>()) {
            const auto* attr = call->func->as<Attribute>();
            // A call of something other than an attribute, like `get_records()`, says nothing
            // about what it returns, so the walk gives up.
            if (!attr) return false;
            e = attr->value;
            continue;
        }
        if (const auto* attr = e->as<Attribute>()) {
            // A cursor (`self.env.cr`, `self._cr`) keeps its `flush()`.
            if (attr->attr.name == "env" || attr->attr.name == "cr" || attr->attr.name == "_cr") return false;
            e = attr->value;
            continue;
        }
        if (name_id(e) == "self") return true;
        if (const auto* sub = e->as<Subscript>()) {
            const auto* base = sub->value->as<Attribute>();
            // Only an item taken from an `.env` attribute counts as a model; other subscripts,
            // such as `rows[0]`, are refused.
            return base && base->attr.name == "env";
        }
        return false;
    }
    return false;
}

// The root of the receiver walk when it is the bare name `self`.
bool rooted_at_self(const Expr* e) {
    // A subscript ends this walk, so `self.env["res.partner"]` is not rooted at `self` here. That
    // is what the caller needs: the class around the call tells nothing about a model fetched from
    // the environment.
    while (e) {
        if (const auto* call = e->as<Call>()) {
            const auto* attr = call->func->as<Attribute>();
            if (!attr) return false;
            e = attr->value;
        } else if (const auto* attr = e->as<Attribute>()) {
            e = attr->value;
        } else {
            return name_id(e) == "self";
        }
    }
    return false;
}

// The class whose method binds `self` at this point: the innermost class
// scope with a function inside it. Null at module level.
const ClassDef* self_class(pyrules::Parents parents) {
    bool in_function = false;
    // Goes from the innermost scope outwards. An expression inside a lambda or nested function of
    // a method still finds the method's class, while one directly in a class body gives null,
    // because no function was crossed before the class.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
        if (it->kind == pyrules::ScopeKind::Function) in_function = true;
        if (const ClassDef* cls = it->class_def()) return in_function ? cls : nullptr;
    }
    return nullptr;
}

// The model of `env['model']` reached through the methods that return a
// recordset of the same model (`sudo()`, `with_company(...)`, ...).
std::optional<std::string_view> same_model_receiver(const Expr* e) {
    // Peels off calls one at a time: `self.env["ir.default"].sudo().with_company(c)` loses
    // `with_company`, then `sudo`, and leaves the subscript. Any other method ends the search,
    // since its result may be something else.
    while (const auto* call = e ? e->as<Call>() : nullptr) {
        const auto* attr = call->func->as<Attribute>();
        if (!attr) return std::nullopt;
        std::string_view m = attr->attr.name;
        if (m != "sudo" && m != "with_company" && m != "with_context" && m != "with_user" && m != "with_env" &&
            m != "with_prefetch")
            return std::nullopt;
        e = attr->value;
    }
    const auto* sub = e ? e->as<Subscript>() : nullptr;
    if (!sub) return std::nullopt;
    const Expr* base = sub->value;
    // Accepts both the bare name `env` and any attribute called `env`, as in `self.env` or
    // `request.env`.
    bool is_env = name_id(base) == "env" || (base->kind == ExprKind::Attribute && base->cast<Attribute>().attr.name == "env");
    if (!is_env) return std::nullopt;
    // A key that is a variable has no literal value, so the model stays unknown.
    return pyrules::string_literal_value(sub->slice);
}

}  // namespace

// Works in three passes: overrides in model classes, then the pattern `x.name_get()[0][1]`, which
// can be rewritten, then the remaining calls, which are only reported.
void check_upgrade_name_get(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1709");
    std::string_view source = ctx.source;
    Body body = ctx.parsed.body();
    for (const ClassDef* cls : py::collect_class_defs(body)) {
        if (!pyrules::model_class_base(ctx.imports, *cls)) continue;
        pyrules::for_each_method(*cls, [&](const FunctionDef& def) {
            if (def.name.name == "name_get")
                checker.report(rule, def.name.range.start,
                               "`name_get` overrides are ignored since Odoo 17.0; override `_compute_display_name`");
        });
    }
    const std::string message = name_get_message(ctx);
    // Start offsets of the calls reported with a fix. The last pass skips them, so one call does
    // not get two findings.
    std::set<std::uint32_t> fixed;
    // The outer subscript is matched first and the call is reached through it, because the fix has
    // to replace the whole of `x.name_get()[0][1]`. A separate pass makes the result independent
    // of the order in which the nested expressions are visited.
    each_expr(body, [&](const Expr& e) {
        const auto* outer = e.as<Subscript>();
        if (!outer) return;
        const auto* inner = outer->value->as<Subscript>();
        if (!inner) return;
        auto ac = attr_call(*inner->value);
        if (!ac || ac.attr->attr.name != "name_get" || !ac.call->args.empty() || !ac.call->keywords.empty()) return;
        // The indexes are compared as source text, so they must be written exactly `0` and `1`.
        // This picks the name out of the first `(id, name)` pair.
        if (pyrules::node_text(source, inner->slice->range) != "0" ||
            pyrules::node_text(source, outer->slice->range) != "1")
            return;
        fixed.insert(ac.call->range.start);
        // The receiver is copied from the source as written: `order.partner_id.name_get()[0][1]`
        // becomes `order.partner_id.display_name`.
        std::string replacement(pyrules::source_slice(source, ac.attr->value->range));
        replacement += ".display_name";
        Diagnostic& d = checker.report(rule, ac.call->range.start, message);
        d.fix = pyrules::fix_safe("Use `display_name`", {replace_edit(outer->range, std::move(replacement))});
    });
    each_expr(body, [&](const Expr& e) {
        auto ac = attr_call(e);
        if (!ac || ac.attr->attr.name != "name_get" || fixed.count(ac.call->range.start)) return;
        checker.report(rule, ac.call->range.start, message);
    });
}

// Every class is examined, with no test of its bases, since the method name is specific enough.
// `args` and `name_get_uid` are parameters of the old signature, and either one is enough for a
// finding.
void check_upgrade_name_search_signature(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1710");
    for (const ClassDef* cls : py::collect_class_defs(ctx.parsed.body()))
        pyrules::for_each_method(*cls, [&](const FunctionDef& def) {
            if (def.name.name != "_name_search") return;
            if (any_param_named(*def.args, "args") || any_param_named(*def.args, "name_get_uid"))
                checker.report(rule, def.name.range.start,
                               "`_name_search(name, domain, operator, limit, order)` is the signature since Odoo "
                               "17.0");
        });
}

// Any `count=` passed to `search` or `_search` is reported, but a fix is offered only for calls
// that `search_count` can take over. The early returns after the report therefore drop the fix and
// not the finding.
void check_upgrade_search_count_true(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1711");
    each_expr(ctx.parsed.body(), [&](const Expr& e) {
        auto ac = attr_call(e);
        if (!ac) return;
        std::string_view method = ac.attr->attr.name;
        if (method != "search" && method != "_search") return;
        const Keyword* count = pyrules::keyword_named(*ac.call, "count");
        if (!count) return;
        Diagnostic& d = checker.report(rule, count->range.start,
                                       "`count=` was removed from `search` in Odoo 17.0; use `search_count`");
        // A second positional argument of `search` is the offset, which `search_count` does not
        // have. For `_search` there is no fix at all.
        if (method != "search" || ac.call->args.size() > 1) return;
        for (const Keyword& k : ac.call->keywords) {
            std::string_view n = k.name.name;
            // Other keywords, such as `order` or `offset`, have no place in the new call.
            if (n != "domain" && n != "count" && n != "limit") return;
        }
        const auto* value = count->value->as<BoolLit>();
        // Only a literal `True` is certain to ask for a count. With `count=flag` the call may
        // return records, and `count=False` never returns a number.
        if (!value || !value->value) return;
        std::vector<Range> ranges = pyrules::call_argument_ranges(*ac.call);
        // Removing an argument also means removing one comma, so its neighbours must be found in
        // source order.
        std::sort(ranges.begin(), ranges.end(), [](Range a, Range b) { return a.start < b.start; });
        auto it = std::find(ranges.begin(), ranges.end(), count->range);
        if (it == ranges.end()) return;
        std::vector<Edit> edits{replace_edit(ac.attr->attr.range, "search_count")};
        // With `count=True` as the sole argument, an empty domain takes its place:
        // `search(count=True)` becomes `search_count([])`.
        if (ranges.size() == 1)
            edits.push_back(replace_edit(count->range, "[]"));
        else if (it != ranges.begin())
            edits.push_back(replace_edit((it - 1)->end, count->range.end, ""));
        else
            edits.push_back(replace_edit(count->range.start, (it + 1)->start, ""));
        d.fix = pyrules::fix_safe("Use `search_count`", std::move(edits));
    });
}

void check_upgrade_removed_recordset_methods(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1712");
    std::string_view source = ctx.source;
    // `self` of a class that is no Odoo model (a field, a cursor, a test
    // case), or of a class with its own method of that name, is no recordset.
    auto foreign_self = [&](const ClassDef* cls, std::string_view method) {
        // Outside any class there is nothing to say that `self` is foreign, so the call is still
        // reported.
        if (!cls) return false;
        if (!pyrules::model_class_base(ctx.imports, *cls) && !pyrules::declares_model_name(*cls)) return true;
        bool own = false;
        // An own method counts only if it stands in this class; one inherited from a base is not
        // looked up here.
        pyrules::for_each_method(*cls, [&](const FunctionDef& def) { own = own || def.name.name == method; });
        return own;
    };
    upgrade::each_expr_scoped(ctx.parsed.body(), [&](const Expr& e, pyrules::Parents parents) {
        auto ac = attr_call(e);
        if (!ac) return;
        std::string_view method = ac.attr->attr.name;
        // Stays empty for `fields_get_keys` and `fields_view_get`, which have no one-for-one new
        // name. The first is rewritten separately below and the second is only reported.
        std::string_view replacement;
        if (method == "flush" || method == "recompute")
            replacement = "env.flush_all";
        else if (method == "refresh" || method == "invalidate_cache")
            replacement = "env.invalidate_all";
        else if (method == "get_xml_id")
            replacement = "get_external_id";
        else if (method != "fields_get_keys" && method != "fields_view_get")
            return;
        // Names like `flush` and `refresh` are common on files, cursors and other objects, so the
        // receiver must look like a recordset. The class is consulted only when the chain starts
        // at `self`.
        if (!recordset_receiver(ac.attr->value)) return;
        if (rooted_at_self(ac.attr->value) && foreign_self(self_class(parents), method)) return;
        Diagnostic& d = checker.report(rule, ac.call->range.start, fmt::format("`{}()` was removed in Odoo 17.0", method));
        // The arguments of the old methods need not suit the new ones, so only a call without any
        // is rewritten.
        if (!ac.call->args.empty() || !ac.call->keywords.empty()) return;
        if (!replacement.empty()) {
            // Only the method's name is replaced and the parentheses stay: `self.flush()` becomes
            // `self.env.flush_all()`.
            d.fix = pyrules::fix_safe(fmt::format("Use `{}()`", replacement),
                                      {replace_edit(ac.attr->attr.range, std::string(replacement))});
        } else if (method == "fields_get_keys") {
            // Here the whole call is replaced, since the receiver moves inside:
            // `self.fields_get_keys()` becomes `list(self._fields)`.
            std::string text = "list(" + std::string(pyrules::source_slice(source, ac.attr->value->range)) + "._fields)";
            d.fix = pyrules::fix_safe("Use `list(x._fields)`", {replace_edit(ac.call->range, std::move(text))});
        }
    });
}

// Goes through the direct statements of each class body, where fields are defined, and reports
// `states=` in calls of the form `fields.Something(...)`. The finding points at the keyword, not
// at the field.
void check_upgrade_field_states(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1713");
    for (const ClassDef* cls : py::collect_class_defs(ctx.parsed.body()))
        for (const Stmt* s : cls->body) {
            const auto* assign = s->as<Assign>();
            if (!assign) continue;
            auto ac = attr_call(*assign->value);
            if (!ac || name_id(ac.attr->value) != "fields") continue;
            if (const Keyword* states = pyrules::keyword_named(*ac.call, "states"))
                checker.report(rule, states->range.start,
                               "The field `states` parameter is ignored since Odoo 17.0; set `readonly`/`invisible` "
                               "in the views");
        }
}

namespace {

// An empty result means that the name was not removed. Callers use it as their test, so this is
// the single list of affected names.
std::string_view savepoint_replacement(std::string_view name) {
    if (name == "SavepointCase") return "TransactionCase";
    if (name == "HttpSavepointCase") return "HttpCase";
    return {};
}

// Must be called only with a name that has a replacement, or the message and the edit would hold
// an empty name. `range` covers the identifier alone, so in `common.SavepointCase` the prefix is
// kept.
void report_savepoint(Checker& checker, const RuleDescriptor& rule, std::string_view old_name, Range range) {
    std::string_view new_name = savepoint_replacement(old_name);
    Diagnostic& d =
        checker.report(rule, range.start, fmt::format("`{}` was removed in Odoo 17.0; use `{}`", old_name, new_name));
    d.fix = pyrules::fix_safe(fmt::format("Use `{}`", new_name), {replace_edit(range, std::string(new_name))});
}

}  // namespace

// Imports and uses are handled separately because an imported name is part of the statement and
// not an expression. Each occurrence gets its own finding and edit, so the import and the base
// class are renamed alike. An alias after `as` is not touched.
void check_upgrade_savepoint_case(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1714");
    struct Hook {
        Checker& checker;
        const RuleDescriptor& rule;
        void on_stmt(const Stmt& s, pyrules::Parents) {
            const auto* imp = s.as<ImportFrom>();
            if (!imp) return;
            for (const Alias& a : imp->names)
                if (!savepoint_replacement(a.name.name).empty()) report_savepoint(checker, rule, a.name.name, a.name.range);
        }
        void on_expr(const Expr& e, pyrules::Parents) {
            if (const auto* n = e.as<Name>()) {
                if (!savepoint_replacement(n->id).empty()) report_savepoint(checker, rule, n->id, n->range);
            } else if (const auto* a = e.as<Attribute>()) {
                if (!savepoint_replacement(a->attr.name).empty())
                    report_savepoint(checker, rule, a->attr.name, a->attr.range);
            }
        }
    } hook{checker, rule};
    pyrules::walk_module(ctx.parsed.body(), hook);
}

void check_upgrade_old_exceptions(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1715");
    struct Hook {
        Checker& checker;
        const RuleDescriptor& rule;
        void on_stmt(const Stmt& s, pyrules::Parents) {
            const auto* imp = s.as<ImportFrom>();
            if (!imp || imp->level != 0 || imp->module.name != "odoo.exceptions") return;
            // No fix is offered for the import: renaming it alone would leave the uses of the old
            // name in the file unbound.
            for (const Alias& a : imp->names)
                if (a.name.name == "Warning" || a.name.name == "except_orm")
                    checker.report(rule, a.name.range.start,
                                   fmt::format("`odoo.exceptions.{}` was removed in Odoo 17.0; use `UserError`",
                                               a.name.name));
        }
        void on_expr(const Expr& e, pyrules::Parents) {
            const auto* a = e.as<Attribute>();
            // Matches by the bare name `exceptions`, as brought in by `from odoo import
            // exceptions`; the import itself is not checked.
            if (!a || name_id(a->value) != "exceptions") return;
            if (a->attr.name != "Warning" && a->attr.name != "except_orm") return;
            Diagnostic& d = checker.report(
                rule, a->range.start,
                fmt::format("`exceptions.{}` was removed in Odoo 17.0; use `UserError`", a->attr.name));
            // The rename keeps the prefix, giving `exceptions.UserError`. `except_orm` is reported
            // without a fix.
            if (a->attr.name == "Warning")
                d.fix = pyrules::fix_safe("Use `UserError`", {replace_edit(a->attr.range, "UserError")});
        }
    } hook{checker, rule};
    pyrules::walk_module(ctx.parsed.body(), hook);
}

void check_upgrade_norecompute(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1717");
    // The method name alone decides, and the finding carries no fix.
    each_expr(ctx.parsed.body(), [&](const Expr& e) {
        auto ac = attr_call(e);
        if (ac && ac.attr->attr.name == "norecompute")
            checker.report(rule, ac.call->range.start, "`norecompute()` does nothing since Odoo 17.0");
    });
}

void check_upgrade_ir_default_get(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1718");
    each_expr(ctx.parsed.body(), [&](const Expr& e) {
        auto ac = attr_call(e);
        if (!ac || ac.attr->attr.name != "get") return;
        // `get` is also a method of dicts and many other objects, so the receiver must lead back
        // to `env["ir.default"]`. An unknown model is an empty optional and compares unequal.
        if (same_model_receiver(ac.attr->value) != std::optional<std::string_view>("ir.default")) return;
        Diagnostic& d = checker.report(rule, ac.call->range.start, "`ir.default.get()` is `_get()` since Odoo 17.0");
        // The arguments stay as they are: `self.env["ir.default"].get("sale.order", "note")` only
        // has its method name changed to `_get`.
        d.fix = pyrules::fix_safe("Use `_get()`", {replace_edit(ac.attr->attr.range, "_get")});
    });
}

void check_upgrade_private_read_group(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1719");
    each_expr(ctx.parsed.body(), [&](const Expr& e) {
        auto ac = attr_call(e);
        if (!ac || ac.attr->attr.name != "_read_group") return;
        // A call is recognised as old by its keywords. One that passes everything by position
        // cannot be told apart this way and gives no finding.
        for (const Keyword& k : ac.call->keywords) {
            std::string_view n = k.name.name;
            if (n == "orderby" || n == "fields" || n == "lazy") {
                checker.report(rule, ac.call->range.start,
                               "`_read_group` takes `(domain, groupby, aggregates, \xE2\x80\xA6)` and returns tuples "
                               "since Odoo 17.0");
                // Leaves at the first old keyword, so a call with both `fields=` and `lazy=` is
                // reported once.
                return;
            }
        }
    });
}

void check_upgrade_openerp_manifest(const ManifestRuleContext& ctx, Checker& checker) {
    // The file name alone decides, whatever the manifest contains. The finding is placed at offset
    // 0 because it concerns the file as a whole.
    if (!ctx.path.ends_with("__openerp__.py")) return;
    checker.report(rule_by_code("U1720"), 0,
                   "`__openerp__.py` is deprecated since Odoo 17.0; rename it `__manifest__.py`");
}

void check_upgrade_removed_asset_bundles(const ManifestRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1721");
    const ManifestExpr* assets = ctx.manifest.get("assets");
    // Without an `assets` dict literal there are no keys to compare.
    if (!assets || assets->kind != ManifestExpr::Kind::Dict) return;
    for (std::size_t i = 0; i < assets->entry_count(); ++i) {
        const ManifestExpr& key = assets->key(i);
        if (!key.is_string()) continue;
        // Full names are compared, so `web.assets_common` does not also catch
        // `web.assets_common_lazy`, which the 16.0 rules cover. Only keys are looked at here, not
        // the entries inside the lists.
        if (key.value == "web.assets_common" || key.value == "web.assets_backend_prod_only" ||
            key.value == "web.frontend_legacy")
            checker.report(rule, key.start,
                           fmt::format("The `{}` bundle was removed in Odoo 17.0; its files are not loaded", key.value));
    }
}

}  // namespace vesk
