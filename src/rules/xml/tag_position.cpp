// Conditions, ids and classes first in a start tag.

#include <fmt/format.h>

#include <algorithm>

#include "rules/xml/framework.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

// The order of this list is the order expected in the tag: conditions, then ids, then classes.
constexpr std::string_view PRIORITY[] = {"t-if", "t-else", "t-elif", "id", "t-att-id", "t-attf-id",
                                         "class", "t-att-class", "t-attf-class"};

// An attribute in a namespace becomes `{uri}local`, so it cannot equal an entry of `PRIORITY`: a
// namespaced `id` is not taken for the plain one.
std::string attribute_name(const xml::Attribute& a) {
    if (a.namespace_uri.empty()) return std::string(a.local_name);
    return fmt::format("{{{}}}{}", a.namespace_uri, a.local_name);
}

}  // namespace

// Reports a tag whose priority attributes are not its first attributes in priority order, and
// offers a rewrite of the whole attribute list.
void check_xml_tag_position(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML009");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        if (!doc.document) continue;
        std::string_view text = doc.text();
        for (const xml::Node& el : doc.document->nodes()) {
            if (!el.is_element()) continue;
            auto attrs = el.attributes();
            if (attrs.empty()) continue;
            std::vector<std::string> names;
            names.reserve(attrs.size());
            for (const auto& a : attrs) names.push_back(attribute_name(a));
            // The priority attributes present (the first of each name), in priority order.
            std::vector<std::size_t> present;
            // `present` holds indexes into `attrs`; the outer loop runs over the priorities, so
            // they come out in the wanted order and not in source order.
            for (auto p : PRIORITY)
                for (std::size_t i = 0; i < names.size(); ++i)
                    if (names[i] == p) {
                        present.push_back(i);
                        break;
                    }
            bool keyed = el.is_element("record") || el.is_element("menuitem") || el.is_element("template");
            // A single priority attribute matters only on `record`, `menuitem` and `template`;
            // other elements need at least two before their order is judged.
            if (present.size() < 2 && !(present.size() == 1 && keyed)) continue;
            bool in_order = true;
            // The k-th attribute of the tag must be the k-th priority attribute. For `<record
            // model="m" id="x">`, `present` is [1] and the first name is `model`, not `id`, so it
            // is reported.
            for (std::size_t k = 0; k < present.size(); ++k)
                if (names[k] != names[present[k]]) in_order = false;
            if (in_order) continue;

            std::string listed;
            for (std::size_t i : present) {
                if (!listed.empty()) listed += ' ';
                listed += fmt::format("{}=\"{}\"", names[i], *el.attribute_value(attrs[i].local_name));
            }
            auto& d = report_xml(out, rule, *doc.file, anchor_offset(text, el),
                                 fmt::format("The expected attributes order is `<{} {} ...>`", el.local_name(), listed));

            // A permutation of all attributes: the priority ones first, then the rest in source
            // order. For the example above it is [1, 0].
            std::vector<std::size_t> order = present;
            for (std::size_t i = 0; i < attrs.size(); ++i)
                if (std::find(present.begin(), present.end(), i) == present.end()) order.push_back(i);
            std::string replacement;
            for (std::size_t k = 0; k < order.size(); ++k) {
                const auto& a = attrs[order[k]];
                replacement += text.substr(a.range.start, a.range.size());
                // The text between attributes stays at its position while the attributes move, so
                // line breaks and indentation keep their layout.
                if (k + 1 < order.size())
                    replacement += text.substr(attrs[k].range.end, attrs[k + 1].range.start - attrs[k].range.end);
            }
            // One edit spans from the first attribute to the last, leaving the tag name and the
            // end of the tag alone.
            d.fix = Fix{"Reorder the attributes",
                        {Edit{std::move(replacement), std::nullopt, attrs.front().range.start, attrs.back().range.end}},
                        true};
        }
    }
}

}  // namespace vesk
