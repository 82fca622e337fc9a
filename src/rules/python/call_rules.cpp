// Call and literal rules: requests without a timeout (E8106),
// `with_context(dict)` (W8121) and the `inselect` operator (E8149).
#include <fmt/format.h>

#include <algorithm>

#include "checker/checker.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/python_rules.hpp"
#include "settings/settings.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

constexpr std::string_view INSELECT_URL = "https://github.com/odoo/odoo/pull/155197";

// The context of the records or of the request: `<x>.env.context`,
// `env.context`, `<x>._context`, `request.context`.
bool is_current_context(const Expr* e) {
    const auto* attr = e->as<Attribute>();
    if (!attr) return false;
    // `_context` counts on whatever object it is read from, while `context` needs `request` or
    // `env` as its owner, so `self.context` is not accepted.
    if (attr->attr.name == "_context") return true;
    if (attr->attr.name != "context") return false;
    if (name_id(attr->value) == "request" || name_id(attr->value) == "env") return true;
    // Covers `self.env.context`, where the owner of `context` is itself an attribute named `env`.
    const auto* owner = attr->value->as<Attribute>();
    return owner && owner->attr.name == "env";
}

// The plain values assigned to `name` by the statements of `body` (nested
// blocks included, nested functions and classes not); false when the name
// is also bound otherwise (augmented or annotated assignment, loop or `with`
// target, several targets).
bool plain_assignments(Body body, std::string_view name, std::vector<const Expr*>& values) {
    // `values` is shared by the whole recursion and may be partly filled when the result is false,
    // so callers must test the result before using it.
    bool plain = true;
    auto is_name = [&](const Expr* t) { return name_id(t) == name; };
    for (const Stmt* s : body) {
        if (!plain) break;
        switch (s->kind) {
        case StmtKind::Assign: {
            const auto& a = s->cast<Assign>();
            // In `a = b = x` there are two targets, so the value is not collected and a search for
            // `a` or `b` fails.
            if (a.targets.size() == 1 && is_name(a.targets[0])) values.push_back(a.value);
            else if (std::any_of(a.targets.begin(), a.targets.end(), is_name)) plain = false;
            break;
        }
        // Overwriting `plain` here and in the next cases loses nothing: the test at the top of the
        // loop means it is still true.
        case StmtKind::AugAssign: plain = !is_name(s->cast<AugAssign>().target); break;
        case StmtKind::AnnAssign: plain = !is_name(s->cast<AnnAssign>().target); break;
        case StmtKind::For: plain = !is_name(s->cast<For>().target); break;
        case StmtKind::With:
            for (const WithItem& item : s->cast<With>().items) plain = plain && !is_name(item.optional_vars);
            break;
        default: break;
        }
        // Runs after the switch so that a `for` or `with` statement has its own target checked and
        // its body searched too. The `&&` stops further descent after the first failure.
        for_each_nested_body(*s, [&](Body nested) { plain = plain && plain_assignments(nested, name, values); });
    }
    return plain;
}

// Whether the dictionary holds every key of the current context: the
// context itself, `dict(<it>, ...)`, `dict(**<it>, ...)`, `<it>.copy()`, `{**<it>, ...}`,
// `<it> | {...}`, or a variable of `scope` that only such values are
// assigned to.
bool extends_current_context(const Expr* e, Body scope, int depth = 0) {
    // Ends cycles between variables: with `a = b` and `b = a` the lookup goes back and forth until
    // depth 9, then gives false. Values nested deeper than the limit also count as not extending
    // the context.
    if (depth > 8) return false;
    if (is_current_context(e)) return true;
    if (const auto* call = e->as<Call>()) {
        if (name_id(call->func) == "dict") {
            // With a positional argument the answer rests on the first one alone; the keywords are
            // looked at only for calls such as `dict(**ctx, key=1)`.
            if (!call->args.empty()) return extends_current_context(call->args[0], scope, depth + 1);
            return std::any_of(call->keywords.begin(), call->keywords.end(), [&](const Keyword& k) {
                // A keyword without a name is a `**` unpacking. A named one adds a single key and
                // cannot bring in the context.
                return !k.name && extends_current_context(k.value, scope, depth + 1);
            });
        }
        const auto* attr = call->func->as<Attribute>();
        return attr && attr->attr.name == "copy" && call->args.empty() &&
               extends_current_context(attr->value, scope, depth + 1);
    }
    if (const auto* dict = e->as<Dict>()) {
        // One unpacked context is enough wherever it stands, since the other items can replace
        // values but never remove keys.
        for (const DictItem& item : dict->items)
            if (!item.key && extends_current_context(item.value, scope, depth + 1)) return true;
        return false;
    }
    // `ctx | {...} | {...}` nests to the left, so following the left operand reaches `ctx` after
    // two steps, each using one level of depth.
    if (const auto* bin = e->as<BinOp>())
        return bin->op == BinOpKind::BitOr && extends_current_context(bin->left, scope, depth + 1);
    if (const auto* name = e->as<Name>()) {
        std::vector<const Expr*> values;
        // A name with no assignment in the scope, such as a parameter, must be refused here,
        // because all_of is true for an empty list.
        if (!plain_assignments(scope, name->id, values) || values.empty()) return false;
        // Every assignment has to qualify, whatever branch it is in: one `ctx = {}` under an `if`
        // makes the answer false. Comparing with `e` stops a lookup that comes back to the very
        // same node, as `ctx = ctx` does.
        return std::all_of(values.begin(), values.end(),
                           [&](const Expr* v) { return v != e && extends_current_context(v, scope, depth + 1); });
    }
    return false;
}

// The body of the innermost function around the node, or the module's.
Body enclosing_body(Parents parents, Body module) {
    // Goes from the last parent to the first, so the nearest function wins. Testing before the
    // decrement keeps the unsigned index from wrapping, also when there are no parents.
    for (std::size_t i = parents.size(); i-- > 0;)
        if (const FunctionDef* f = parents[i].function()) return f->body;
    return module;
}

}  // namespace

// Resolves the callee of each call through the file's imports and compares it with the configured
// method names, so the match does not depend on how the file spells the imported name.
void check_external_request_timeout(const PythonRuleContext& ctx, Checker& checker) {
    const StringList& methods = ctx.settings.rules().external_request_timeout_methods();
    // With no methods configured nothing can match, so the file is not walked at all.
    if (methods.empty()) return;
    PythonFile file = python_file(ctx);
    // The hook keeps references to locals of this function, so it must not outlive the walk below.
    struct Hook {
        const PythonFile& file;
        const StringList& methods;
        Checker& checker;
        const RuleDescriptor& rule;
        void on_expr(const Expr& e, Parents) {
            const auto* call = e.as<Call>();
            if (!call) return;
            auto parts = qualified_name_parts(file.imports(), call->func, call->range.start);
            if (!parts) return;
            const std::string* match = nullptr;
            for (const std::string& m : methods)
                if (parts->equals(m)) {
                    // Kept so that the message shows the name as configured, not as the call
                    // spells it.
                    match = &m;
                    break;
                }
            if (!match || keyword_named(*call, "timeout")) return;
            checker.report(rule, call->range.start,
                           fmt::format("Use of external request method `{}` without timeout. It could wait for a long time",
                                       *match));
        }
    } hook{file, methods, checker, rule_by_code("E8106")};
    walk_module(file.body(), hook);
}

// Looks at `with_context` calls on any object that have positional arguments and no keywords, and
// reports those whose first argument is neither a `clean_context` call nor shown to extend the
// current context.
void check_context_overridden(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    struct Hook {
        const PythonFile& file;
        Checker& checker;
        const RuleDescriptor& rule;
        void on_expr(const Expr& e, Parents parents) {
            const auto* call = e.as<Call>();
            // `with_context(**ctx)` and `with_context(key=1)` have keywords and leave here, as
            // does `with_context()`.
            if (!call || call->args.empty() || !call->keywords.empty()) return;
            const auto* attr = call->func->as<Attribute>();
            if (!attr || attr->attr.name != "with_context") return;
            const Expr* arg = call->args[0];
            if (const auto* inner = arg->as<Call>()) {
                // `clean_context` lives in `odoo.tools.misc`, which `odoo.tools` re-exports.
                auto parts = qualified_name_parts(file.imports(), inner->func, inner->range.start);
                if (parts && (parts->equals("odoo.tools.clean_context") || parts->equals("odoo.tools.misc.clean_context")))
                    return;
            }
            // A superset of the current context drops nothing.
            if (extends_current_context(arg, enclosing_body(parents, file.body()))) return;
            // The argument's source is put behind `**`, so `with_context({'a': 1})` is answered
            // with `with_context(**{'a': 1})`.
            checker.report(rule, call->range.start,
                           fmt::format("Context overridden using dict. Better using kwargs `with_context(**{})` or "
                                       "`with_context(key=value)`",
                                       source_slice(file.source(), arg->range)));
        }
    } hook{file, checker, rule_by_code("W8121")};
    walk_module(file.body(), hook);
}

// Tests each string literal by its text alone, without checking that it stands in a domain.
void check_deprecated_inselect_operator(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    struct Hook {
        Checker& checker;
        const RuleDescriptor& rule;
        void on_expr(const Expr& e, Parents) {
            // The shorter operator, `inselect`, has 8 bytes, which gives the lower bound. Pieces
            // of f-strings are left out because they are only part of a text.
            const auto* lit = e.as<StringLit>();
            // Only ASCII letters lower-case to the operator's letters, so
            // longer texts cannot match.
            if (!lit || is_fstring_piece(*lit) || lit->value.size() < 8 || lit->value.size() > 48) return;
            std::string lower = to_lower_full(lit->value);
            // The whole literal has to match, so `NOT InSelect` is reported but a sentence that
            // mentions `inselect` is not.
            if (lower != "inselect" && lower != "not inselect") return;
            checker.report(rule, e.range.start,
                           fmt::format("The domain operator {} is deprecated in Odoo 18.0+. Use 'in' SQL or 'not in' SQL "
                                       "instead. More info at {}",
                                       py_repr(lit->value), INSELECT_URL));
        }
    } hook{checker, rule_by_code("E8149")};
    walk_module(file.body(), hook);
}

}  // namespace vesk::pyrules
