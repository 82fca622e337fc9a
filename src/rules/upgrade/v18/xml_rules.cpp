// U1801-U1806: list views, scheduled actions, date filters and kanban
// templates in XML data and view files.
#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "checker/contexts.hpp"
#include "platform/unicode.hpp"
#include "rules/upgrade/v18/rewrite.hpp"
#include "rules/upgrade/v18/v18_rules.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"

namespace vesk::upgrade {

namespace {

// Every element node of the file, the root included, in document order.
template <class F>
void for_each_element(const XmlFile& file, F&& f) {
    // The callback's return value is ignored, so a `return` inside a caller's lambda skips to the
    // next node and does not end the scan.
    for (const xml::Node& node : file.document->nodes())
        if (node.is_element()) f(node);
}

// The element's only child when it is a text node.
const xml::Node* only_text_child(const xml::Node& element) {
    // A comment or child element beside the text makes this null. The callers need a single text
    // node because they rewrite its range as one edit.
    const xml::Node* first = element.first_child();
    if (!first || !first->is_text() || first->next_sibling()) return nullptr;
    return first;
}

// The final `true` marks the fix as safe; the numbercall rule builds its `Fix` by hand where it
// needs `false`.
Fix safe_fix(std::string title, std::vector<Edit> edits) { return Fix{std::move(title), std::move(edits), true}; }

}  // namespace

void check_upgrade_tree_view(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1801");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        // Only nodes that `view_arch_nodes` yields are considered, so a `<tree>` element elsewhere
        // in a data file is not reported by this rule.
        for (const xml::Node* node : view_arch_nodes(file)) {
            if (!node->is_element("tree")) continue;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, *node),
                                       "`<tree>` is `<list>` since Odoo 18.0");
            // The rename covers the start and end tags together. When the source is not written as
            // expected there is no edit, and the finding stands without a fix.
            if (auto edits = rename_tag_edits(file.text, *node, "tree", "list"))
                d.fix = safe_fix("Rename to `<list>`", std::move(*edits));
        }
    }
}

namespace {

// `'view_mode': 'tree'` in the dicts of a `view_ids` eval.
const xmlrules::Pattern& eval_view_mode_tree_pattern() {
    // The group holds the text from the key up to the opening quote of the value, so "${1}list"
    // changes just the word: `'view_mode': 'tree'` becomes `'view_mode': 'list'`. The view type
    // has to come directly after that quote.
    static const xmlrules::Pattern pattern(R"((['"]view_mode['"]\s*:\s*['"])tree\b)");
    return pattern;
}

}  // namespace

// Handles two shapes of `<field>`: the `eval` of an action's `view_ids`, and plain text in a view
// mode, a view's `type` or `binding_view_types`. The first shape returns early, so one field gives
// at most one finding.
void check_upgrade_view_mode_tree(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1802");
    static constexpr std::array<std::string_view, 2> ACTION_MODELS = {"ir.actions.act_window",
                                                                      "ir.actions.act_window.view"};
    static constexpr std::array<std::string_view, 1> WINDOW_ACTION = {"ir.actions.act_window"};
    static constexpr std::array<std::string_view, 1> VIEW = {"ir.ui.view"};
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for_each_element(file, [&](const xml::Node& node) {
            if (!node.is_element("field")) return;
            // The actions' `view_ids` written as (0, 0, {...}) commands.
            if (record_field(file, node, WINDOW_ACTION, "view_ids")) {
                const xml::Attribute* eval = node.attribute("eval");
                // The test reads the attribute's parsed value while the edit below reads the
                // source bytes. If the two are spelled differently and the pattern misses in the
                // source, the finding has no fix.
                if (!eval || !eval_view_mode_tree_pattern().matches(eval->value)) return;
                Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                           "View type `tree` is `list` since Odoo 18.0");
                if (auto edit = replace_in_place(file.text, eval->value_range.start, eval->value_range.end,
                                                 eval_view_mode_tree_pattern(), "${1}list"))
                    d.fix = safe_fix("Use `list`", {std::move(*edit)});
                return;
            }
            // A view's own `type`: a selection without `tree` in 18.0.
            const bool view_type = record_field(file, node, VIEW, "type");
            // `binding_view_types` is accepted by field name alone, whatever record holds it,
            // while `view_mode` must belong to one of the two action models.
            if (!view_type && !record_field(file, node, ACTION_MODELS, "view_mode") &&
                node.attribute_value("name") != std::optional<std::string_view>("binding_view_types"))
                return;
            auto text = node.first_text();
            // The word pattern finds `tree` anywhere in a list of modes, so "tree,form" is
            // reported and its fix gives "list,form".
            if (!text || !tree_word_pattern().matches(*text)) return;
            // A view's `type` holds a single value, so here the whole trimmed text must be `tree`
            // and a word inside longer text is not enough.
            if (view_type && unicode::trim_whitespace(*text) != "tree") return;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                       "View type `tree` is `list` since Odoo 18.0");
            // `first_text` may find text that has other nodes beside it. The fix needs the text to
            // be the sole child, since the edit spans that child's source range.
            if (const xml::Node* child = only_text_child(node))
                if (auto edit = replace_in_place(file.text, child->range().start, child->range().end,
                                                 tree_word_pattern(), "list"))
                    d.fix = safe_fix("Use `list`", {std::move(*edit)});
        });
    }
}

// Here the edits are the test: an element is reported when at least one of its attributes, or the
// text of a `context` field, would change. All edits of one element go into a single finding, so
// they are applied as one fix.
void check_upgrade_tree_reference(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1803");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for_each_element(file, [&](const xml::Node& node) {
            std::vector<Edit> edits;
            bool is_xpath = node.is_element("xpath");
            bool is_field = node.is_element("field");
            // Each attribute gets one pattern, chosen by element and name. An xpath `expr` is
            // searched for `tree` as a step, a field's `mode` for the bare word, and the remaining
            // attributes for `tree_view_ref`, as in `context="{'tree_view_ref': 'x'}"`.
            for (const xml::Attribute& attr : node.attributes()) {
                std::optional<Edit> edit;
                if (is_xpath && attr.local_name == "expr")
                    edit = replace_in_place(file.text, attr.value_range.start, attr.value_range.end,
                                            tree_step_pattern(), "${1}list");
                else if (is_field && attr.local_name == "mode")
                    edit = replace_in_place(file.text, attr.value_range.start, attr.value_range.end,
                                            tree_word_pattern(), "list");
                else
                    edit = replace_in_place(file.text, attr.value_range.start, attr.value_range.end,
                                            tree_view_ref_pattern(), "list_view_ref");
                if (edit) edits.push_back(std::move(*edit));
            }
            // A context can also be written as the text of `<field name="context">`, which the
            // attribute loop above does not see.
            if (is_field && node.attribute_value("name") == std::optional<std::string_view>("context"))
                if (const xml::Node* child = only_text_child(node))
                    if (auto edit = replace_in_place(file.text, child->range().start, child->range().end,
                                                     tree_view_ref_pattern(), "list_view_ref"))
                        edits.push_back(std::move(*edit));
            if (edits.empty()) return;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                       "Reference to the `tree` view, which is `list` since Odoo 18.0");
            d.fix = safe_fix("Refer to `list`", std::move(edits));
        });
    }
}

namespace {

bool is_removed_cron_field(std::string_view name) { return name == "numbercall" || name == "doall"; }

// `field[@name='numbercall']` in an xpath expression.
const xmlrules::Pattern& xpath_cron_field_pattern() {
    // The quoted name is captured so that the message can tell which field was found. In
    // `//field[@name='doall']` group 1 is `doall`; a longer name such as 'doall_x' does not match,
    // because the closing quote must follow.
    static const xmlrules::Pattern pattern(R"(@name\s*=\s*['"](numbercall|doall)['"])");
    return pattern;
}

// `object.numbercall` in a template rendered on a scheduled action.
const xmlrules::Pattern& object_cron_field_pattern() {
    static const xmlrules::Pattern pattern(R"(\bobject\.(numbercall|doall)\b)");
    return pattern;
}

std::string cron_field_message(std::string_view name) {
    return fmt::format("`ir.cron` field `{}` was removed in Odoo 18.0", name);
}

// The trimmed text of a record's `field` child named `name`, or its `ref`.
std::string_view record_field_value(const xml::Node& record, std::string_view name) {
    // A `ref` attribute wins over text. A missing field and a field with neither both give an
    // empty view, so a caller comparing with a model name simply sees no match.
    const xml::Node* field = find_field_child(record, name);
    if (!field) return {};
    if (auto ref = field->attribute_value("ref")) return unicode::trim_whitespace(*ref);
    if (auto text = field->first_text()) return unicode::trim_whitespace(*text);
    return {};
}

// Views of `ir.cron`: a field element or an xpath naming a removed field.
void report_cron_view_fields(const XmlFile& file, const RuleDescriptor& rule, std::vector<Diagnostic>& out) {
    for (const auto& [record, arch] : view_arch_fields(file)) {
        // The view's own `model` field decides whether its arch is read, so a field named
        // `numbercall` in a view of another model is left alone.
        if (record_field_value(*record, "model") != "ir.cron") continue;
        for (const xml::Node& n : arch->subtree()) {
            // The arch is itself a `<field>` element of the record, so it is skipped to keep it
            // from being taken for a field of the view.
            if (!n.is_element() || &n == arch) continue;
            std::optional<std::string> name;
            if (n.is_element("field")) {
                if (auto value = n.attribute_value("name"); value && is_removed_cron_field(*value))
                    name = std::string(*value);
            } else if (n.is_element("xpath")) {
                if (auto expr = n.attribute_value("expr"))
                    if (auto matches = xpath_cron_field_pattern().find_all(*expr); matches && !matches->empty()) {
                        // The first match names the field. An expression that mentions both
                        // removed fields therefore gives one finding, for the one written first.
                        const auto& group = (*matches)[0][1];
                        name = std::string(expr->substr(group->first, group->second - group->first));
                    }
            }
            // No fix: the element anchors what the spec adds, or shows the
            // field, and either needs a person to rewrite it.
            if (name) report_xml(out, rule, file, anchor_offset(file.text, n), cron_field_message(*name));
        }
    }
}

// Mail templates of `ir.cron` records that read a removed field.
void report_cron_template_fields(const XmlFile& file, const RuleDescriptor& rule, std::vector<Diagnostic>& out) {
    for (const xml::Node* record : data_elements(file, {"record"})) {
        if (record->attribute_value("model") != std::optional<std::string_view>("mail.template")) continue;
        std::string_view model_ref = record_field_value(*record, "model_id");
        std::string_view model = record_field_value(*record, "model");
        // The model may be given as text, or as a reference with or without a module prefix:
        // "model_ir_cron" and "base.model_ir_cron" both count. The dot in the suffix test keeps
        // out names such as "x_model_ir_cron".
        bool cron = model == "ir.cron" || model_ref == "model_ir_cron" || model_ref.ends_with(".model_ir_cron");
        if (!cron) continue;
        for (const xml::Node* field = record->first_child(); field; field = field->next_sibling()) {
            if (!field->is_element("field")) continue;
            // The search covers the field's whole source slice, tags and nested markup included,
            // so a use inside an attribute of the body is found as well as one in its text.
            std::string_view raw = file.text.substr(field->range().start, field->range().end - field->range().start);
            auto matches = object_cron_field_pattern().find_all(raw);
            if (!matches || matches->empty()) continue;
            // One finding per template field is enough, so just the first match is reported, and
            // it is anchored at the field, not at the match.
            const auto& group = (*matches)[0][1];
            report_xml(out, rule, file, anchor_offset(file.text, *field),
                       cron_field_message(raw.substr(group->first, group->second - group->first)));
        }
    }
}

}  // namespace

// Looks for the removed fields in three places, file by file: records that set them, views that
// show or locate them, and mail templates that read them. Only the first gets a fix, because there
// the whole field element can be dropped.
void check_upgrade_cron_numbercall(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1804");
    static constexpr std::array<std::string_view, 1> CRON = {"ir.cron"};
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for_each_element(file, [&](const xml::Node& node) {
            bool numbercall = record_field(file, node, CRON, "numbercall");
            if (!numbercall && !record_field(file, node, CRON, "doall")) return;
            std::string_view value;
            // `eval` is preferred over the text. With neither, the value stays empty and is
            // treated like any other value that is not -1.
            if (auto eval = node.attribute_value("eval")) value = *eval;
            else if (auto text = node.first_text()) value = *text;
            std::string_view name = node.attribute_value("name").value_or("");
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node), cron_field_message(name));
            Edit removal = removal_edit(file.text, node.range().start, node.range().end);
            // Removing `doall`, or a `numbercall` of -1, is offered as a safe fix. With a limit
            // such as 5 the action would stop after its calls, and without the field it goes on,
            // so that fix is marked unsafe and its title says what changes.
            if (!numbercall || unicode::trim_whitespace(value) == "-1")
                d.fix = safe_fix("Remove the field", {std::move(removal)});
            else
                d.fix = Fix{"Remove the field (the action then runs until deactivated)", {std::move(removal)}, false};
        });
        report_cron_view_fields(file, rule, out);
        report_cron_template_fields(file, rule, out);
    }
}

namespace {

const xmlrules::Pattern& old_period_pattern() {
    // Group 1 is the relative word and group 2 the unit. Neither is optional, so
    // `new_period_value` may read both without testing them.
    static const xmlrules::Pattern pattern(R"(\b(this|last|antepenultimate)_(month|year)\b)");
    return pattern;
}

// this_month -> month, last_year -> year-1, antepenultimate_month -> month-2.
std::string new_period_value(std::string_view raw) {
    // A failed search returns the input unchanged, which the caller sees as nothing to fix.
    auto matches = old_period_pattern().find_all(raw);
    if (!matches) return std::string(raw);
    std::string out;
    std::size_t copied = 0;
    for (const auto& groups : *matches) {
        auto [start, end] = *groups[0];
        std::string_view which = raw.substr(groups[1]->first, groups[1]->second - groups[1]->first);
        std::string_view unit = raw.substr(groups[2]->first, groups[2]->second - groups[2]->first);
        out.append(raw.substr(copied, start - copied));
        // The pattern admits three words, so the last branch can only be `antepenultimate`. A list
        // is converted entry by entry: "this_month,last_month" becomes "month,month-1".
        if (which == "this") out += unit;
        else if (which == "last") out += fmt::format("{}-1", unit);
        else out += fmt::format("{}-2", unit);
        copied = end;
    }
    out.append(raw.substr(copied));
    return out;
}

}  // namespace

void check_upgrade_default_period(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1805");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for_each_element(file, [&](const xml::Node& node) {
            if (!node.is_element("filter")) return;
            const xml::Attribute* attr = node.attribute("default_period");
            // The parsed value decides whether to report, while the new value is built from the
            // source slice, so text around the period names keeps its original spelling in the
            // edit.
            if (!attr || !old_period_pattern().matches(attr->value)) return;
            const auto& range = attr->value_range;
            std::string_view raw = file.text.substr(range.start, range.end - range.start);
            std::string value = new_period_value(raw);
            Diagnostic& d =
                report_xml(out, rule, file, anchor_offset(file.text, node),
                           fmt::format("`default_period=\"{}\"` uses names Odoo 18.0 replaced; use `{}`", raw, value));
            // The fix requires a real change and a range that does not cut through a character;
            // without either, the finding is reported alone.
            if (value != raw && on_char_boundaries(file.text, range.start, range.end))
                d.fix = safe_fix(fmt::format("Use `{}`", value), {Edit{value, std::nullopt, range.start, range.end}});
        });
    }
}

// Reports the two old template names by an exact match on `t-name`. It gives no fix, and the
// message carries the new name: `kanban-box` maps to `card` and `kanban-menu` to `menu`.
void check_upgrade_kanban_box(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U1806");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node* node : view_arch_nodes(file)) {
            auto name = node->attribute_value("t-name");
            if (!name) continue;
            std::string_view replacement;
            if (*name == "kanban-box") replacement = "card";
            else if (*name == "kanban-menu") replacement = "menu";
            else continue;
            report_xml(out, rule, file, anchor_offset(file.text, *node),
                       fmt::format("Kanban template `{}` is `{}` since Odoo 18.0 (removed in 19.0)", *name, replacement));
        }
    }
}

}  // namespace vesk::upgrade
