// U1901, U1906, U1907, U1909-U1914, U1924: renamed, removed and
// deprecated calls, attributes, keywords and domain operators.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/upgrade/v18/python_util.hpp"
#include "rules/upgrade/v19/v19_rules.hpp"

namespace vesk::upgrade {

using pyrules::Parents;

namespace {

// Runs `f(expr)` on every expression of the file.
template <class F>
void for_each_expr(const PythonRuleContext& ctx, F&& f) {
    // Fetches the file view on each call, so a check that also needs the source text asks for its
    // own.
    auto file = pyrules::python_file(ctx);
    pyrules::for_each_expr(file.body(), f);
}

// The attribute callee of a method call named `name`, else null.
const py::Attribute* method_call(const py::Expr& e, std::string_view name, const py::Call** call_out = nullptr) {
    // Matches `x.name(...)` but not a bare `name(...)`. `call_out` is written on success only, so
    // a caller must test the returned attribute before using the call.
    const auto* call = e.as<py::Call>();
    if (!call) return nullptr;
    const auto* attr = call->func->as<py::Attribute>();
    if (!attr || attr->attr.name != name) return nullptr;
    if (call_out) *call_out = call;
    return attr;
}

// A call whose callee is the name or an attribute named `name`.
const py::Call* call_named(const py::Expr& e, std::string_view name) {
    const auto* call = e.as<py::Call>();
    if (!call) return nullptr;
    // Accepts both spellings, so `route(...)` and `http.route(...)` are treated alike. The object
    // before the dot is not checked.
    if (py::name_id(call->func) == name) return call;
    if (const auto* attr = call->func->as<py::Attribute>(); attr && attr->attr.name == name) return call;
    return nullptr;
}

// The first quote character of a literal's source text.
char opening_quote(std::string_view source, const py::Expr& literal) {
    // Scanning for the quote skips a prefix such as the `r` in `r'json'`. The double quote at the
    // end is a fallback for a range that holds no quote.
    for (std::size_t i = literal.range.start; i < literal.range.end; ++i)
        if (source[i] == '\'' || source[i] == '"') return source[i];
    return '"';
}

// Replaces the whole literal, prefix included, by one plain string in the same kind of quote:
// `'json'` becomes `'jsonrpc'`. The value is inserted unescaped, so it must contain no quotes or
// backslashes.
Edit quoted_replacement(std::string_view source, const py::Expr& literal, std::string_view value) {
    char q = opening_quote(source, literal);
    return pyrules::edit_replace(literal.range.start, literal.range.end, fmt::format("{}{}{}", q, value, q));
}

// Touches just the identifier, leaving the receiver, the dot and the arguments as written. That is
// why the callers can pass a dotted path as the new text.
Edit rename(const py::Ident& ident, std::string text) {
    return pyrules::edit_replace(ident.range.start, ident.range.end, std::move(text));
}

}  // namespace

void check_upgrade_env_shortcuts(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1901");
    for_each_expr(ctx, [&](const py::Expr& e) {
        const auto* attr = e.as<py::Attribute>();
        if (!attr) return;
        std::string_view name = attr->attr.name;
        std::string_view replacement;
        // `_uid` and `_context` are matched on any object. `cr`, `uid` and `context` are common
        // attribute names, so they count only directly on a variable called `request`.
        if (name == "_uid") replacement = "env.uid";
        else if (name == "_context") replacement = "env.context";
        else if (py::name_id(attr->value) == "request" && (name == "cr" || name == "uid" || name == "context"))
            replacement = name == "cr" ? "env.cr" : name == "uid" ? "env.uid" : "env.context";
        else return;
        Diagnostic& d = checker.report(rule, attr->attr.range.start,
                                       fmt::format("`.{}` is deprecated since Odoo 19.0; use `.{}`", name, replacement));
        // `x.env.context = ...` is no better than `x._context = ...`.
        if (attr->ctx() != py::ExprContext::Load) return;
        // Replacing the attribute name alone is enough: `self._uid` becomes `self.env.uid` and
        // `request.cr` becomes `request.env.cr`.
        d.fix = pyrules::fix_safe(fmt::format("Use `.{}`", replacement), {rename(attr->attr, std::string(replacement))});
    });
}

void check_upgrade_route_json(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1906");
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    for_each_expr(ctx, [&](const py::Expr& e) {
        const py::Call* call = call_named(e, "route");
        if (!call) return;
        for (const py::Keyword& kw : call->keywords) {
            // Needs a string literal equal to `json`. A variable passed as `type` has no literal
            // value to compare and is not reported.
            if (kw.name.name != "type" || pyrules::string_literal_value(kw.value) != std::optional<std::string_view>("json"))
                continue;
            Diagnostic& d = checker.report(rule, kw.range.start, "Route type `json` is `jsonrpc` since Odoo 19.0");
            d.fix = pyrules::fix_safe("Use `jsonrpc`", {quoted_replacement(source, *kw.value, "jsonrpc")});
        }
    });
}

void check_upgrade_python_groups_id(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1907");
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    static constexpr std::array<std::string_view, 2> NAMES = {"groups_id", "group_ids"};
    // Both the old and the new name are passed, and an expression lying wholly inside one of the
    // returned ranges is skipped, so code there is neither reported nor rewritten.
    std::vector<py::Range> guarded = pyrules::guarded_ranges(file.body(), NAMES);
    for_each_expr(ctx, [&](const py::Expr& e) {
        if (std::any_of(guarded.begin(), guarded.end(), [&](const py::Range& r) { return r.contains(e.range); }))
            return;
        Edit edit;
        if (const auto* attr = e.as<py::Attribute>(); attr && attr->attr.name == "groups_id") {
            edit = rename(attr->attr, "group_ids");
        } else if (const auto* lit = e.as<py::StringLit>(); lit && lit->parts.size() == 1 && lit->value == "groups_id") {
            std::string_view raw = pyrules::source_slice(source, lit->range);
            std::string text;
            // Rewrites the name within the literal's source so that quotes and prefix survive. For
            // `'groups_id'` the hit is at 1, the opening quote is copied, the new name is added,
            // and the next search from 10 finds nothing and copies the closing quote.
            for (std::size_t at = 0;;) {
                std::size_t hit = raw.find("groups_id", at);
                text.append(raw.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
                if (hit == std::string_view::npos) break;
                text.append("group_ids");
                // The step of 9 is the length of "groups_id"; it moves past the old name so that
                // the search can't find it again.
                at = hit + 9;
            }
            edit = pyrules::edit_replace(lit->range.start, lit->range.end, std::move(text));
        } else {
            return;
        }
        Diagnostic& d = checker.report(rule, e.range.start, "`groups_id` is `group_ids` since Odoo 19.0");
        // The match goes by name alone and does not check which model the attribute or string
        // belongs to, and the fix is marked unsafe.
        d.fix = pyrules::fix_unsafe("Use `group_ids`", {std::move(edit)});
    });
}

void check_upgrade_auto_join(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1909");
    auto file = pyrules::python_file(ctx);
    for (const py::ClassDef* cls : py::collect_class_defs(file.body())) {
        // Reads plain assignments directly in a class body, of the form `x =
        // fields.Something(...)`. The chain of null tests lets other statements drop out at the
        // single `continue` below.
        for (const py::Stmt* stmt : cls->body) {
            const auto* assign = stmt->as<py::Assign>();
            const auto* call = assign ? assign->value->as<py::Call>() : nullptr;
            const auto* callee = call ? call->func->as<py::Attribute>() : nullptr;
            if (!callee || py::name_id(callee->value) != "fields") continue;
            const py::Keyword* kw = pyrules::keyword_named(*call, "auto_join");
            if (!kw) continue;
            Diagnostic& d =
                checker.report(rule, kw->range.start, "`auto_join` is `bypass_search_access` since Odoo 19.0");
            // With both keywords present, renaming would repeat one, which Python rejects as a
            // syntax error, so the finding then has no fix.
            if (!pyrules::keyword_named(*call, "bypass_search_access"))
                d.fix = pyrules::fix_safe("Rename to `bypass_search_access`", {rename(kw->name, "bypass_search_access")});
        }
    }
}

void check_upgrade_name_search_args(const PythonRuleContext& ctx, Checker& checker) {
    // Visitor for `walk_module`, which takes one object for both statements and expressions.
    // Definitions and calls of `name_search` are thus found in a single walk and share the same
    // rule and checker, held by reference for the length of this function.
    struct Hook {
        const RuleDescriptor& rule;
        Checker& checker;
        // Reports the definition without a fix: renaming the parameter alone would leave uses of
        // `args` in the body without a binding.
        void on_stmt(const py::Stmt& s, Parents) {
            const auto* def = s.as<py::FunctionDef>();
            if (def && def->name.name == "name_search" && has_parameter(*def->args, "args"))
                checker.report(rule, def->name.range.start,
                               "The `args` parameter of `name_search` is `domain` since Odoo 19.0");
        }
        void on_expr(const py::Expr& e, Parents) {
            const py::Call* call = call_named(e, "name_search");
            if (!call) return;
            for (const py::Keyword& kw : call->keywords) {
                if (kw.name.name != "args") continue;
                Diagnostic& d = checker.report(rule, kw.range.start, "`name_search(args=)` is `domain=` since Odoo 19.0");
                // The domain given another way too: the rename would pass it twice.
                if (call->args.size() >= 2 || pyrules::keyword_named(*call, "domain")) continue;
                // Only the keyword's name changes, so `name_search(name, args=d)` becomes
                // `name_search(name, domain=d)`.
                d.fix = pyrules::fix_safe("Rename to `domain`", {rename(kw.name, "domain")});
            }
        }
    } hook{rule_by_code("U1910"), checker};
    auto file = pyrules::python_file(ctx);
    pyrules::walk_module(file.body(), hook);
}

void check_upgrade_clear_caches(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1911");
    for_each_expr(ctx, [&](const py::Expr& e) {
        const py::Call* call = nullptr;
        const py::Attribute* attr = method_call(e, "clear_caches", &call);
        // Requires an empty argument list because the fix keeps the parentheses as they are.
        // `self.clear_caches()` becomes `self.env.registry.clear_cache()`; a call with arguments
        // may be some other method and is not reported.
        if (!attr || !call->args.empty() || !call->keywords.empty()) return;
        Diagnostic& d = checker.report(rule, e.range.start, "`clear_caches()` was removed in Odoo 19.0");
        d.fix = pyrules::fix_safe("Use `env.registry.clear_cache()`", {rename(attr->attr, "env.registry.clear_cache")});
    });
}

void check_upgrade_removed_helpers(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1912");
    for_each_expr(ctx, [&](const py::Expr& e) {
        std::string_view name;
        // The first two names are distinctive enough to match under any receiver or none.
        // `registry` is a common word, so it must be written `odoo.registry(...)`. No fix is given
        // for these helpers.
        if (call_named(e, "get_module_resource")) name = "get_module_resource";
        else if (call_named(e, "get_resource_path")) name = "get_resource_path";
        else if (const auto* attr = method_call(e, "registry"); attr && py::name_id(attr->value) == "odoo")
            name = "registry";
        else return;
        checker.report(rule, e.range.start, fmt::format("`{}()` was removed in Odoo 19.0", name));
    });
}

void check_upgrade_sequence_get(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1913");
    for_each_expr(ctx, [&](const py::Expr& e) {
        const py::Attribute* attr = method_call(e, "get");
        if (!attr) attr = method_call(e, "get_id");
        // `get` is also an ordinary dictionary method, so the receiver must resolve to the
        // `ir.sequence` model before anything is reported.
        if (!attr || pyrules::env_model_name(attr) != std::optional<std::string_view>("ir.sequence")) return;
        std::string_view old_name = attr->attr.name;
        // `attr` can only be `get` or `get_id` here, so the second branch stands for `get_id`.
        // `env['ir.sequence'].get(code)` becomes `env['ir.sequence'].next_by_code(code)`.
        std::string_view new_name = old_name == "get" ? "next_by_code" : "next_by_id";
        Diagnostic& d = checker.report(
            rule, e.range.start, fmt::format("`ir.sequence.{}()` was removed in Odoo 19.0; use `{}()`", old_name, new_name));
        d.fix = pyrules::fix_safe(fmt::format("Use `{}()`", new_name), {rename(attr->attr, std::string(new_name))});
    });
}

namespace {

// Entries must be lower case, since `new_operator` looks up the folded spelling here.
constexpr std::array<std::string_view, 12> CASE_FOLDED_OPERATORS = {
    "in", "not in", "any", "not any", "like", "not like", "ilike", "not ilike", "=like", "=ilike", "child_of", "parent_of"};

// The operator that replaces a deprecated one, or "".
std::string new_operator(std::string_view op) {
    // The two symbol operators come first because they contain no letters: the test for an
    // unchanged spelling below would otherwise return them as fine.
    if (op == "<>") return "!=";
    if (op == "==") return "=";
    std::string lower(op);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // An operator already in lower case needs no change, so "in" gives an empty result. "NOT IN"
    // gives "not in", while an unknown word such as "FOO" is folded, not found in the list and
    // also gives an empty result.
    if (lower == op) return {};
    if (std::find(CASE_FOLDED_OPERATORS.begin(), CASE_FOLDED_OPERATORS.end(), lower) == CASE_FOLDED_OPERATORS.end())
        return {};
    return lower;
}

}  // namespace

void check_upgrade_domain_operators(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1914");
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    // Any list is examined, without proof that it is a domain. The shape of its direct elements
    // decides: a tuple of three whose first two items are string literals, as in `[('state', 'IN',
    // states)]`.
    for_each_expr(ctx, [&](const py::Expr& e) {
        const auto* list = e.as<py::ListExpr>();
        if (!list) return;
        for (const py::Expr* element : list->elts) {
            const auto* term = element->as<py::Tuple>();
            if (!term || term->elts.size() != 3) continue;
            // Requiring a literal field name leaves out terms such as `(1, '=', 1)` and tuples
            // whose first item is computed.
            if (!pyrules::string_literal_value(term->elts[0])) continue;
            auto op = pyrules::string_literal_value(term->elts[1]);
            if (!op) continue;
            std::string replacement = new_operator(*op);
            if (replacement.empty()) continue;
            const py::Expr& literal = *term->elts[1];
            Diagnostic& d = checker.report(
                rule, literal.range.start,
                fmt::format("Domain operator `{}` is deprecated since Odoo 19.0; use `{}`", *op, replacement));
            // The edit covers the operator's literal alone, so the field name, the value and the
            // layout of the term stay as they were.
            d.fix = pyrules::fix_safe(fmt::format("Use `{}`", replacement),
                                      {quoted_replacement(source, literal, replacement)});
        }
    });
}

void check_upgrade_cron_notify_progress(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1924");
    for_each_expr(ctx, [&](const py::Expr& e) {
        // Any receiver is accepted, but the call must be written as a method. There is no fix: the
        // message says the replacement counts this batch and also commits, so changing the name
        // alone would change what the code does.
        if (!method_call(e, "_notify_progress")) return;
        checker.report(rule, e.range.start,
                       "`_notify_progress()` is deprecated since Odoo 19.0; use `_commit_progress()`, which counts "
                       "this batch and commits");
    });
}

}  // namespace vesk::upgrade
