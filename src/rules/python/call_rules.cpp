// Call and literal rules: requests without a timeout (E8106),
// `with_context(dict)` (W8121) and the `inselect` operator (E8149).
#include <fmt/format.h>

#include "checker/checker.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/python_rules.hpp"
#include "settings/settings.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

constexpr std::string_view INSELECT_URL = "https://github.com/odoo/odoo/pull/155197";

}  // namespace

void check_external_request_timeout(const PythonRuleContext& ctx, Checker& checker) {
    const StringList& methods = ctx.settings.rules().external_request_timeout_methods();
    if (methods.empty()) return;
    PythonFile file = python_file(ctx);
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

void check_context_overridden(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    struct Hook {
        const PythonFile& file;
        Checker& checker;
        const RuleDescriptor& rule;
        void on_expr(const Expr& e, Parents) {
            const auto* call = e.as<Call>();
            if (!call || call->args.empty() || !call->keywords.empty()) return;
            const auto* attr = call->func->as<Attribute>();
            if (!attr || attr->attr.name != "with_context") return;
            const Expr* arg = call->args[0];
            if (const auto* inner = arg->as<Call>()) {
                auto parts = qualified_name_parts(file.imports(), inner->func, inner->range.start);
                if (parts && parts->equals("odoo.tools.clean_context")) return;
            }
            checker.report(rule, call->range.start,
                           fmt::format("Context overridden using dict. Better using kwargs `with_context(**{})` or "
                                       "`with_context(key=value)`",
                                       source_slice(file.source(), arg->range)));
        }
    } hook{file, checker, rule_by_code("W8121")};
    walk_module(file.body(), hook);
}

void check_deprecated_inselect_operator(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    struct Hook {
        Checker& checker;
        const RuleDescriptor& rule;
        void on_expr(const Expr& e, Parents) {
            const auto* lit = e.as<StringLit>();
            // Only ASCII letters lower-case to the operator's letters, so
            // longer texts cannot match.
            if (!lit || is_fstring_piece(*lit) || lit->value.size() < 8 || lit->value.size() > 48) return;
            std::string lower = to_lower_full(lit->value);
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
