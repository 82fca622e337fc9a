// U1902: `_sql_constraints` lists rewritten as `models.Constraint`
// attributes.
#include <fmt/format.h>

#include <algorithm>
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

namespace {

// Stricter than Python, which also accepts non-ASCII letters. A constraint with such a name simply
// gets no fix. The test for empty text must come first, as front() needs a character.
bool is_ascii_identifier(std::string_view text) {
    if (text.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(text.front())) return false;
    for (char c : text)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// The attributes a model class or its instances already have: a constraint
// attribute of one of these names would replace it.
bool is_model_attribute(std::string_view name) {
    // The names carry their leading underscore because they are compared with the finished
    // attribute: a constraint called `order` would become `_order` and replace the model's sort
    // order.
    static constexpr std::string_view NAMES[] = {
        "_abstract",        "_active_name",     "_allow_sudo_commands", "_auto",          "_check_company_auto",
        "_context",         "_cr",              "_custom",              "_depends",       "_description",
        "_env",             "_fields",          "_fold_name",           "_ids",           "_inherit",
        "_inherits",        "_log_access",      "_module",              "_name",          "_order",
        "_origin",          "_parent_name",     "_parent_store",        "_prefetch_ids",  "_rec_name",
        "_rec_names_search", "_register",       "_sql_constraints",     "_table",         "_table_query",
        "_transient",       "_transient_max_count", "_transient_max_hours", "_translate", "_uid",
    };
    for (std::string_view n : NAMES)
        if (n == name) return true;
    return false;
}

// The names the class body binds directly: assignments and definitions.
std::vector<std::string_view> class_names(const py::ClassDef& cls) {
    // The result serves only for lookups, so repeated names do no harm. An annotation without a
    // value is listed too, which errs on the side of treating a name as taken.
    std::vector<std::string_view> names;
    for (const py::Stmt* stmt : cls.body) {
        if (const auto* assign = stmt->as<py::Assign>()) {
            for (const py::Expr* target : assign->targets)
                if (auto n = py::name_id(target); !n.empty()) names.push_back(n);
        } else if (const auto* ann = stmt->as<py::AnnAssign>()) {
            if (auto n = py::name_id(ann->target); !n.empty()) names.push_back(n);
        } else if (const auto* def = stmt->as<py::FunctionDef>()) {
            names.push_back(def->name.name);
        } else if (const auto* inner = stmt->as<py::ClassDef>()) {
            names.push_back(inner->name.name);
        }
    }
    return names;
}

// Also true for a chained assignment such as `_sql_constraints = other = [...]`, which the caller
// reports but does not rewrite.
bool targets_sql_constraints(const py::Assign& assign) {
    for (const py::Expr* target : assign.targets)
        if (py::name_id(target) == "_sql_constraints") return true;
    return false;
}

// One `_name = models.Constraint(definition, message)` line per entry;
// none when an entry is not a (literal name, definition, message) tuple.
// An attribute name that is taken (by the model, the class body or an
// earlier entry) gives none as well.
std::optional<std::vector<std::string>> constraint_lines(std::string_view source, const py::Expr* value,
                                                         std::vector<std::string_view> taken) {
    // A computed value, for instance a list added to another, cannot be split into entries.
    if (!value->is<py::ListExpr>() && !value->is<py::Tuple>()) return std::nullopt;
    std::vector<std::string> lines;
    std::vector<std::string> attributes;
    for (const py::Expr* element : py::display_elements(value)) {
        const auto* entry = element->as<py::Tuple>();
        // It is all or nothing: the fix replaces the whole statement, so skipping one entry that
        // cannot be read would lose that constraint.
        if (!entry || entry->elts.size() != 3) return std::nullopt;
        auto name = pyrules::string_literal_value(entry->elts[0]);
        if (!name || !is_ascii_identifier(*name)) return std::nullopt;
        std::string attribute = "_" + std::string(*name);
        // The earlier entries matter because two equal names would give two assignments to one
        // attribute, the second hiding the first.
        if (is_model_attribute(attribute) || std::find(taken.begin(), taken.end(), attribute) != taken.end() ||
            std::find(attributes.begin(), attributes.end(), attribute) != attributes.end())
            return std::nullopt;
        attributes.push_back(attribute);
        // The definition and message are copied as source text, so their quoting and any
        // expressions survive. `("name_uniq", "unique(name)", "Taken")` becomes `_name_uniq =
        // models.Constraint("unique(name)", "Taken")`.
        lines.push_back(fmt::format("_{} = models.Constraint({}, {})", *name,
                                    pyrules::source_slice(source, entry->elts[1]->range),
                                    pyrules::source_slice(source, entry->elts[2]->range)));
    }
    // An empty list has no replacement text, and a fix made from it would delete the statement,
    // possibly leaving a class without a body.
    if (lines.empty()) return std::nullopt;
    return lines;
}

}  // namespace

void check_upgrade_sql_constraints(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1902");
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    // A plain text search over the file, taken as a hint that `models` is available to the
    // rewritten lines. It decides only whether a fix is offered, not whether the statement is
    // reported.
    bool uses_models = source.find("models.") != std::string_view::npos;
    for (const py::ClassDef* cls : py::collect_class_defs(file.body())) {
        for (const py::Stmt* stmt : cls->body) {
            const auto* assign = stmt->as<py::Assign>();
            if (!assign || !targets_sql_constraints(*assign)) continue;
            // Reported before the conditions for a fix are tested, so each `continue` below leaves
            // a report without a fix.
            Diagnostic& d = checker.report(
                rule, stmt->range.start,
                "`_sql_constraints` is ignored since Odoo 19.0; use `models.Constraint` attributes");
            // With further targets the statement cannot be replaced without
            // losing them.
            if (!uses_models || assign->targets.size() != 1) continue;
            // The names bound anywhere in the class body are passed in, including those after this
            // statement, since a clash can come from either side.
            auto lines = constraint_lines(source, assign->value, class_names(*cls));
            if (!lines) continue;
            // The new lines take the indentation of the statement's line,
            // not the code before it on that line.
            std::uint32_t start = stmt->range.start;
            std::string_view before = source.substr(line_start(source, start), start - line_start(source, start));
            // If only blanks come before the statement, the search finds nothing and the whole
            // prefix is kept. For `    x = 1; _sql_constraints = ...` it stops at index 4, so the
            // separator is a newline and four spaces.
            std::string separator = "\n" + std::string(before.substr(0, before.find_first_not_of(" \t")));
            std::string text;
            for (std::size_t i = 0; i < lines->size(); ++i) {
                // The first line takes over the place of the old statement, which is already
                // indented, so the separator goes only between lines.
                if (i) text += separator;
                text += (*lines)[i];
            }
            d.fix = pyrules::fix_safe("Use `models.Constraint` attributes",
                                      {pyrules::edit_replace(start, stmt->range.end, std::move(text))});
        }
    }
}

}  // namespace vesk::upgrade
