// 17.0 upgrade rules over view architectures and data files.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "index/addons_index.hpp"
#include "rules/inheritance/inheritance.hpp"
#include "rules/references/scaffolding.hpp"
#include "rules/upgrade/attrs/convert.hpp"
#include "rules/upgrade/v17/rules.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"
#include "settings/settings.hpp"
#include "xmlparse/xml.hpp"
#include "xml/xml_file.hpp"
#include "xpath/inherit.hpp"

namespace vesk {

namespace {

// The first attribute whose name, as written, is `name`.
const xml::Attribute* first_attr(const xml::Node& node, std::string_view name) {
    // The comparison uses the qualified name, so a prefixed attribute such as `x:attrs` does not
    // match `attrs`. The result points at the node's own attribute, which lets callers recognise
    // it later by address.
    for (const xml::Attribute& a : node.attributes())
        if (a.qualified_name == name) return &a;
    return nullptr;
}

// An attribute's range starts at its name, so adding the name's length gives the offset just past
// it: `invisible` at offset 40 ends at 49.
std::uint64_t name_end(const xml::Attribute& a) { return a.range.start + a.qualified_name.size(); }

// Offsets are bytes in the file's text and `end` is exclusive. An empty `text` turns the edit into
// a deletion.
Edit replace_range(std::uint64_t start, std::uint64_t end, std::string text) {
    Edit e;
    e.new_text = std::move(text);
    e.start = start;
    e.end = end;
    return e;
}

// The edit spans the name alone, so the value, its quotes and the spacing stay exactly as written.
Edit rename_attr(const xml::Attribute& a, std::string name) {
    return replace_range(a.range.start, name_end(a), std::move(name));
}

// Escapes in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Quotes are left alone because this text goes between tags, not into an attribute.
std::string escape_text(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

std::string escape_attr(std::string_view s) { return xml::quoted_attribute_text(s); }

// The quote character that delimits an attribute value.
char quote_of(std::string_view text, const xml::Attribute& a) {
    // `value_range` excludes the quotes, so the opening one is the byte right before it. A double
    // quote is assumed when the range does not allow that lookup.
    return a.value_range.start > 0 && a.value_range.start <= text.size() ? text[a.value_range.start - 1] : '"';
}

// `escaped` written between the attribute's own quotes: apostrophes are
// escaped too when the attribute is delimited by them.
std::string for_quote(std::string escaped, char quote) {
    // Converted expressions often hold string literals. In an attribute delimited by apostrophes,
    // the first quote of `state != 'draft'` would otherwise end the value early.
    if (quote != '\'') return escaped;
    std::string out;
    for (char c : escaped) {
        if (c == '\'') out += "&apos;";
        else out += c;
    }
    return out;
}

// Deletes an attribute and the blanks and line breaks right before it.
Edit delete_attr(std::string_view text, const xml::Attribute& a) {
    // Walking back over the whitespace avoids a gap: removing `attrs` from `<field name="a"
    // attrs="{}"/>` leaves `<field name="a"/>`. The bound at 0 keeps the index inside the text.
    std::uint64_t start = a.range.start;
    while (start > 0) {
        char c = text[start - 1];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        --start;
    }
    return replace_range(start, a.range.end, "");
}

std::string_view trimmed(std::string_view s) { return unicode::trim_whitespace(s); }

// The element and every element below it.
template <class F>
void for_each_arch_element(const XmlFile& file, F&& f) {
    // The callback also receives the `arch` field itself, so that a check can tell it apart from
    // the view's content. Nodes that are not elements are skipped.
    for (const auto& [record, arch] : view_arch_fields(file))
        for (const xml::Node& n : arch->subtree())
            if (n.is_element()) f(n, *arch);
}

const std::vector<XmlFile>& parsed_files(const XmlRuleContext& ctx) { return ctx.files; }

// --- U1701 -------------------------------------------------------------------

constexpr std::string_view ATTRS_MESSAGE = "`attrs`/`states` are rejected since Odoo 17.0; use Python expressions";
constexpr std::string_view OVERRIDE_MESSAGE =
    "`attrs`/`states` are rejected since Odoo 17.0; set `invisible`, `readonly` or `required` instead";

// Turns `attrs` and `states` into one attribute for each modifier. Modifiers the element lacks are
// gathered in `added` and written where `attrs` or `states` stood, while existing ones are edited
// in place. No value means that no fix is offered; the caller still reports the element. At least
// one of the two attributes must be present.
std::optional<Fix> attrs_states_fix(const XmlFile& file, const xml::Node& node) {
    const xml::Attribute* attrs = first_attr(node, "attrs");
    const xml::Attribute* states = first_attr(node, "states");
    auto pairs = upgrade::convert_attrs(attrs ? std::optional<std::string_view>(attrs->value) : std::nullopt,
                                        states ? std::optional<std::string_view>(states->value) : std::nullopt);
    // A value that cannot be converted abandons the whole fix, as a partial rewrite would lose
    // conditions.
    if (!pairs) return std::nullopt;
    // A key given twice would write one attribute twice.
    for (std::size_t i = 0; i < pairs->size(); ++i)
        for (std::size_t j = i + 1; j < pairs->size(); ++j)
            if ((*pairs)[i].first == (*pairs)[j].first) return std::nullopt;
    std::string_view text = file.text;
    std::vector<Edit> edits;
    std::vector<std::string> added;
    const xml::Attribute* renamed = nullptr;  // the list column's own `invisible`
    for (const auto& [modifier, expression] : *pairs) {
        std::string e = escape_attr(expression);
        const xml::Attribute* own = first_attr(node, modifier);
        // The modifier is not on the element yet, so it becomes a new attribute. Its text is only
        // collected here, because the new attributes share a single edit further down.
        if (!own) {
            added.push_back(modifier + "=\"" + e + "\"");
            continue;
        }
        // A list column's own `invisible` hid the whole column, which is the job of
        // `column_invisible` since 17.0. It is therefore renamed, and the converted condition
        // takes the freed name: `invisible="1"` becomes `column_invisible="1"` beside a new
        // `invisible`. An existing `column_invisible` would clash with the rename, so there is no
        // fix then.
        if (modifier == "invisible" && upgrade::is_list_column(file, node)) {
            if (first_attr(node, "column_invisible")) return std::nullopt;
            edits.push_back(rename_attr(*own, "column_invisible"));
            renamed = own;
            added.push_back(modifier + "=\"" + e + "\"");
            continue;
        }
        // An existing value is settled by its constant: a false one gives way to the converted
        // expression, a true one stays. Anything else would have to be combined with the new
        // condition, and the fix is given up instead.
        std::string_view value = trimmed(own->value);
        if (value.empty() || value == "0" || value == "False" || value == "false") {
            // The new text goes between quotes already in the file, so it must be escaped for
            // whichever quote they are.
            edits.push_back(replace_range(own->value_range.start, own->value_range.end,
                                          for_quote(std::move(e), quote_of(text, *own))));
        } else if (value == "1" || value == "True" || value == "true") {
            // a true constant wins over the domain
        } else {
            return std::nullopt;
        }
    }
    // The element's attributes after the fix: one name twice would leave
    // the view unparsable.
    std::vector<std::string_view> names;
    // `attrs` and `states` are left out because they disappear, and the renamed attribute counts
    // under its new name. This catches a column whose `invisible` is renamed while the conversion
    // also yields `column_invisible`, which would write that name twice.
    for (const xml::Attribute& a : node.attributes())
        if (&a != attrs && &a != states) names.push_back(&a == renamed ? "column_invisible" : a.qualified_name);
    // The first `=` in each collected text ends its name, so `readonly="x == 1"` gives `readonly`.
    // The views point into `added`, which must not change while `names` is in use.
    for (const std::string& a : added) names.push_back(std::string_view(a).substr(0, a.find('=')));
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (names[i] == names[j]) return std::nullopt;
    // One attribute receives the new text. `states` takes that role only when there is no `attrs`,
    // so the caller must have found one of them.
    const xml::Attribute* receiver = attrs ? attrs : states;
    if (!added.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < added.size(); ++i) {
            if (i) joined += ' ';
            joined += added[i];
        }
        // Replaces name, quotes and value together, so the new attributes appear where the old one
        // was and the spacing around it holds.
        edits.push_back(replace_range(receiver->range.start, receiver->range.end, std::move(joined)));
    } else {
        // Nothing is left to write when the existing attributes took every modifier or the
        // conversion gave none, so the old attribute goes along with its leading blanks.
        edits.push_back(delete_attr(text, *receiver));
    }
    // With both present, `attrs` was the receiver and its text already covers the conditions of
    // `states`, which were converted in the same call.
    if (attrs && states) edits.push_back(delete_attr(text, *states));
    return Fix{"Use Python expressions", std::move(edits), true};
}

// Recognises `<attribute name="attrs">` and the same for `states`. A match guarantees that `name`
// has a value, which `override_fix` relies on when it dereferences it.
bool is_attrs_override(const xml::Node& node) {
    if (!node.is_element("attribute")) return false;
    auto name = node.attribute_value("name");
    return name && (*name == "attrs" || *name == "states");
}

// The views of the module's dependency closure, built on first need.
class ParentViews {
public:
    // Keeps a reference to the context, which must outlive this object. Construction reads
    // nothing; the first call that needs the index loads it.
    explicit ParentViews(const XmlRuleContext& ctx) : ctx_(ctx) {}

    // The modifiers that the `attrs` of the element an empty `attrs`
    // override targets set, in their order: what the override cleared.
    // Empty when that element has neither `attrs` nor a modifier; none when
    // it is not known (no index, the inheritance spec does not apply, the parent holds
    // modifiers that may or may not come from an `attrs`).
    std::optional<std::vector<std::string>> cleared_by(const XmlFile& file, const xml::Node& override_node);

private:
    // Returns whether the inheritance data is available. The outcome of the first call, success or
    // failure, holds for the life of the object.
    bool load();

    const XmlRuleContext& ctx_;
    bool loaded_ = false;
    AddonsIndexPtr index_;
    ModuleIndexPtr own_;
    ViewsById views_;
    // Doubles as the success flag of `load`. It is set only after `index_` and `own_` were
    // obtained, so when it has a value, `own_` can be dereferenced.
    std::optional<xpath::InheritanceIndex> context_;
};

bool ParentViews::load() {
    if (!loaded_) {
        // Set before the attempt, so that a failed lookup is not repeated for each override in the
        // module.
        loaded_ = true;
        index_ = dependency_index_if_available(ctx_.module.dir, ctx_.settings.addons_paths);
        if (index_) own_ = module_index(absolute_folder(ctx_.module.dir));
        if (own_) {
            views_ = module_load_order(*index_);
            context_ = inheritance_context(views_);
        }
    }
    return context_.has_value();
}

// The inheritance specs of an arch field, as the view's own tree lists them.
void collect_specs(const xml::Node& container, std::vector<const xml::Node*>& out) {
    // `data` elements are only wrappers and are opened at any depth. Document order is kept, since
    // `cleared_by` pairs these nodes by position with the specs of the indexed view.
    for (const xml::Node& child : container.child_elements()) {
        if (child.is_element("data"))
            collect_specs(child, out);
        else
            out.push_back(&child);
    }
}

std::vector<const xml::Node*> arch_specs(const xml::Node& arch) {
    std::vector<const xml::Node*> out;
    // With several children, the `arch` field itself acts as the container. A single child is
    // either a `data` wrapper to open or the one spec of the view. An empty field gives an empty
    // list.
    if (arch.child_elements().count() >= 2) {
        collect_specs(arch, out);
        return out;
    }
    const xml::Node* root = arch.first_child_element();
    if (!root) return out;
    if (root->is_element("data"))
        collect_specs(*root, out);
    else
        out.push_back(root);
    return out;
}

// Finds the same view in the index, takes the parent's architecture as it stands before this view,
// replays the view's earlier specs on it and reads the `attrs` of the element that this spec
// targets. Each step that cannot be completed ends with no value, which the caller treats as
// unknown.
std::optional<std::vector<std::string>> ParentViews::cleared_by(const XmlFile& file, const xml::Node& override_node) {
    const xml::Node* spec = override_node.parent_element();
    const xml::Node* arch = spec ? spec->parent_element() : nullptr;
    // Climbs from the spec instead of testing its direct parent, because `data` wrappers may lie
    // between the spec and the field.
    while (arch && !(arch->is_element("field") && arch->attribute_value("name") == std::optional<std::string_view>("arch")))
        arch = arch->parent_element();
    const xml::Node* record = arch ? arch->parent_element() : nullptr;
    // `load` comes last, so the index is built only once an override has a record and a file to
    // look up.
    if (!record || !record->is_element("record") || !file.file || !load()) return std::nullopt;

    // The record by its id: the index was read from disk, where offsets
    // may differ from the text being fixed.
    auto record_id = record->attribute_value("id");
    if (!record_id || record_id->empty()) return std::nullopt;
    // Indexed ids carry their module: in module `sale`, `view_form` is looked up as
    // `sale.view_form`, and an id that already has a dot is used as it is.
    std::string id = record_id->find('.') == std::string_view::npos ? own_->name + "." + std::string(*record_id)
                                                                     : std::string(*record_id);
    std::error_code ec;
    // Both paths are made canonical, so different spellings of one file compare equal. The error
    // code overload reports a failure here without throwing.
    const auto path = std::filesystem::weakly_canonical(*file.file, ec);
    if (ec) return std::nullopt;
    const ViewDef* view = nullptr;
    for (const ViewDef& v : own_->views) {
        // A view without `inherit_id` has no parent to look into. The file is compared too, as the
        // id alone does not prove that this is the record being checked.
        if (v.id != id || !v.inherit_id) continue;
        auto other = std::filesystem::weakly_canonical(v.file, ec);
        if (!ec && other == path) view = &v;
    }
    if (!view) return std::nullopt;
    auto own_tree = xpath::ArchTree::parse(inheritance_view(*view, 0));
    auto parent = own_tree ? arch_before(*context_, views_, *view) : std::nullopt;
    if (!parent) return std::nullopt;
    const std::vector<std::uint32_t> specs = xpath::spec_elements(*own_tree);
    const std::vector<const xml::Node*> nodes = arch_specs(*arch);
    // The indexed specs and the nodes of this file are paired by position. Different counts mean
    // that the two texts have diverged, and the pairing would point at the wrong spec.
    if (specs.size() != nodes.size()) return std::nullopt;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // Earlier specs may move or change the target, so they are applied in order first. For the
        // third spec of four, two are applied, the third is only located, and the fourth is not
        // reached. A spec that does not apply leaves the parent's state unknown.
        if (nodes[i] != spec) {
            if (xpath::apply_spec(*parent, *own_tree, specs[i]) != xpath::ApplyResult::Applied) return std::nullopt;
            continue;
        }
        auto target = xpath::locate_target(*parent, *own_tree, specs[i]);
        if (!target.is_found()) return std::nullopt;
        std::vector<std::string> cleared;
        // The parent's `attrs` is converted only for its modifier names. Each is kept once,
        // because the caller writes one `<attribute>` for each name.
        if (auto attrs = parent->attribute(target.node, "attrs")) {
            auto pairs = upgrade::convert_attrs(*attrs, std::nullopt);
            if (!pairs) return std::nullopt;
            for (const auto& pair : *pairs)
                if (std::find(cleared.begin(), cleared.end(), pair.first) == cleared.end()) cleared.push_back(pair.first);
            return cleared;
        }
        // Without `attrs`, a modifier set directly makes the answer unknown. When there is none,
        // the empty list says that nothing was cleared, and the caller may drop the override.
        for (std::string_view modifier : {"invisible", "readonly", "required", "column_invisible"})
            if (parent->attribute(target.node, modifier)) return std::nullopt;
        return cleared;
    }
    // Reached when the element holding the override is not itself one of the view's specs, for
    // example when it is nested inside one.
    return std::nullopt;
}

// Replaces an `attrs` or `states` override with one `<attribute>` for each modifier. An empty
// `attrs` override is the special case: it becomes explicit zeros for what it cleared, or is
// removed if it cleared nothing. No value means that the finding is reported without a fix.
std::optional<Fix> override_fix(const XmlFile& file, const xml::Node& node, ParentViews& parents) {
    const xml::Node* parent = node.parent_element();
    if (!parent) return std::nullopt;
    int overrides = 0;
    for (const xml::Node& sibling : parent->child_elements("attribute"))
        if (is_attrs_override(sibling)) ++overrides;
    // Two such overrides in one spec are converted separately and could both write `invisible`, so
    // neither gets a fix.
    if (overrides >= 2) return std::nullopt;

    std::string_view content;
    if (const xml::Node* first = node.first_child(); first && first->is_text()) content = first->text();
    content = trimmed(content);

    upgrade::ModifierPairs pairs;
    // Blank `attrs` content leaves `pairs` empty, which is the mark of a clearing override tested
    // further down.
    if (*node.attribute_value("name") == "attrs") {
        if (!content.empty()) {
            auto converted = upgrade::convert_attrs(content, std::nullopt);
            if (!converted) return std::nullopt;
            pairs = std::move(*converted);
        }
    } else {
        auto expr = upgrade::states_expression(content);
        if (!expr) return std::nullopt;
        // `states` can only control visibility, so it always yields this single pair.
        pairs.emplace_back("invisible", std::move(*expr));
    }
    // The spec may already set one of these modifiers through a sibling. Adding a second
    // `<attribute>` of that name would make two overrides compete.
    for (const auto& pair : pairs)
        for (const xml::Node& sibling : parent->child_elements("attribute"))
            if (sibling.attribute_value("name") == std::optional<std::string_view>(pair.first)) return std::nullopt;

    std::string_view text = file.text;
    std::uint64_t start = node.range().start;
    // Finds the blanks before the element on its line. With `<a>`, a line break and four spaces,
    // the element starts at 8, the break is at 3 and the indent is bytes 4 to 7. Other markup on
    // that line means no fix, as the indent could not be reused for the lines added.
    std::size_t line_start = text.rfind('\n', start == 0 ? 0 : start - 1);
    line_start = (line_start == std::string_view::npos || start == 0) ? 0 : line_start + 1;
    std::string_view indent = text.substr(line_start, start - line_start);
    if (!is_blank_text(indent)) return std::nullopt;

    // An empty override cleared what the parent's `attrs` set: removing it
    // would bring those conditions back, so each is set to 0 instead, where
    // the parent is known.
    bool cleared = false;
    if (pairs.empty()) {
        auto modifiers = parents.cleared_by(file, node);
        if (!modifiers) return std::nullopt;
        for (std::string& modifier : *modifiers) pairs.emplace_back(std::move(modifier), "0");
        cleared = true;
    }
    // The names that came from the parent were not known at the first sibling check, so they need
    // the same test.
    if (cleared)
        for (const auto& pair : pairs)
            for (const xml::Node& sibling : parent->child_elements("attribute"))
                if (sibling.attribute_value("name") == std::optional<std::string_view>(pair.first)) return std::nullopt;
    std::vector<Edit> edits;
    // Still empty here means that the target had neither `attrs` nor a modifier, so the override
    // had no effect to preserve.
    if (pairs.empty()) {
        edits.push_back(removal_edit(text, start, node.range().end));
    } else {
        std::string out;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // The first element takes over the indentation already in the file; the following ones
            // need their own line break and indent.
            if (i) {
                out += '\n';
                out += indent;
            }
            out += "<attribute name=\"" + pairs[i].first + "\">" + escape_text(pairs[i].second) + "</attribute>";
        }
        edits.push_back(replace_range(start, node.range().end, std::move(out)));
    }
    return Fix{"Override each attribute instead", std::move(edits), false};
}

// --- U1705 -------------------------------------------------------------------

const xmlrules::Pattern& active_id_name() {
    // Group 2 is the name and group 1 the character before it. That character may not be a quote,
    // a word character or a dot, so `[active_id]` matches while `'active_id'` and
    // `context.active_id` do not. The pattern is built once, on first use.
    static const xmlrules::Pattern pattern(R"((^|[^'"\w.])(active_ids|active_id|active_model)\b)");
    return pattern;
}

// Serves both for real attributes and for the `name` of an `<attribute>` override, since both hold
// the same kind of expression.
bool is_active_id_attribute(std::string_view name) {
    static const std::string_view NAMES[] = {"attrs",     "domain",        "context",         "readonly",
                                             "required",  "invisible",     "filter_domain",   "column_invisible"};
    for (std::string_view n : NAMES)
        if (n == name) return true;
    return false;
}

// --- U1708 -------------------------------------------------------------------

bool is_view_tag(std::string_view tag) {
    static const std::string_view TAGS[] = {"map",    "form",   "tree",     "list",     "grid",
                                            "graph",  "pivot",  "gantt",    "kanban",   "search",
                                            "cohort", "calendar", "activity", "hierarchy"};
    for (std::string_view t : TAGS)
        if (t == tag) return true;
    return false;
}

// Beyond the exact names, anything that begins with `t-att` passes, which covers `t-att-href` and
// `t-attf-class`.
bool kanban_allows(std::string_view directive) {
    static const std::string_view ALLOWED[] = {"t-name",    "t-esc", "t-out", "t-set", "t-value",
                                               "t-if",      "t-elif", "t-else", "t-foreach", "t-as",
                                               "t-key",     "t-call", "t-debug"};
    for (std::string_view a : ALLOWED)
        if (a == directive) return true;
    return directive.starts_with("t-att");
}

}  // namespace

void check_upgrade_attrs_states(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1701");
    // One object serves the whole call, so the dependency index is loaded at most once however
    // many files hold empty overrides.
    ParentViews parents(ctx);
    for (const XmlFile& file : parsed_files(ctx)) {
        if (!file.document) continue;
        for_each_arch_element(file, [&](const xml::Node& node, const xml::Node&) {
            // Overrides come first and return, since they carry the old syntax in their `name` and
            // text and need a different message and fix.
            if (node.is_element("attribute") && is_attrs_override(node)) {
                auto fix = override_fix(file, node, parents);
                Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node), std::string(OVERRIDE_MESSAGE));
                if (fix) d.fix = std::move(fix);
                return;
            }
            // This test also guarantees `attrs_states_fix` an attribute to put its result in.
            if (!first_attr(node, "attrs") && !first_attr(node, "states")) return;
            auto fix = attrs_states_fix(file, node);
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node), std::string(ATTRS_MESSAGE));
            if (fix) d.fix = std::move(fix);
        });
    }
}

void check_upgrade_list_column_invisible(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1702");
    for (const XmlFile& file : parsed_files(ctx)) {
        if (!file.document) continue;
        for_each_arch_element(file, [&](const xml::Node& node, const xml::Node&) {
            // A column that already has `column_invisible` is skipped, so the rename below cannot
            // produce a duplicate.
            if (!upgrade::is_list_column(file, node) || first_attr(node, "column_invisible")) return;
            const xml::Attribute* invisible = first_attr(node, "invisible");
            if (!invisible) return;
            std::string_view value = trimmed(invisible->value);
            // Only a true constant is sure to mean the whole column. An expression may be meant
            // for individual cells, and a false value hides nothing.
            if (value != "True" && value != "true" && value != "1") return;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                       "`invisible` hides only the cells of a list since Odoo 17.0; use "
                                       "`column_invisible`");
            d.fix = Fix{"Use `column_invisible`", {rename_attr(*invisible, "column_invisible")}, true};
        });
    }
}

void check_upgrade_report_act_window_tags(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1703");
    for (const XmlFile& file : parsed_files(ctx)) {
        if (!file.document) continue;
        // These are reported without a fix; the message names whichever of the two tags was found.
        for (const xml::Node* node : data_elements(file, {"report", "act_window"}))
            report_xml(out, rule, file, anchor_offset(file.text, *node),
                       fmt::format("`<{}>` was removed in Odoo 17.0; use a `<record>`", node->local_name()));
    }
}

void check_upgrade_calendar_quick_add(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1704");
    for (const XmlFile& file : parsed_files(ctx)) {
        if (!file.document) continue;
        for_each_arch_element(file, [&](const xml::Node& node, const xml::Node&) {
            if (!node.is_element("calendar")) return;
            const xml::Attribute* quick_add = first_attr(node, "quick_add");
            if (!quick_add) return;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                       "`quick_add` is `quick_create` since Odoo 17.0");
            // With `quick_create` already present, renaming would give the element that attribute
            // twice, so the finding stands alone.
            if (!first_attr(node, "quick_create"))
                d.fix = Fix{"Rename to `quick_create`", {rename_attr(*quick_add, "quick_create")}, true};
        });
    }
}

namespace {

// The report and fix of one raw expression that may use `active_id`: a value
// between the quotes of an attribute, or the text of an `<attribute>` override.
void report_active_id(std::vector<Diagnostic>& out, const RuleDescriptor& rule, const XmlFile& file,
                      const xml::Node& node, std::size_t start, std::size_t end) {
    // Works on the source text, not the decoded value, so match positions map directly to file
    // offsets and entities in the value survive the rewrite.
    std::string_view raw = file.text.substr(start, end - start);
    auto matches = active_id_name().find_all(raw);
    if (!matches || matches->empty()) return;
    // In a view a bare `active_id` is the record's own id, as migrated views
    // write it; `active_ids` and `active_model` have no such equivalent.
    std::string fixed;
    std::size_t copied = 0;
    std::string_view other;  // the first name that is not `active_id`
    // Copies the text between matches and writes `id` for each name. For `[active_id]` the name
    // spans 1 to 10, so `[` and `id` are written, `copied` becomes 10 and the final append adds
    // `]`, giving `[id]`.
    for (const auto& m : *matches) {
        if (!m[0] || !m[2]) continue;
        auto [g2s, g2e] = *m[2];
        std::string_view name = raw.substr(g2s, g2e - g2s);
        if (name != "active_id" && other.empty()) other = name;
        fixed.append(raw.substr(copied, g2s - copied));
        fixed += "id";
        copied = g2e;
    }
    fixed.append(raw.substr(copied));
    // A single `active_ids` or `active_model` blocks the fix for the whole value, even beside an
    // `active_id`, and the message then names the first of them.
    const bool fixable = other.empty() && fixed != raw;
    std::string message =
        fixable ? std::string("`active_id` in views is deprecated since Odoo 17.0 (rejected in 18.0); use the "
                              "record's `id`")
                : fmt::format("`{}` in views is deprecated since Odoo 17.0 (rejected in 18.0); use "
                              "`context.get('{}')`",
                              other.empty() ? std::string_view("active_id") : other,
                              other.empty() ? std::string_view("active_id") : other);
    Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node), std::move(message));
    if (fixable) d.fix = Fix{"Use the record's `id`", {replace_range(start, end, std::move(fixed))}, false};
}

}  // namespace

void check_upgrade_view_active_id(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1705");
    for (const XmlFile& file : parsed_files(ctx)) {
        if (!file.document) continue;
        for_each_arch_element(file, [&](const xml::Node& node, const xml::Node&) {
            // Each matching attribute gets its own report, but several names inside one value are
            // reported together.
            for (const xml::Attribute& a : node.attributes())
                if (is_active_id_attribute(a.qualified_name))
                    report_active_id(out, rule, file, node, a.value_range.start, a.value_range.end);
            // `<attribute name="context">...</attribute>` in an inheritance
            // spec sets the same expression as the attribute itself.
            if (!node.is_element("attribute")) return;
            auto name = node.attribute_value("name");
            if (!name || !is_active_id_attribute(*name)) return;
            const xml::Node* text = node.first_child();
            // The text must be the sole child, so that its range is the complete expression.
            if (!text || !text->is_text() || text->next_sibling()) return;
            report_active_id(out, rule, file, node, text->range().start, text->range().end);
        });
    }
}

void check_upgrade_server_action_lines(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1706");
    static const std::string_view MODELS[] = {"ir.actions.server", "base.automation"};
    for (const XmlFile& file : parsed_files(ctx)) {
        if (!file.document) continue;
        // Visits the whole document, not just view architectures, because these are records and
        // fields of data files.
        for (const xml::Node& node : file.document->nodes()) {
            if (!node.is_element()) continue;
            // Two forms count: the `fields_lines` field on either action model, and a record of
            // the line model itself.
            bool hit = record_field(file, node, MODELS, "fields_lines") ||
                       (node.is_element("record") &&
                        node.attribute_value("model") == std::optional<std::string_view>("ir.server.object.lines"));
            if (hit)
                report_xml(out, rule, file, anchor_offset(file.text, node),
                           "Server action lines were removed in Odoo 17.0; set `update_path` and `value` on the "
                           "action");
        }
    }
}

void check_upgrade_view_field_parent(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1707");
    static const std::string_view MODELS[] = {"ir.ui.view"};
    for (const XmlFile& file : parsed_files(ctx)) {
        if (!file.document) continue;
        for (const xml::Node& node : file.document->nodes()) {
            if (!node.is_element() || !record_field(file, node, MODELS, "field_parent")) continue;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                       "`field_parent` was removed in Odoo 17.0");
            // The fix removes the complete element, including its content.
            d.fix = Fix{"Remove the field", {removal_edit(file.text, node.range().start, node.range().end)}, true};
        }
    }
}

void check_upgrade_view_qweb_directives(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1708");
    for (const XmlFile& file : parsed_files(ctx)) {
        if (!file.document) continue;
        for_each_arch_element(file, [&](const xml::Node& node, const xml::Node& arch) {
            // The `arch` field is a container of the record, not an element of the view.
            if (&node == &arch) return;
            // The `<templates>` of a view hold QWeb templates (kanban, activity,
            // hierarchy and gantt boxes alike): their elements follow the kanban list.
            const xml::Node* view = nullptr;
            bool in_templates = false;
            // Climbs from the element itself to the nearest view tag, so a list nested in a form
            // is judged as a list. `templates` counts only when met below that view. Elements with
            // a prefix or namespace are passed over, as their names do not denote view tags.
            for (const xml::Node* p = &node; p && p != &arch; p = p->parent()) {
                if (!p->is_element() || !p->namespace_uri().empty() || !p->prefix().empty()) continue;
                if (is_view_tag(p->local_name())) {
                    view = p;
                    break;
                }
                if (p->local_name() == "templates") in_templates = true;
            }
            if (!view) return;
            // Being inside `templates` is enough: `t-if` is accepted there in an activity view,
            // but reported when placed directly in a form.
            const bool kanban = in_templates || view->local_name() == "kanban";
            for (const xml::Attribute& a : node.attributes()) {
                std::string_view name = a.qualified_name;
                if (name.size() <= 1 || !name.starts_with("t-") || name == "t-translation") continue;
                if (kanban && kanban_allows(name)) continue;
                Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                           fmt::format("`{}` is forbidden in `<{}>` views since Odoo 17.0", name,
                                                       view->local_name()));
                // `t-raw` is absent from the allowed list, so it reaches this point even in a
                // kanban view, where `t-out` is accepted in its place.
                if (kanban && name == "t-raw") d.fix = Fix{"Use `t-out`", {rename_attr(a, "t-out")}, false};
            }
        });
    }
}

}  // namespace vesk
