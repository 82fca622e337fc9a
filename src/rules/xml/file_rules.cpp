// Rules over a file as a whole: readable and parsable, its declaration, and
// its root element.

#include <fmt/format.h>

#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

// Compared byte for byte, so a declaration that differs only in quotes, letter case or the space
// before `?>` counts as non-standard.
constexpr std::string_view STANDARD_DECLARATION = R"(<?xml version="1.0" encoding="UTF-8" ?>)";
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Ignores case and lets `^` match after any line break, so a declaration below the first line is
// found too. `[^>]*` may run across lines.
const xmlrules::Pattern& declaration_pattern() {
    static const xmlrules::Pattern p(R"((?im)^<\?xml[^>]*\?>)");
    return p;
}

}  // namespace

// Works from the stored error rather than the tree, which a file that failed to parse does not
// have. The diagnostic stands at the start of the file and carries the error text unchanged.
void check_xml_syntax_error(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML001");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs)
        if (*doc.error) report_xml(out, rule, *doc.file, 0, **doc.error);
}

// A file gets at most one of the two diagnostics: the branch for a missing declaration leaves the
// iteration before the comparison with the standard one.
void check_xml_header(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& missing = rule_by_code("XML002");
    const RuleDescriptor& wrong = rule_by_code("XML003");
    bool missing_on = code_enabled(context.settings, missing.code);
    bool wrong_on = code_enabled(context.settings, wrong.code);
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        if (!*doc.header) continue;
        const auto& [head, line] = **doc.header;
        std::string_view text = doc.text();
        // The blank after `xml` matters: `<?xml-stylesheet ...?>` is another instruction and
        // counts as a missing declaration.
        if (head.size() < 6 || !std::string_view(head).starts_with("<?xml ")) {
            if (!missing_on) continue;
            auto& d = report_xml(out, missing, *doc.file, 0, "XML missing header");
            // The declaration goes before everything but a byte-order mark.
            std::uint64_t at = text.starts_with(BOM) ? BOM.size() : 0;
            // Equal start and end make this an insertion that replaces nothing.
            d.fix = Fix{"Add the XML declaration", {Edit{std::string(STANDARD_DECLARATION) + "\n", std::nullopt, at, at}}, true};
            continue;
        }
        if (!wrong_on) continue;
        const auto& pattern = declaration_pattern();
        auto in_head = pattern.find(head);
        // A head that opens a declaration without closing it has no match and goes unreported.
        if (!in_head) continue;
        auto [hs, he] = *(*in_head)[0];
        // Only the matched part is compared, so a root element following the declaration on the
        // same line does not matter.
        if (std::string_view(head).substr(hs, he - hs) == STANDARD_DECLARATION) continue;
        const auto& starts = doc.file->line_starts;
        std::uint64_t offset = line == 0 || line > starts.size() ? 0 : starts[line - 1];
        auto& d = report_xml(out, wrong, *doc.file, offset,
                             fmt::format("XML header expected '{}' but received '{}'", STANDARD_DECLARATION, head));
        // The offsets found in `head` are relative to it, so the whole text is searched again for
        // file offsets. Without a match there, the diagnostic has no fix.
        if (auto in_text = pattern.find(text)) {
            auto [ts, te] = *(*in_text)[0];
            d.fix = Fix{"Use the standard XML declaration", {Edit{std::string(STANDARD_DECLARATION), std::nullopt, ts, te}}, true};
        }
    }
}

// A `<data>` node is reported only as the root's sole child element. With `<data>` next to a
// `<record>`, the count is 2 and the file is skipped.
void check_xml_deprecated_data_node(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML010");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        if (root->child_elements().count() >= 2) continue;
        for (const xml::Node& child : root->child_elements("data"))
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), child), "Deprecated `<data>` node");
    }
}

// Takes the plain root element because `odoo_root` would accept `odoo` as well.
void check_xml_deprecated_openerp_node(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML011");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = doc.root_element();
        if (root && root->is_element("openerp"))
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), *root), "Deprecated `<openerp>` xml node");
    }
}

}  // namespace vesk
