// view-field-not-found: fields named in view architectures that the view's
// model does not have in the module's dependency closure.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "checker/registry.hpp"
#include "platform/unicode.hpp"
#include "rules/references/references.hpp"
#include "rules/references/scaffolding.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"
#include "settings/settings.hpp"
#include "xml/xml_file.hpp"

namespace vesk {

namespace {

// Matches a named field step directly followed by a sub-view step and captures the field name:
// "//field[@name='line_ids']/list" yields `line_ids`. The closing word boundary rejects longer
// step names such as "/listing".
const xmlrules::Pattern& subview_xpath() {
    static const xmlrules::Pattern pattern(R"(field\[@name=['"](\w+)['"]\]/(?:tree|list|form|kanban)\b)");
    return pattern;
}

constexpr std::string_view SUBVIEW_TAGS[] = {"tree",  "list",  "form",   "graph",   "pivot",
                                             "gantt", "kanban", "search", "calendar"};

bool is_subview_tag(std::string_view name) {
    return std::find(std::begin(SUBVIEW_TAGS), std::end(SUBVIEW_TAGS), name) != std::end(SUBVIEW_TAGS);
}

// The model that field names are checked against. When `widened` is set, the exact model is
// uncertain, and a name is accepted if `model` or a model near it through x2many fields has it.
struct FieldContext {
    std::string model;
    bool widened = false;
};

// Borrows everything it refers to and is built anew for each file; findings go straight into the
// caller's `out`.
struct WalkState {
    const AddonsIndex& index;
    const std::vector<std::filesystem::path>& folders;
    const XmlFile& file;
    std::vector<Diagnostic>& out;
    const RuleDescriptor& rule;
};

// A name refused here is never reported and yields no comodel either, so the sub-views below such
// a field are not checked.
bool checked_name(std::string_view name) {
    if (name.starts_with("in_group_") || name.starts_with("sel_groups_") || name.starts_with("x_")) return false;
    return is_identifier_text(name);
}

// The model itself and the comodels of its one2many and many2many fields,
// two steps deep; none when one of them is unknown.
std::optional<std::vector<std::string>> widened_candidates(const AddonsIndex& index, const std::string& model) {
    std::vector<std::string> list{model};
    std::vector<std::string> previous{model};
    // Each round expands only the models that the round before added. With x2many links a to b to
    // c to d, the list ends as a, b, c.
    for (int step = 0; step < 2; ++step) {
        std::vector<std::string> added;
        for (const std::string& m : previous) {
            FieldMapPtr fields = index.fields(m);
            if (!fields) continue;
            std::vector<const FieldDef*> ordered;
            for (const auto& [name, def] : *fields) ordered.push_back(&def);
            // Sorting by name makes the candidate order independent of the map's iteration order;
            // that order decides whose comodel is used when several models have the field.
            std::sort(ordered.begin(), ordered.end(),
                      [](const FieldDef* a, const FieldDef* b) { return a->name < b->name; });
            for (const FieldDef* def : ordered) {
                if ((def->type != "One2many" && def->type != "Many2many") || !def->comodel) continue;
                // Skipping known models keeps the list free of repeats, also when a model points
                // back to itself.
                if (std::find(list.begin(), list.end(), *def->comodel) != list.end()) continue;
                list.push_back(*def->comodel);
                added.push_back(*def->comodel);
            }
        }
        previous = std::move(added);
    }
    // A candidate whose fields are unknown might hold the name, so no list is returned and the
    // caller reports nothing.
    for (const std::string& m : list)
        if (!index.fields(m)) return std::nullopt;
    return list;
}

void walk_view_fields(WalkState& state, const xml::Node& element, const FieldContext& context);

void walk_children(WalkState& state, const xml::Node& element, const FieldContext& context) {
    for (const xml::Node& child : element.child_elements()) walk_view_fields(state, child, context);
}

// Checks one element, then descends. Elements other than `field` and `groupby` just pass the
// context on; these two also look up their comodel, which becomes the model of the sub-views
// inside them.
void walk_view_fields(WalkState& state, const xml::Node& element, const FieldContext& context) {
    const bool is_field = element.is_element("field");
    const bool is_groupby = element.is_element("groupby");
    if (!is_field && !is_groupby) {
        walk_children(state, element, context);
        return;
    }
    std::optional<std::string> sub_model;
    auto name = element.attribute_value("name");
    if (name && checked_name(*name)) {
        std::string field(*name);
        if (!context.widened) {
            if (FieldMapPtr fields = state.index.fields(context.model)) {
                if (fields->contains(field)) {
                    sub_model = field_comodel(state.index, context.model, field);
                } else {
                    report_xml(state.out, state.rule, state.file, anchor_offset(state.file.text, element),
                               "Field `" + field + "` does not exist on `" + context.model + "`" +
                                   undeclared_module_hint(state.folders, context.model, field));
                }
            }
        } else if (auto candidates = widened_candidates(state.index, context.model)) {
            // The first candidate with the field wins, and `model` itself heads the list. `fields`
            // cannot be null here, because `widened_candidates` returns a list only when each
            // model in it is known.
            bool found = false;
            for (const std::string& m : *candidates) {
                FieldMapPtr fields = state.index.fields(m);
                auto it = fields->find(field);
                if (it == fields->end()) continue;
                found = true;
                sub_model = it->second.comodel;
                break;
            }
            if (!found)
                report_xml(state.out, state.rule, state.file, anchor_offset(state.file.text, element),
                           "Field `" + field + "` does not exist on `" + context.model +
                               "` or the models of its x2many fields" +
                               undeclared_module_hint(state.folders, context.model, field));
        }
    }
    for (const xml::Node& child : element.child_elements()) {
        // Each child of a `groupby` belongs to the comodel, whatever its tag; below a `field` only
        // the view tags without a namespace do.
        const bool subview = (child.namespace_uri().empty() && is_subview_tag(child.local_name())) || is_groupby;
        if (!subview) {
            walk_view_fields(state, child, context);
            continue;
        }
        // Without a comodel there is no model to check the contents against, so they are skipped
        // and not tested against the outer model.
        if (!sub_model) continue;
        FieldContext inner{*sub_model, false};
        // Below a `groupby` the child may itself be a field and has to be checked; below a `field`
        // it is the sub-view's root tag, so only its children matter.
        if (is_groupby)
            walk_view_fields(state, child, inner);
        else
            walk_children(state, child, inner);
    }
}

// Works out which model the contents of an extension spec belong to. An xpath through
// "field[@name='a']/form" and then "field[@name='b']/list" follows `a` on `model` and `b` on its
// comodel, giving an exact context. With no such step, or one that cannot be followed, the widened
// context is used.
FieldContext spec_field_context(const AddonsIndex& index, const xml::Node& spec, const std::string& model) {
    FieldContext widened{model, true};
    if (!spec.is_element("xpath")) return widened;
    auto expr = spec.attribute_value("expr");
    if (!expr) return widened;
    auto matches = subview_xpath().find_all(*expr);
    if (!matches || matches->empty()) return widened;
    std::string current = model;
    for (const auto& groups : *matches) {
        if (groups.size() < 2 || !groups[1]) return widened;
        // Group 1 is a pair of begin and end offsets into `expr`, hence the subtraction for the
        // length.
        std::string field(expr->substr(groups[1]->first, groups[1]->second - groups[1]->first));
        auto comodel = field_comodel(index, current, field);
        if (!comodel) return widened;
        current = *comodel;
    }
    return FieldContext{current, false};
}

// Only the children are walked: the spec's own name, as in a `field` with position "after",
// locates an existing node and is not checked here.
void walk_spec(WalkState& state, const xml::Node& spec, const std::string& model) {
    FieldContext context = spec_field_context(state.index, spec, model);
    walk_children(state, spec, context);
}

// Nested `data` elements are opened recursively until the specs are reached. Those that move a
// node or change attributes are passed over, as they bring in no new field content.
void walk_spec_container(WalkState& state, const xml::Node& container, const std::string& model) {
    for (const xml::Node& child : container.child_elements()) {
        if (child.is_element("data")) {
            walk_spec_container(state, child, model);
            continue;
        }
        auto position = child.attribute_value("position");
        if (position && (*position == "move" || *position == "attributes")) continue;
        walk_spec(state, child, model);
    }
}

}  // namespace

void check_view_field_not_found(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const auto& addons = ctx.settings.addons_paths;
    auto index = dependency_index_if_available(ctx.module.dir, addons);
    // Without the full closure a missing field could not be told from an unloaded module, so
    // nothing is reported.
    if (!index) return;
    const std::vector<std::filesystem::path> folders = search_folders(ctx.module.dir, addons);
    const RuleDescriptor& rule = rule_by_code("ODOO004");
    for (const XmlFile& file : ctx.files) {
        WalkState state{*index, folders, file, out, rule};
        for (const auto& [record, arch] : view_arch_fields(file)) {
            const xml::Node* model_field = find_field_child(*record, "model");
            if (!model_field) continue;
            const xml::Node* first = model_field->first_child();
            // The model name is read only from a leading text node; a record without one is
            // skipped.
            if (!first || !first->is_text()) continue;
            std::string model(unicode::trim_whitespace(first->text()));
            // An unknown model is skipped here, as every field on it would look missing.
            if (!index->fields(model)) continue;
            const bool extension = find_field_child(*record, "inherit_id") != nullptr;
            for (const xml::Node& element : arch->child_elements()) {
                // A record without `inherit_id` holds a complete view, so its model is exact from
                // the root down. In an extension, an element with a position or an xpath is itself
                // a spec; another root, such as `data`, is a container of specs.
                if (!extension)
                    walk_view_fields(state, element, FieldContext{model, false});
                else if (element.has_attribute("position") || element.is_element("xpath"))
                    walk_spec(state, element, model);
                else
                    walk_spec_container(state, element, model);
            }
        }
    }
}

}  // namespace vesk
