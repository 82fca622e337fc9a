/*
 * Walks the `arch` of view records and compares its buttons and fields with what the addons index
 * knows of their models. Both checks fetch the index first and end without a report when there is
 * none, then pass a callback to for_each_view_record, which hands them one ViewRecord per arch.
 * The callback filters nodes step by step, works out the model at the node's place in the arch,
 * and reports only when the lookups succeed, so doubt leads to silence. The binding table at the
 * end ties the rule codes to the two checks.
 */
#include "rules/references/view_refs.hpp"

#include <fmt/format.h>

#include "checker/contexts.hpp"
#include "rules/references/scaffolding.hpp"
#include "rules/xml/framework.hpp"
#include "settings/settings.hpp"
#include "xml/xml_file.hpp"

namespace vesk::xref {

namespace {

// One `ir.ui.view` record with its model text.
struct ViewRecord {
    // Nothing here is owned: the pointers and `model` are borrowed from the file being walked, so
    // a callback must not keep them after the walk.
    const XmlFile* file;
    const xml::Node* record;
    const xml::Node* arch;
    std::string_view model;
    const xml::Node* inherit;  // the `inherit_id` field, or null
};

// Calls `f` once per arch whose record has a `model` field with text, so callbacks may rely on
// `model`, while `inherit` can still be null. Files without a parsed document are skipped.
template <class F>
void for_each_view_record(const XmlRuleContext& ctx, F&& f) {
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const auto& [record, arch] : view_arch_fields(file)) {
            const xml::Node* model_field = find_field_child(*record, "model");
            if (!model_field) continue;
            std::optional<std::string_view> model = model_field->first_text();
            if (!model) continue;
            f(ViewRecord{&file, record, arch, *model, find_field_child(*record, "inherit_id")});
        }
    }
}

// Only constant values count as hidden. An expression such as `state == 'done'` does not, because
// the field can still be shown in some records.
bool hidden_value(const xml::Node& node, std::string_view attr) {
    auto v = node.attribute_value(attr);
    return v && (*v == "1" || *v == "True" || *v == "true");
}

bool has_element_child(const xml::Node& node) { return node.first_child_element() != nullptr; }

// The view type from the element upward, not reaching the arch field.
std::string_view enclosing_view_type(const xml::Node& boundary, const xml::Node& node) {
    // The nearest view tag wins: a field in a `<list>` nested in a `<form>` gives "list". The
    // result is empty when no tag is met below the boundary, as under a bare `<xpath>`. It refers
    // to a static literal, so it outlives the node.
    static constexpr std::string_view TYPES[] = {"form",   "list",   "tree",   "graph",
                                                 "pivot",  "search", "kanban", "calendar"};
    for (const xml::Node* n = &node; n && n != &boundary; n = n->parent()) {
        if (!n->is_element()) continue;
        for (std::string_view t : TYPES)
            if (n->is_element(t)) return t;
    }
    return {};
}

// The first matching rule wins, and nullopt means there is nothing to suggest. A Char field named
// `filter_domain`, for example, gives "domain", while an Integer gets a suggestion only when it is
// named `color`.
std::optional<std::string_view> widget_for(const FieldDef& field, const xml::Node& element) {
    const std::string& type = field.type;
    const std::string& name = field.name;
    if ((type == "Char" || type == "Text") && (name == "domain" || name.ends_with("_domain"))) return "domain";
    if (type == "Integer" && name == "color") return "color_picker";
    if (type == "Many2one" && field.comodel && *field.comodel == "res.users") return "many2one_avatar_user";
    // Child elements mean the field carries its own embedded view, which tags would not show.
    if (type == "Many2many" && !has_element_child(element)) return "many2many_tags";
    if (type == "Selection" && name == "state" && has_header_ancestor(element)) return "statusbar";
    if (type == "Selection" && name == "priority") return "priority";
    return std::nullopt;
}

}  // namespace

bool has_header_ancestor(const xml::Node& node) {
    for (const xml::Node* n = &node; n; n = n->parent())
        if (n->is_element("header")) return true;
    return false;
}

void check_button_method_not_found(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("ODOO011");
    auto index = dependency_index_if_available(ctx.module.dir, ctx.settings.addons_paths);
    if (!index) return;
    for_each_view_record(ctx, [&](const ViewRecord& view) {
        for (const xml::Node& node : view.arch->descendants()) {
            if (!node.is_element("button")) continue;
            auto type = node.attribute_value("type");
            if (!type || *type != "object") continue;
            auto name = node.attribute_value("name");
            if (!name || name->empty() || !is_identifier_text(*name)) continue;
            // In an inheriting view, buttons inside an embedded view are left unjudged. The other
            // checks stay cheap and come before the model lookup.
            if (view.inherit && in_embedded_view(*view.arch, node)) continue;
            auto model = field_node_model(*index, *view.arch, node, view.model);
            if (!model) continue;
            MethodSetPtr methods = index->methods(*model);
            // An unknown method set is treated like a found method: without the set, absence
            // cannot be shown.
            if (!methods || methods->count(std::string(*name))) continue;
            report_xml(out, rule, *view.file, anchor_offset(view.file->text, node),
                       fmt::format("Method `{}` does not exist on `{}`", *name, *model));
        }
    });
}

void check_view_field_without_widget(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("ODOO012");
    auto index = dependency_index_if_available(ctx.module.dir, ctx.settings.addons_paths);
    if (!index) return;
    // Built once before the walk, since each inheriting view looks up its parent's type in it.
    ViewsById views = module_load_order(*index);
    for_each_view_record(ctx, [&](const ViewRecord& view) {
        std::optional<std::string> inherited_type;
        bool inheriting = false;
        // A parent id without a dot belongs to this module: `view_form` in module `sale` becomes
        // `sale.view_form`. Without a `ref` attribute, `inheriting` stays false and no type is
        // inherited.
        if (view.inherit) {
            if (auto ref = view.inherit->attribute_value("ref")) {
                std::string parent_id = ref->find('.') != std::string_view::npos
                                            ? std::string(*ref)
                                            : ctx.module.name + "." + std::string(*ref);
                inherited_type = resolve_view_type(views, parent_id);
                inheriting = true;
            }
        }
        for (const xml::Node& node : view.arch->descendants()) {
            if (!node.is_element("field")) continue;
            // A field with `position` locates an existing field in the parent view rather than
            // showing a new one.
            if (node.has_attribute("widget") || node.has_attribute("position")) continue;
            if (hidden_value(node, "invisible") || hidden_value(node, "column_invisible")) continue;
            if (inheriting && in_embedded_view(*view.arch, node)) continue;
            std::string_view view_type = enclosing_view_type(*view.arch, node);
            // In an inheriting view the node may have no view tag above it, so the type resolved
            // from the parent stands in. If that is unknown too, the field is passed over.
            if (view_type.empty()) {
                if (!inherited_type || inherited_type->empty()) continue;
                view_type = *inherited_type;
            }
            if (view_type != "form" && view_type != "list" && view_type != "tree") continue;
            auto model = field_node_model(*index, *view.arch, node, view.model);
            if (!model) continue;
            const xml::Attribute* name_attr = node.attribute("name");
            if (!name_attr) continue;
            FieldMapPtr fields = index->fields(*model);
            if (!fields) continue;
            auto it = fields->find(std::string(name_attr->value));
            // A field the index does not know is not this rule's concern, so it is passed over
            // without a report.
            if (it == fields->end()) continue;
            auto widget = widget_for(it->second, node);
            if (!widget) continue;
            Diagnostic& d = report_xml(out, rule, *view.file, anchor_offset(view.file->text, node),
                                       fmt::format("Field `{}` has no widget; `widget=\"{}\"` suits it",
                                                   name_attr->value, *widget));
            // Start and end of the edit are the same offset, the end of the `name` attribute, so
            // text is inserted and none replaced. The leading space keeps the new attribute apart
            // from `name`.
            d.fix = Fix{fmt::format("Add `widget=\"{}\"`", *widget),
                        {Edit{fmt::format(" widget=\"{}\"", *widget), std::nullopt, name_attr->range.end,
                              name_attr->range.end}},
                        false};
        }
    });
}

namespace {
const RuleBinding VIEW_REF_BINDINGS[] = {
    {"ODOO011", XmlCheck{check_button_method_not_found}},
    {"ODOO012", XmlCheck{check_view_field_without_widget}},
};
}  // namespace

std::span<const RuleBinding> view_ref_rule_bindings() { return VIEW_REF_BINDINGS; }

}  // namespace vesk::xref
