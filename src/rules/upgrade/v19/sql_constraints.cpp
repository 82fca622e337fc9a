// U1902: `_sql_constraints` lists rewritten as `models.Constraint`
// attributes.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "linter/contexts.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/upgrade/v18/python_util.hpp"
#include "rules/upgrade/v19/v19_rules.hpp"

namespace vesk::upgrade {

namespace {

bool is_ascii_identifier(std::string_view text) {
    if (text.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(text.front())) return false;
    for (char c : text)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

bool targets_sql_constraints(const py::Assign& assign) {
    for (const py::Expr* target : assign.targets)
        if (py::name_id(target) == "_sql_constraints") return true;
    return false;
}

// One `_name = models.Constraint(definition, message)` line per entry;
// none when an entry is not a (literal name, definition, message) tuple.
std::optional<std::vector<std::string>> constraint_lines(std::string_view source, const py::Expr* value) {
    if (!value->is<py::ListExpr>() && !value->is<py::Tuple>()) return std::nullopt;
    std::vector<std::string> lines;
    for (const py::Expr* element : py::display_elements(value)) {
        const auto* entry = element->as<py::Tuple>();
        if (!entry || entry->elts.size() != 3) return std::nullopt;
        auto name = pyrules::string_literal_value(entry->elts[0]);
        if (!name || !is_ascii_identifier(*name)) return std::nullopt;
        lines.push_back(fmt::format("_{} = models.Constraint({}, {})", *name,
                                    pyrules::source_slice(source, entry->elts[1]->range),
                                    pyrules::source_slice(source, entry->elts[2]->range)));
    }
    if (lines.empty()) return std::nullopt;
    return lines;
}

}  // namespace

void check_upgrade_sql_constraints(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1902");
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    bool uses_models = source.find("models.") != std::string_view::npos;
    for (const py::ClassDef* cls : pyrules::collect_class_defs(file.body())) {
        for (const py::Stmt* stmt : cls->body) {
            const auto* assign = stmt->as<py::Assign>();
            if (!assign || !targets_sql_constraints(*assign)) continue;
            Diagnostic& d = checker.report(
                rule, stmt->range.start,
                "`_sql_constraints` is ignored since Odoo 19.0; use `models.Constraint` attributes");
            // With further targets the statement cannot be replaced without
            // losing them.
            if (!uses_models || assign->targets.size() != 1) continue;
            auto lines = constraint_lines(source, assign->value);
            if (!lines) continue;
            std::uint32_t start = stmt->range.start;
            std::string separator = "\n" + std::string(source.substr(line_start(source, start),
                                                                     start - line_start(source, start)));
            std::string text;
            for (std::size_t i = 0; i < lines->size(); ++i) {
                if (i) text += separator;
                text += (*lines)[i];
            }
            d.fix = pyrules::fix_safe("Use `models.Constraint` attributes",
                                      {pyrules::edit_replace(start, stmt->range.end, std::move(text))});
        }
    }
}

}  // namespace vesk::upgrade
