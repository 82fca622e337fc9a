/*
 * Checks view archs against what the module's dependencies define. One check follows each field of
 * a view to its comodel and reports it when ordinary internal users can open the view but may not
 * read that comodel; the other looks up widget names in the loaded asset indexes. Both walk the
 * files of the context, take each view record with its arch and leave silently when their index
 * cannot be had. The small helpers share a convention: they climb from a node towards the arch,
 * called the boundary, and stop before looking at it. The table at the end ties each check to its
 * rule code.
 */
#include "rules/views/index_view_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "assets/assets_index.hpp"
#include "checker/contexts.hpp"
#include "rules/references/scaffolding.hpp"
#include "rules/xml/framework.hpp"
#include "rules/references/access.hpp"
#include "settings/settings.hpp"
#include "xml/xml_file.hpp"

namespace vesk::views {

namespace {

// Covers ASCII whitespace only; a no-break space counts as content.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text and is empty when the text is all whitespace.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

// F or an element around it, below the arch field, has a non-blank `groups`.
bool restricted_by_groups(const xml::Node& boundary, const xml::Node& node) {
    // The walk starts at the node itself, so its own `groups` counts, while one on the arch field
    // does not. A blank `groups=""` restricts nothing and the search goes on upwards.
    for (const xml::Node* n = &node; n && n != &boundary; n = n->parent()) {
        if (!n->is_element()) continue;
        auto groups = n->attribute_value("groups");
        if (groups && !trim(*groups).empty()) return true;
    }
    return false;
}

// The nearest view-type element enclosing the node, below the boundary.
std::optional<std::string_view> enclosing_view_type(const xml::Node& boundary, const xml::Node& node) {
    // The innermost type wins: a field in a `list` inside a `form` gives "list". The walk begins
    // at the parent, so a node is not its own view type, and elements missing from this table are
    // passed over.
    static constexpr std::string_view TYPES[] = {"form",   "list",   "tree",   "graph",
                                                 "pivot",  "search", "kanban", "calendar"};
    for (const xml::Node* n = node.parent(); n && n != &boundary; n = n->parent()) {
        if (!n->is_element()) continue;
        for (std::string_view t : TYPES)
            if (n->is_element(t)) return t;
    }
    return std::nullopt;
}

// Inside `<div class="oe_chatter">`, which the form compiler replaces with the chatter component: the
// fields there name the chatter's parts and are never shown with their widget.
bool in_chatter(const xml::Node& boundary, const xml::Node& node) {
    for (const xml::Node* n = node.parent(); n && n != &boundary; n = n->parent()) {
        if (!n->is_element("div")) continue;
        std::string_view classes = n->attribute_value("class").value_or(std::string_view());
        // Splits the attribute into class tokens, so `oe_chatter_box` does not count as
        // `oe_chatter`. With leading whitespace the first token is empty; nothing is removed for
        // it, but the whitespace after it is, so the loop still moves forward.
        while (!classes.empty()) {
            std::size_t end = 0;
            while (end < classes.size() && !is_ws(classes[end])) ++end;
            if (classes.substr(0, end) == "oe_chatter") return true;
            classes.remove_prefix(end);
            while (!classes.empty() && is_ws(classes.front())) classes.remove_prefix(1);
        }
    }
    return false;
}

// One module of the index with such a method is enough for the whole model.
bool has_access_check_method(const AddonsIndex& index, std::string_view model) {
    for (const auto& module : index.modules) {
        auto it = module->models.begin();
        if (xref::is_access_check_method(model, it, module->models.end())) return true;
    }
    return false;
}

}  // namespace

void check_view_field_restricted_comodel(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("ODOO013");
    auto index = dependency_index_if_available(ctx.module.dir, ctx.settings.addons_paths);
    // With no index there is nothing to judge by, so the check reports nothing.
    if (!index) return;
    const StringList& restricted_models = ctx.settings.config.rules.view_field_restricted_comodel_models();
    // Needed only to find the type of an inherited view; prepared once for all files.
    ViewsById views = module_load_order(*index);
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const auto& [record, arch] : view_arch_fields(file)) {
            const xml::Node* model_field = find_field_child(*record, "model");
            if (!model_field) continue;
            auto model_text = model_field->first_text();
            if (!model_text) continue;
            std::string_view model = trim(*model_text);
            // A view limited to groups of its own is not open to every user, so it is skipped
            // under either spelling of the field.
            if (find_field_child(*record, "groups_id") || find_field_child(*record, "group_ids")) continue;
            const xref::GroupClosureMap& closures = xref::group_closure_map(*index);
            // The groups that an internal user holds come from the closure of `base.group_user`.
            // If the index does not know that group, the view cannot be judged.
            auto user = closures.find("base.group_user");
            if (user == closures.end()) continue;
            const std::set<std::string>& user_groups = user->second;
            auto model_rules = xref::access_rules_of_model(*index, model);
            if (!model_rules) continue;
            // The view matters only if ordinary users can reach its own model, through a rule
            // without a group or with one of the groups they hold. If they cannot, the comodel is
            // not what stops them.
            bool readable = std::any_of(model_rules->begin(), model_rules->end(), [&](const auto& group) {
                return !group || user_groups.count(*group);
            });
            if (!readable) continue;
            bool extension = false;
            std::optional<std::string> parent_type;
            if (const xml::Node* inherit = find_field_child(*record, "inherit_id")) {
                if (auto ref = inherit->attribute_value("ref")) {
                    extension = true;
                    // A reference without a dot belongs to the current module: `view_x` in module
                    // `sale` is looked up as `sale.view_x`.
                    std::string parent_id = ref->find('.') != std::string_view::npos
                                                ? std::string(*ref)
                                                : ctx.module.name + "." + std::string(*ref);
                    parent_type = resolve_view_type(views, parent_id);
                }
            }
            for (const xml::Node& node : arch->descendants()) {
                if (!node.is_element("field")) continue;
                // A field with `position` only marks a place in the inherited view and shows
                // nothing itself.
                if (node.has_attribute("position")) continue;
                if (restricted_by_groups(*arch, node)) continue;
                if (extension && in_embedded_view(*arch, node)) continue;
                // The written view type comes first. An extension often has just an xpath around
                // the field, and then the parent view's type is used. A field with neither is
                // skipped, because it is unknown how it would be shown.
                std::string view_type;
                if (auto t = enclosing_view_type(*arch, node))
                    view_type = std::string(*t);
                else if (extension && parent_type)
                    view_type = *parent_type;
                else
                    continue;
                // Fields of a search view offer something to search by and do not load the related
                // records.
                if (view_type == "search") continue;
                auto name = node.attribute_value("name");
                if (!name) continue;
                // Inside a nested subview the field belongs to another model than the view, so the
                // definition is looked up on the model found for this very node.
                auto field_model = field_node_model(*index, *arch, node, model);
                if (!field_model) continue;
                FieldMapPtr fields = index->fields(*field_model);
                if (!fields) continue;
                auto it = fields->find(std::string(*name));
                if (it == fields->end()) continue;
                const FieldDef& def = it->second;
                // Only the two relations that list comodel records count. A field whose Python
                // definition already has `groups` is withheld from other users, so the view need
                // not repeat it.
                if (!def.comodel || (def.type != "One2many" && def.type != "Many2many") || def.groups) continue;
                const std::string& comodel = *def.comodel;
                // The configured list is searched first; the access rules are consulted only for a
                // comodel that is not on it.
                bool restricted =
                    std::find(restricted_models.begin(), restricted_models.end(), comodel) != restricted_models.end() ||
                    xref::only_admins_may_read(*index, comodel);
                if (!restricted) continue;
                // A comodel with its own access check method may let users in beyond the plain
                // access rules, so those rules prove nothing about it.
                if (has_access_check_method(*index, comodel)) continue;
                std::string message = fmt::format(
                    "Field `{}` shows `{}`, which only privileged groups may read; other users get an AccessError. "
                    "Restrict it with `groups`",
                    *name, comodel);
                if (node.has_attribute("invisible"))
                    message += " (`invisible` does not stop the web client from reading it)";
                report_xml(out, rule, file, anchor_offset(file.text, node), std::move(message));
            }
        }
    }
}

void check_view_widget_not_found(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("ODOO015");
    auto assets = load_assets(ctx.module.dir, ctx.settings.addons_paths);
    if (!assets) return;
    auto view_widget_known = [&](std::string_view w) {
        // The index entries may be null, so each lookup tests the pointer first.
        std::string key(w);
        for (const AssetsIndexPtr& a : *assets)
            if (a && a->view_widgets.count(key)) return true;
        return false;
    };
    auto field_widget_known = [&](std::string_view w) {
        std::string key(w);
        // Widgets can be registered for one view type, as in `list.many2one`. The dot in the
        // suffix lets `many2one` match that key but keeps `one` from matching it.
        std::string suffix = "." + key;
        for (const AssetsIndexPtr& a : *assets) {
            if (!a) continue;
            if (a->field_widgets.count(key)) return true;
            for (const std::string& k : a->field_widgets)
                if (k.ends_with(suffix)) return true;
        }
        return false;
    };
    auto formatter_known = [&](std::string_view w) {
        std::string key(w);
        for (const AssetsIndexPtr& a : *assets)
            if (a && a->formatters.count(key)) return true;
        return false;
    };
    // Pivot and graph views format a field's values with the `formatters` entry its `widget` names; a field
    // of an extension whose view type is not written around it may be one of theirs.
    auto reads_formatters = [&](const xml::Node& arch, const xml::Node& node) {
        auto type = enclosing_view_type(arch, node);
        // An unknown type counts as a possible pivot or graph, so a formatter name is accepted
        // there instead of being reported.
        return !type || *type == "pivot" || *type == "graph";
    };
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const auto& [record, arch] : view_arch_fields(file)) {
            // The first child decides for the whole view: an empty arch and a search view are left
            // out.
            const xml::Node* first = arch->first_child_element();
            if (!first || first->is_element("search")) continue;
            for (const xml::Node& node : arch->descendants()) {
                if (node.is_element("widget")) {
                    auto name = node.attribute_value("name");
                    if (!name || view_widget_known(*name)) continue;
                    report_xml(out, rule, file, anchor_offset(file.text, node),
                               fmt::format("No module this one depends on registers the view widget `{}`", *name));
                } else if (node.is_element("field")) {
                    auto widget = node.attribute_value("widget");
                    // An empty `widget` names nothing. The cheap registry lookup runs before the
                    // climb through the parents that in_chatter() needs.
                    if (!widget || widget->empty() || field_widget_known(*widget) || in_chatter(*arch, node)) continue;
                    // A formatter name excuses the field only where formatters can be used; in a
                    // form the same name is still reported.
                    if (reads_formatters(*arch, node) && formatter_known(*widget)) continue;
                    report_xml(out, rule, file, anchor_offset(file.text, node),
                               fmt::format("No module this one depends on registers the field widget `{}`", *widget));
                }
            }
        }
    }
}

namespace {
// Each code must be the one that its function passes to rule_by_code().
const RuleBinding INDEX_VIEW_BINDINGS[] = {
    {"ODOO013", XmlCheck{check_view_field_restricted_comodel}},
    {"ODOO015", XmlCheck{check_view_widget_not_found}},
};
}  // namespace

// The span points at the constant array above, so it stays valid as long as the program runs.
std::span<const RuleBinding> index_view_rule_bindings() { return INDEX_VIEW_BINDINGS; }

}  // namespace vesk::views
