/*
 * Walks dotted field paths through the field maps of an addons index and reports ODOO007 when no
 * starting model can resolve them. check_field_path takes the candidate models and the path;
 * SelfPathCalls collects such paths from Python calls for a caller to pass on. Doubt, such as an
 * unknown model or a segment that is no identifier, ends the check without a report.
 */
#include "rules/references/field_path.hpp"

#include <fmt/format.h>

#include "checker/checker.hpp"
#include "checker/registry.hpp"
#include "rules/references/scaffolding.hpp"

namespace vesk::xref {

namespace {

// Empty segments are kept, so "a..b" gives three pieces and the caller can reject the path.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = path.find('.', start);
        if (dot == std::string_view::npos) {
            out.push_back(path.substr(start));
            return out;
        }
        out.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
}

}  // namespace

void check_field_path(const FieldPathCheck& check, const std::vector<std::string>& models, std::string_view path,
                      std::uint32_t offset) {
    if (models.empty()) return;
    for (const std::string& model : models)
        if (!check.index.fields(model)) return;
    std::vector<std::string_view> segments = split_path(path);
    for (std::string_view seg : segments) {
        if (seg.empty() || !is_identifier_text(seg)) return;
        if (seg.size() >= 2 && seg.starts_with("x_")) return;
    }
    std::optional<std::pair<std::string, std::string>> first_failure;
    // The path holds as soon as one starting model resolves it, so a single success returns at
    // once. With "partner_id.foo", the comodel of partner_id becomes the current model and foo is
    // looked up there; the report names that model, not the starting one.
    for (const std::string& start : models) {
        std::string current = start;
        bool failed = false;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            FieldMapPtr fields = check.index.fields(current);
            if (!fields) return;
            auto it = fields->find(std::string(segments[i]));
            if (it == fields->end()) {
                if (!first_failure) first_failure.emplace(std::string(segments[i]), current);
                failed = true;
                break;
            }
            // A field without a comodel cannot be followed, so the rest of the path is accepted
            // unchecked.
            if (i + 1 == segments.size() || !it->second.comodel) return;
            current = *it->second.comodel;
        }
        if (!failed) return;
    }
    if (!first_failure) return;
    static const RuleDescriptor& rule = rule_by_code("ODOO007");
    const auto& [field, model] = *first_failure;
    check.checker.report(rule, offset,
                         fmt::format("Field `{}` does not exist on `{}`{}", field, model,
                                     undeclared_module_hint(check.search_folders, model, field)));
}

void SelfPathCalls::on_expr(const py::Expr& e, pyrules::Parents) {
    const auto* call = e.as<py::Call>();
    if (!call) return;
    const auto* attr = call->func->as<py::Attribute>();
    if (!attr || py::name_id(attr->value) != "self") return;
    std::string_view method = attr->attr.name;
    if (method != "mapped" && method != "filtered" && method != "sorted") return;
    if (call->args.empty()) return;
    const auto* lit = call->args[0]->as<py::StringLit>();
    if (!lit) return;
    found.emplace_back(std::string(lit->value), lit->range.start);
}

}  // namespace vesk::xref
