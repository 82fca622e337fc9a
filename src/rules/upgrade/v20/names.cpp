// Odoo 20.0 names: `ir.model.access`/`ir.rule`, renamed bank account
// fields, removed company fields, `SELF_*_FIELDS` and `_inherit` reads.

#include <fmt/format.h>

#include <algorithm>

#include "checker/checker.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/upgrade/v20/v20_rules.hpp"

namespace vesk::v20 {

using namespace py;
using pyrules::Parents;

namespace {

using pyrules::for_each_expr;

// A string literal written in the source (not the text of an f-string).
const StringLit* string_literal(const Expr& e) {
    // Gives null for other kinds of expression as well, so callers can pass any node and test only
    // the result.
    const auto* s = e.as<StringLit>();
    return s && !pyrules::is_fstring_piece(*s) ? s : nullptr;
}

}  // namespace

void check_upgrade_ir_access_models(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2019");
    // The new model name is listed too, although only the two old names are reported: a literal
    // within a range guarded by any of the three is left alone.
    static constexpr std::string_view GUARDS[] = {"ir.model.access", "ir.rule", "ir.access"};
    // Collected once before the walk, then searched for each matching literal.
    auto guarded = pyrules::guarded_ranges(file.body(), GUARDS);
    for_each_expr(file.body(), [&](const Expr& e) {
        const StringLit* s = string_literal(e);
        // The whole literal must equal the name, so a longer string that merely contains `ir.rule`
        // is not reported.
        if (!s || (s->value != "ir.rule" && s->value != "ir.model.access")) return;
        bool inside = std::any_of(guarded.begin(), guarded.end(), [&](const Range& r) { return r.contains(s->range); });
        if (!inside)
            checker.report(rule, s->range.start, fmt::format("`{}` was replaced by `ir.access` in Odoo 20.0", s->value));
    });
}

// Handles two spellings of a field: attribute access, and a string literal that is exactly the old
// name. Both go through `report`, which adds a fix only when it is given an edit.
void check_upgrade_bank_account_fields_python(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    const RuleDescriptor& rule = rule_by_code("U2026");
    auto report = [&](std::uint32_t at, std::string_view old_name, std::string_view new_name,
                      std::optional<Edit> edit) {
        auto& d = checker.report(rule, at, fmt::format("`{}` is `{}` since Odoo 20.0", old_name, new_name));
        if (edit) d.fix = pyrules::fix_unsafe(fmt::format("Use `{}`", new_name), {*edit});
    };
    for_each_expr(file.body(), [&](const Expr& e) {
        if (const auto* a = e.as<Attribute>()) {
            // Position and edit use the range of the attribute's name, not of the whole
            // expression, so the object before the dot is left untouched.
            if (auto new_name = bank_field_new_name(a->attr.name))
                report(a->attr.range.start, a->attr.name, *new_name,
                       pyrules::edit_replace(a->attr.range.start, a->attr.range.end, std::string(*new_name)));
            return;
        }
        const StringLit* s = string_literal(e);
        // A literal joined from several adjacent pieces is skipped, since its value need not
        // appear in one stretch of source. `retrieve_acc_type` is excluded as a string only; the
        // attribute branch above still looks it up.
        if (!s || s->parts.size() != 1 || s->value == "retrieve_acc_type") return;
        auto new_name = bank_field_new_name(s->value);
        if (!new_name) return;
        std::string text(slice(source, s->range));
        std::optional<Edit> edit;
        // Replaces the name inside the literal's source text, which keeps its prefix and quotes:
        // in `r"name"` the match is at 2, after `r"`. If the source spells the name with escapes,
        // the search fails and the report carries no fix.
        if (auto at = text.find(s->value); at != std::string::npos) {
            text.replace(at, s->value.size(), *new_name);
            edit = pyrules::edit_replace(s->range.start, s->range.end, text);
        }
        report(s->range.start, s->value, *new_name, edit);
    });
}

void check_upgrade_partner_company_fields_python(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2027");
    auto message = [](std::string_view name) { return fmt::format("`{}` was removed in Odoo 20.0", name); };
    for_each_expr(file.body(), [&](const Expr& e) {
        if (const auto* a = e.as<Attribute>()) {
            std::string_view n = a->attr.name;
            // `create_company` is matched only as an attribute; the string check below leaves it
            // out. The report is placed at the start of the whole expression, so for
            // `partner.company_type` it points at `partner`.
            if (n == "company_type" || n == "company_registry" || n == "create_company")
                checker.report(rule, a->range.start, message(n));
            return;
        }
        const StringLit* s = string_literal(e);
        if (s && (s->value == "company_type" || s->value == "company_registry"))
            checker.report(rule, s->range.start, message(s->value));
    });
}

void check_upgrade_self_writeable_fields(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2028");
    // Looks only at method definitions in the collected classes, so a plain assignment to one of
    // these names is not reported. The position is the method's name, not its `def` or decorators.
    for (const ClassDef* cls : py::collect_class_defs(file.body()))
        pyrules::for_each_method(*cls, [&](const FunctionDef& def) {
            if (def.name.name == "SELF_READABLE_FIELDS" || def.name.name == "SELF_WRITEABLE_FIELDS")
                checker.report(rule, def.name.range.start,
                               fmt::format("`{}` is not read since Odoo 20.0; set `user_writeable=True` on the fields",
                                           def.name.name));
        });
}

void check_upgrade_inherit_read(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2029");
    for_each_expr(file.body(), [&](const Expr& e) {
        const auto* a = e.as<Attribute>();
        // The load context leaves out assignments such as `cls._inherit = "x"`. The usual
        // `_inherit = "x"` in a class body is a plain name, not an attribute, so it does not match
        // either.
        if (a && a->attr.name == "_inherit" && a->ctx() == ExprContext::Load)
            checker.report(rule, a->range.start, "Reading `_inherit` raises since Odoo 20.0; use `isinstance`");
    });
}

}  // namespace vesk::v20
