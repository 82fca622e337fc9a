// U1916-U1921 (XML half): group and user fields, search view groups,
// `t-call` elements and the removed partner fields.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "platform/unicode.hpp"
#include "rules/upgrade/embedded_view.hpp"
#include "rules/upgrade/renames/view_places.hpp"
#include "rules/upgrade/v18/rewrite.hpp"
#include "rules/upgrade/v19/v19_rules.hpp"
#include "rules/xml/framework.hpp"

namespace vesk::upgrade {

namespace {

// Shared by both passes of the `groups_id` check: first as the record models whose field elements
// are matched, then as the view models whose arch is searched.
constexpr std::array<std::string_view, 6> GROUP_FIELD_MODELS = {
    "res.users", "ir.ui.view", "ir.ui.menu", "ir.actions.act_window", "ir.actions.server", "ir.actions.report"};

// The trimmed text of the view record's `model` field; none when the field
// is missing or does not begin with a text node.
std::optional<std::string_view> view_model(const xml::Node& record) {
    const xml::Node* field = find_field_child(record, "model");
    if (!field) return std::nullopt;
    auto text = field->first_text();
    if (!text) return std::nullopt;
    // The returned view does not own its text: use it only while the record's document is alive.
    return unicode::trim_whitespace(*text);
}

bool attribute_is(const xml::Node& node, std::string_view name, std::string_view value) {
    auto v = node.attribute_value(name);
    return v && *v == value;
}

// Replaces the value of the element's `name` attribute.
Fix rename_name_value(const xml::Node& node, std::string title, std::string value) {
    // The element must have a `name` attribute, since the pointer is used without a check. The
    // edit covers `value_range` alone, so the quotes stay as written: `name="groups_id"` becomes
    // `name="group_ids"`.
    const xml::Attribute* name = node.attribute("name");
    return Fix{std::move(title), {Edit{std::move(value), std::nullopt, name->value_range.start, name->value_range.end}},
               true};
}

}  // namespace

// Works in two passes per file. The first renames `groups_id` field elements in data records of
// the listed models. The second takes the views of those models and looks inside the arch, first
// at `<field>` and `<xpath>` elements, then at the other places that view_field_places finds.
void check_upgrade_groups_id(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1916");
    constexpr std::string_view message = "`groups_id` is `group_ids` since Odoo 19.0";
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node& node : file.document->nodes()) {
            if (!node.is_element() || !record_field(file, node, GROUP_FIELD_MODELS, "groups_id")) continue;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node), std::string(message));
            d.fix = rename_name_value(node, "Use `group_ids`", "group_ids");
        }
        for (const auto& [record, arch] : view_arch_fields(file)) {
            auto model = view_model(*record);
            // A view without a readable model is skipped like the views of other models, because
            // `groups_id` may be an unrelated field there.
            if (!model || std::find(GROUP_FIELD_MODELS.begin(), GROUP_FIELD_MODELS.end(), *model) ==
                              GROUP_FIELD_MODELS.end())
                continue;
            for (const xml::Node& node : arch->subtree()) {
                if (&node != arch && in_embedded_view(node, *arch)) continue;  // another model's fields
                // `selected` is the attribute that holds the old name: `name` on a field, or the
                // first matching `expr` on an xpath. It stays null for other nodes, which are then
                // skipped.
                const xml::Attribute* selected = nullptr;
                if (node.is_element("field") && attribute_is(node, "name", "groups_id")) {
                    selected = node.attribute("name");
                } else if (node.is_element("xpath")) {
                    for (const xml::Attribute& attr : node.attributes())
                        if (attr.local_name == "expr" && groups_id_pattern().matches(attr.value)) {
                            selected = &attr;
                            break;
                        }
                }
                if (!selected) continue;
                Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node), std::string(message));
                // The pattern is replaced within the file text of the attribute value, so the rest
                // of an expression survives: `//field[@name='groups_id']` turns into
                // `//field[@name='group_ids']`. When no edit comes back, the diagnostic has no
                // fix.
                if (auto edit = replace_in_place(file.text, selected->value_range.start, selected->value_range.end,
                                                 groups_id_pattern(), "group_ids"))
                    d.fix = Fix{"Use `group_ids`", {std::move(*edit)}, true};
            }
            // The labels and expressions that name the field.
            auto rename = [](std::string_view name) -> std::optional<std::string> {
                if (name == "groups_id") return "group_ids";
                return std::nullopt;
            };
            for (const ViewFieldPlace& place : view_field_places(file, *arch, rename)) {
                Diagnostic& d =
                    report_xml(out, rule, file, anchor_offset(file.text, *place.element), std::string(message));
                // A place without ranges offers nothing to replace, so it is reported without a
                // fix. Otherwise the edits for all its ranges go into one fix, so that no element
                // is left half renamed.
                if (place.ranges.empty()) continue;
                std::vector<Edit> edits;
                for (auto [start, end] : place.ranges) edits.push_back(Edit{"group_ids", std::nullopt, start, end});
                d.fix = Fix{"Use `group_ids`", std::move(edits), true};
            }
        }
    }
}

// Matches a `<group>` with a `<search>` ancestor at any depth. Both attributes share one
// diagnostic and one fix per element; a group that has neither is not reported.
void check_upgrade_search_group_attributes(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1917");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node* node : view_arch_nodes(file)) {
            if (!node->is_element("group")) continue;
            bool in_search = false;
            for (const xml::Node* up = node->parent_element(); up && !in_search; up = up->parent_element())
                in_search = up->is_element("search");
            if (!in_search) continue;
            std::vector<Edit> edits;
            for (const xml::Attribute& attr : node->attributes()) {
                if (attr.local_name != "expand" && attr.local_name != "string") continue;
                // The edit starts at the whitespace before the attribute, which would otherwise be
                // left behind in the tag. `<group expand="0" string="Group By">` gets two edits,
                // each with its own leading space; they do not overlap and leave `<group>`.
                std::size_t start = attr.range.start;
                while (start > 0) {
                    char c = file.text[start - 1];
                    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
                    --start;
                }
                edits.push_back(Edit{"", std::nullopt, start, attr.range.end});
            }
            if (edits.empty()) continue;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, *node),
                                       "`expand`/`string` on a search view `<group>` are rejected since Odoo 19.0");
            d.fix = Fix{"Remove the attributes", std::move(edits), true};
        }
    }
}

// Handles data records only: unlike the `groups_id` check, it does not look into view archs.
void check_upgrade_groups_users(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1918");
    static constexpr std::array<std::string_view, 1> GROUPS = {"res.groups"};
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node& node : file.document->nodes()) {
            if (!node.is_element() || !record_field(file, node, GROUPS, "users")) continue;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                       "`res.groups.users` is `user_ids` since Odoo 19.0");
            d.fix = rename_name_value(node, "Use `user_ids`", "user_ids");
        }
    }
}

// An element with `t-call` whose local name is not `t` is reported, for instance `<div
// t-call="x">`. The diagnostic carries no fix, so changing the template is left to the user.
void check_upgrade_t_call_element(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1920");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node* node : view_arch_nodes(file)) {
            // QWeb compares the local name: a `<t>` in the default namespace of an XML document is a `<t>`.
            if (!node->has_attribute("t-call") || node->local_name() == "t") continue;
            report_xml(out, rule, file, anchor_offset(file.text, *node),
                       fmt::format("`t-call` on `<{}>` is rejected since Odoo 19.0; use a `<t>`", node->local_name()));
        }
    }
}

// Looks only at `<field>` elements that belong to the view's own model. The fields are gone
// without a replacement known here, so no fix is attached.
void check_upgrade_partner_mobile_title(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1921");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const auto& [record, arch] : view_arch_fields(file)) {
            auto model = view_model(*record);
            if (!model || (*model != "res.partner" && *model != "res.company")) continue;
            for (const xml::Node& node : arch->descendants()) {
                if (!node.is_element("field")) continue;
                auto name = node.attribute_value("name");
                if (!name || (*name != "mobile" && *name != "title")) continue;
                // A `<field>` inside another `<field>` belongs to the related model, where `title`
                // or `mobile` can be a different field, so it is skipped. The climb stops at
                // `arch`, which does not count as an enclosing field.
                bool nested = false;
                for (const xml::Node* up = node.parent_element(); up && up != arch && !nested; up = up->parent_element())
                    nested = up->is_element("field");
                if (nested) continue;
                report_xml(out, rule, file, anchor_offset(file.text, node),
                           fmt::format("`{}.{}` was removed in Odoo 19.0", *model, *name));
            }
        }
    }
}

// Each pair holds the old key and the key its files belong to, so `update_xml` is reported with
// `data` and `demo_xml` with `demo`. A manifest with both old keys gets two reports.
void check_upgrade_manifest_old_data_keys(const ManifestRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1919");
    static constexpr std::pair<std::string_view, std::string_view> KEYS[] = {{"update_xml", "data"},
                                                                            {"demo_xml", "demo"}};
    for (const auto& [key, replacement] : KEYS) {
        const ManifestExpr* found = ctx.manifest.get_key(key);
        if (!found) continue;
        checker.report(rule, found->start,
                       fmt::format("`{}` is ignored since Odoo 19.0; move its files to `{}`", key, replacement));
    }
}

}  // namespace vesk::upgrade
