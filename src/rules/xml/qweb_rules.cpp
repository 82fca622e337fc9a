// Deprecated QWeb directives in templates, and replacements made by views
// and templates of low priority.

#include <fmt/format.h>

#include "rules/xml/framework.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

// Whether an ancestor of the element is a `template` element.
bool inside_template(const xml::Node& element) {
    // The climb begins at the parent, so a `template` element does not count as inside itself;
    // only one nested in another `template` does.
    for (const xml::Node* p = element.parent_element(); p; p = p->parent_element())
        if (p->is_element("template")) return true;
    return false;
}

// Both replace rules skip a priority at or above this limit: 98 is reported, 99 is not. The
// message below spells the limit out as a literal, so the two must change together.
constexpr std::int64_t SAFE_PRIORITY = 99;

// Shared by XML017 and XML018, so both rules word the finding alike.
std::string replace_message(std::int64_t priority) {
    return fmt::format("Dangerous use of `replace` from view with priority {} < 99", priority);
}

}  // namespace

// Visits every node of a document that has an accepted root and gives at most one diagnostic per
// element, however many of the three directives it carries.
void check_xml_deprecated_qweb_directive(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML012");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        if (!odoo_root(doc)) continue;
        for (const xml::Node& el : doc.document->nodes()) {
            if (!el.is_element() || !inside_template(el)) continue;
            // Names are joined in the order of this list, not of the source: an element with
            // `t-raw-options` before `t-esc-options` is reported as `t-esc-options,
            // t-raw-options`.
            std::string names;
            for (std::string_view n : {"t-esc-options", "t-field-options", "t-raw-options"})
                if (el.has_attribute(n)) names += names.empty() ? std::string(n) : fmt::format(", {}", n);
            if (names.empty()) continue;
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), el),
                       fmt::format("Deprecated QWeb directive `{}`. Use `t-options` instead", names));
        }
    }
}

// Like XML012 it reports once per element, but it collects the attributes themselves, because the
// fix needs their source ranges. An element can be reported without getting a fix.
void check_xml_deprecated_qweb_directive_15(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML013");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        if (!odoo_root(doc)) continue;
        for (const xml::Node& el : doc.document->nodes()) {
            if (!el.is_element() || !inside_template(el)) continue;
            std::vector<const xml::Attribute*> found;
            // Attributes are matched by local name, while the message shows the qualified name as
            // written.
            for (const auto& a : el.attributes())
                if (a.local_name == "t-esc" || a.local_name == "t-raw") found.push_back(&a);
            if (found.empty()) continue;
            std::string names;
            for (const auto* a : found) {
                if (!names.empty()) names += ", ";
                names += a->qualified_name;
            }
            auto& d = report_xml(out, rule, *doc.file, anchor_offset(doc.text(), el),
                                 fmt::format("Deprecated QWeb directive `{}`. Use `t-out` instead", names));
            // Renaming two attributes, or one beside an existing `t-out`, would leave the same
            // attribute twice in a tag, which is not well-formed XML. Such elements keep the
            // diagnostic but get no fix.
            if (found.size() != 1 || el.has_attribute("t-out")) continue;
            const xml::Attribute& a = *found.front();
            bool raw = a.local_name == "t-raw";
            // The edit covers the name alone, so the value and its quotes stay: a `t-esc` starting
            // at byte 40 has bytes 40 to 45 replaced. Only the `t-esc` rename is marked safe,
            // since `t-out` escapes plain text that `t-raw` would have output as it is.
            d.fix = Fix{raw ? "Use `t-out` (escapes text that is not `Markup`)" : "Use `t-out`",
                        {Edit{"t-out", std::nullopt, a.range.start, a.range.start + a.qualified_name.size()}},
                        !raw};
        }
    }
}

// Reports a view record at most once, at the record itself, when its arch holds a replacement at
// any depth and its priority is below the limit.
void check_xml_view_dangerous_replace_low_priority(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML017");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& record : view_records({"record", "menuitem"}, root->descendants())) {
            // A missing, empty or unparsable priority counts as 0, which is below the limit, so
            // such a view is reported if it replaces something.
            std::int64_t priority = 0;
            if (const xml::Node* field = find_field_child(record, "priority")) {
                // `eval` wins over the text of the field. The text is read only when there is no
                // `eval` attribute; an empty `eval` does not fall back to it and leaves the
                // priority at 0.
                std::optional<std::string_view> value = field->attribute_value("eval");
                if (!value) value = field->first_text();
                if (value && !value->empty()) priority = parse_python_int(*value).value_or(0);
            }
            // Only an `arch` field that also has `type="xml"` is looked into; a record without one
            // is skipped.
            const xml::Node* arch = record.find_child([](const xml::Node& c) {
                return c.is_element("field") && c.attribute_value("name") == "arch" && c.attribute_value("type") == "xml";
            });
            if (!arch) continue;
            bool replaces = false;
            for (const xml::Node& n : arch->descendants())
                if (n.is_element() && n.attribute_value("position") == "replace") {
                    // One replacement is enough, as the report names the record and not the
                    // element that replaces.
                    replaces = true;
                    break;
                }
            if (!replaces || priority >= SAFE_PRIORITY) continue;
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), record), replace_message(priority));
        }
    }
}

// Differs from XML017 in three ways: the priority is an attribute of the template, only its direct
// children are looked at, and each replacing child gets its own diagnostic at its own place.
void check_xml_dangerous_qweb_replace_low_priority(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML018");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& tmpl : tagged_elements({"template"}, root->descendants())) {
            // As for views, no priority or one that is not an integer means 0, so `priority="abc"`
            // is treated as low.
            std::int64_t priority = 0;
            if (auto value = tmpl.attribute_value("priority")) priority = parse_python_int(*value).value_or(0);
            if (priority >= SAFE_PRIORITY) continue;
            for (const xml::Node& child : tmpl.child_elements())
                if (child.attribute_value("position") == "replace")
                    report_xml(out, rule, *doc.file, anchor_offset(doc.text(), child), replace_message(priority));
        }
    }
}

}  // namespace vesk
