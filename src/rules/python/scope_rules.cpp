// Rules whose hooks read the enclosing scopes: searches without a limit
// (W8163), super calls of another method (W8164) and `self._cr` (W8165).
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

// How one method binds the domain variable.
struct DomainBindings {
    // An assignment with the variable as its sole target, kept with its value so that the value
    // can be tested for `[]`.
    struct Plain {
        std::uint32_t start;
        const Expr* value;
    };
    std::string_view var;
    std::vector<Plain> plain;
    // Start offsets of the bindings whose value is not examined: chained, augmented and annotated
    // assignments and loop targets. One of these before the call is enough to give up on the
    // variable.
    std::vector<std::uint32_t> other;

    bool is_var(const Expr* e) const { return name_id(e) == var; }

    void visit_body(Body body) {
        for (const Stmt* s : body) visit(*s);
    }
    void visit(const Stmt& s) {
        switch (s.kind) {
        case StmtKind::Assign: {
            const auto& a = s.cast<Assign>();
            // `domain = []` goes to `plain`, while `a = domain = []` has two targets and goes to
            // `other`.
            if (a.targets.size() == 1 && is_var(a.targets[0])) {
                plain.push_back({s.range.start, a.value});
            } else if (a.targets.size() > 1 && std::any_of(a.targets.begin(), a.targets.end(),
                                                            [&](const Expr* t) { return is_var(t); })) {
                other.push_back(s.range.start);
            }
            break;
        }
        case StmtKind::AugAssign:
            if (is_var(s.cast<AugAssign>().target)) other.push_back(s.range.start);
            break;
        case StmtKind::AnnAssign:
            if (is_var(s.cast<AnnAssign>().target)) other.push_back(s.range.start);
            break;
        case StmtKind::For: {
            const auto& f = s.cast<For>();
            if (is_var(f.target)) other.push_back(s.range.start);
            break;
        }
        default: break;
        }
        // Bindings inside nested blocks are recorded too, since the later checks compare only
        // source offsets and not which branch runs.
        for_each_nested_body(s, [&](Body body) { visit_body(body); });
    }
};

bool is_empty_list(const Expr* e) {
    const auto* l = e ? e->as<ListExpr>() : nullptr;
    return l && l->elts.empty();
}

// Decides whether `var` still holds the empty list it was given when `call` is reached, judged by
// source order. `domain = []` followed by `self.search(domain)` gives true; a `domain += extra` or
// `domain.append(x)` between the two gives false.
bool domain_still_empty(std::string_view var, const FunctionDef& method, const Call& call) {
    DomainBindings bindings{var, {}, {}};
    bindings.visit_body(method.body);
    const std::uint32_t at = call.range.start;
    const DomainBindings::Plain* a = nullptr;
    int before = 0;
    // Only assignments that start before the call count, and `a` ends on the last one visited.
    for (const auto& p : bindings.plain)
        if (p.start < at) {
            ++before;
            a = &p;
        }
    // Exactly one earlier assignment is required, which also guarantees that `a` is not null here.
    // With two, even `[]` twice, the answer is false.
    if (before != 1 || !is_empty_list(a->value)) return false;
    for (std::uint32_t o : bindings.other)
        if (o < at) return false;
    for (const Call* c : collect_calls(method.body)) {
        // Only calls from the assignment up to the search can have filled this list; those outside
        // that stretch do not matter.
        if (c->range.start < a->start || c->range.start > at) continue;
        const auto* attr = c->func->as<Attribute>();
        if (!attr || name_id(attr->value) != var) continue;
        std::string_view m = attr->attr.name;
        if (m == "append" || m == "extend" || m == "insert") return false;
    }
    return true;
}

// The first positional argument wins over a `domain=` keyword. Null means that the call names no
// domain, and the hook then reports nothing.
const Expr* domain_argument(const Call& call) {
    if (!call.args.empty()) return call.args[0];
    if (const Keyword* k = keyword_named(call, "domain")) return k->value;
    return nullptr;
}

// Only the presence of the keyword is tested, so `limit=None` counts as a limit here.
bool has_limit_or_count(const Call& call) {
    return keyword_named(call, "limit") || keyword_named(call, "count");
}

// Reports `search` and `search_read` calls with an empty domain in methods of model classes. The
// cheap tests on the call's shape come first, so the method body is scanned for bindings only when
// the domain is a variable.
struct SearchAllHook {
    std::span<const py::ImportBinding> imports;
    const Settings& settings;
    Checker& checker;
    const RuleDescriptor& rule;

    void on_expr(const Expr& e, Parents parents) {
        const auto* call = e.as<Call>();
        if (!call) return;
        if (call->func->kind != ExprKind::Name && call->func->kind != ExprKind::Attribute) return;
        std::string_view callee = trailing_name(call->func);
        if (callee != "search" && callee != "search_read") return;
        if (call->args.empty() && call->keywords.empty()) return;
        MethodScope method{};
        // The call must lie directly in the method: one inside a lambda, a nested function or a
        // comprehension is passed over, and so is a class that is no model according to the
        // imports.
        if (!direct_method(parents, method) || !model_class_base(imports, *method.class_def)) return;
        const Expr* domain = domain_argument(*call);
        if (!domain) return;
        bool empty = is_empty_list(domain);
        if (!empty) {
            std::string_view var = name_id(domain);
            // The name must be non-empty before the lookup, because a domain such as `[("a", "=",
            // 1)]` has no variable to trace.
            empty = !var.empty() && domain_still_empty(var, *method.function, *call);
        }
        // A third positional argument also ends the check, so `search([], 0, 80)` is not reported
        // although it has no `limit` keyword.
        if (!empty || has_limit_or_count(*call) || call->args.size() > 2) return;
        const StringList& bounded = settings.rules().no_search_all_bounded_models();
        // Models in this setting may be searched without a limit. The model name is worked out
        // only when the list has entries, and a receiver whose model cannot be told is still
        // reported.
        if (!bounded.empty())
            if (auto model = env_model_name(call->func);
                model && std::find(bounded.begin(), bounded.end(), *model) != bounded.end())
                return;
        checker.report(rule, call->range.start,
                       fmt::format("Using an empty domain `{}([])` without a `limit` will load all records, may "
                                   "impact performance.",
                                   callee));
    }
};

// Compares the method called on `super()` with the method around it: `super().write(vals)` inside
// `def create` is reported.
struct SuperMismatchHook {
    Checker& checker;
    const RuleDescriptor& rule;

    void on_expr(const Expr& e, Parents parents) {
        const auto* call = e.as<Call>();
        if (!call) return;
        const auto* attr = call->func->as<Attribute>();
        if (!attr || !is_super_call(attr->value)) return;
        MethodScope method{};
        // Comprehensions are looked through, so `[super().write(v) for v in vals]` still belongs
        // to its method. A lambda or nested function in between ends the check.
        if (!method_through_comprehensions(parents, method)) return;
        std::string_view called = attr->attr.name;
        std::string_view defined = method.function->name.name;
        // The exemption is a substring test on the enclosing method's name, so `clear_caches` and
        // `_run_queue_job` may both call another parent method.
        if (called == defined || defined.find("queue") != std::string_view::npos ||
            defined.find("cache") != std::string_view::npos)
            return;
        checker.report(rule, call->range.start,
                       fmt::format("`super().{}` mismatch but defined method is `{}`", called, defined));
    }
};

// Takes the innermost class across all scopes, so `self._cr` in a lambda or nested function of a
// model is reported too, unlike in the two hooks above.
struct SelfCrHook {
    std::span<const py::ImportBinding> imports;
    Checker& checker;
    const RuleDescriptor& rule;

    void on_expr(const Expr& e, Parents parents) {
        const auto* attr = e.as<Attribute>();
        if (!attr || attr->attr.name != "_cr" || name_id(attr->value) != "self") return;
        const ClassDef* cls = innermost_class(parents);
        if (!cls || !model_class_base(imports, *cls)) return;
        Diagnostic& d = checker.report(rule, e.range.start, "Use \"self.env.cr\" instead of \"self._cr\" (deprecated since 19.0)");
        std::vector<Edit> edits;
        // Only the attribute name is replaced and `self.` stays, so `self._cr.execute` becomes
        // `self.env.cr.execute`.
        edits.push_back(edit_replace(attr->attr.range.start, attr->attr.range.end, "env.cr"));
        d.fix = fix_safe("Use `self.env.cr`", std::move(edits));
    }
};

}  // namespace

void check_no_search_all(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    SearchAllHook hook{file.imports(), ctx.settings, checker, rule_by_code("W8163")};
    walk_module(file.body(), hook);
}

// The hook gets no import list because it compares names in any class, model or not.
void check_super_method_mismatch(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    SuperMismatchHook hook{checker, rule_by_code("W8164")};
    walk_module(file.body(), hook);
}

void check_deprecated_self_cr(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    SelfCrHook hook{file.imports(), checker, rule_by_code("W8165")};
    walk_module(file.body(), hook);
}

}  // namespace vesk::pyrules
