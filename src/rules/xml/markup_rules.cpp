// Single elements that break at run time or lose user content: local links
// without a plain extension, xpaths selecting by text, `oe_structure`
// without a stable id.

#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

std::string_view extension_of(std::string_view file_name) {
    std::size_t lead = 0;
    while (lead < file_name.size() && file_name[lead] == '.') ++lead;
    std::string_view rest = file_name.substr(lead);
    auto dot = rest.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : rest.substr(dot);
}

}  // namespace

void check_xml_not_valid_char_link(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML020");
    // A letter, then letters or digits: `.css`, `.woff2`, `.mp4`.
    static const xmlrules::Pattern plain_extension(R"(^[.][a-zA-Z][a-zA-Z0-9]*$)");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = doc.root_element();
        if (!root) continue;
        for (const xml::Node& el : root->descendants()) {
            std::optional<std::string_view> value;
            if (el.is_element("link"))
                value = el.attribute_value("href");
            else if (el.is_element("script"))
                value = el.attribute_value("src");
            if (!value) continue;
            if (value->empty()) {
                value = el.attribute_value("src");
                if (!value || value->empty()) continue;
            }
            // A path on the server; `//host/...` is another server.
            if (!value->starts_with('/') || value->starts_with("//")) continue;
            // The path ends at the query or the fragment, which the static
            // route ignores (`fontawesome-webfont.woff2?v=4.7.0`).
            std::string_view path = value->substr(0, value->find_first_of("?#"));
            std::string_view file_name = path.substr(path.rfind('/') + 1);
            if (plain_extension.matches(extension_of(file_name))) continue;
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), el),
                       "The resource in in src/href contains a not valid character");
        }
    }
}

void check_xml_xpath_translatable_item(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML021");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        if (!doc.document) continue;
        // The bundler applies the inheritance of client templates to their
        // source files, before any translation.
        if (doc.file->section == "assets" || doc.file->section == "qweb") continue;
        for (const xml::Node& el : doc.document->nodes()) {
            if (!el.is_element("xpath")) continue;
            std::string expr;
            for (char c : el.attribute_value("expr").value_or(""))
                if (c != ' ') expr.push_back(c);
            if (expr.find("[contains(text()") == std::string::npos && expr.find("[text()=") == std::string::npos) continue;
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), el), "Use of translatable xpath `text()`");
        }
    }
}

void check_xml_oe_structure_missing_id(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML022");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        if (!doc.document) continue;
        for (const xml::Node& el : doc.document->nodes()) {
            if (!has_class_token(el, "oe_structure")) continue;
            auto id = el.attribute_value("id");
            if (id && id->find("oe_structure") != std::string_view::npos) continue;
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), el),
                       "Consider removing the class `oe_structure` or adding a proper id to the tag. The id must "
                       "contain `oe_structure`");
        }
    }
}

}  // namespace vesk
