/*
 * Reads single facts out of XML data records: the value of a named field, the byte span of an
 * element's content, and the ids that ref calls mention. Field lookup goes through
 * find_record_field, and ids taken from free text pass through qualify_xml_id, so they come out
 * with a module prefix. Nothing is kept between calls except one compiled pattern.
 */
#include "index/record_fields.hpp"

#include "platform/unicode.hpp"
#include "po/regex.hpp"

namespace vesk {

std::string qualify_xml_id(std::string_view module, std::string_view id) {
    if (id.find('.') != std::string_view::npos) return std::string(id);
    std::string out;
    out.reserve(module.size() + 1 + id.size());
    out += module;
    out += '.';
    out += id;
    return out;
}

const xml::Node* find_record_field(const xml::Node& record, std::string_view name) {
    for (const xml::Node& child : record.child_elements()) {
        if (child.local_name() != "field") continue;
        const xml::Attribute* a = child.attribute("name");
        if (a && a->value == name) return &child;
    }
    return nullptr;
}

std::optional<std::string> record_field_value(const xml::Node& record, std::string_view name) {
    const xml::Node* field = find_record_field(record, name);
    if (!field) return std::nullopt;
    std::string_view value;
    if (const xml::Attribute* e = field->attribute("eval")) value = e->value;
    else if (auto t = field->first_text()) value = *t;
    return std::string(unicode::trim_whitespace(value));
}

// Gives {e, e} for a self-closed element. Otherwise the content runs from the '>' that ends the
// start tag to the last closing tag: <a b="x>y">hi</a> at offset 0 gives {11, 13}. The element's
// start must lie within the text, since substr throws beyond its end.
std::pair<std::uint32_t, std::uint32_t> element_inner_range(std::string_view text, const xml::Node& element) {
    std::uint32_t s = element.range().start, e = element.range().end;
    if (e > text.size()) e = static_cast<std::uint32_t>(text.size());
    std::string_view span = text.substr(s, e - s);
    if (span.size() >= 2 && span.substr(span.size() - 2) == "/>") return {e, e};
    // The search for '>' starts after the furthest attribute or namespace declaration, because a
    // quoted value may itself hold a '>'.
    std::uint32_t a = s + 1;
    bool any = false;
    for (const xml::Attribute& attr : element.attributes()) {
        if (!any || attr.range.end > a) a = attr.range.end;
        any = true;
    }
    for (const xml::NamespaceDeclaration& d : element.namespace_declarations())
        if (d.range.end > a) a = d.range.end;
    std::uint32_t start = e;
    if (a < e) {
        std::size_t gt = text.substr(0, e).find('>', a);
        if (gt != std::string_view::npos) start = static_cast<std::uint32_t>(gt + 1);
    }
    std::uint32_t end = e;
    // The last "</" in the span is the element's own closing tag, as its children close earlier.
    // Without one the content runs to the element's end.
    std::size_t close = span.rfind("</");
    if (close != std::string_view::npos) end = s + static_cast<std::uint32_t>(close);
    if (end < start) end = start;
    return {start, end};
}

namespace {

const po::Regex& ref_call() {
    static const po::Regex re(R"re(ref\(\s*['"]([\w.]+)['"]\s*\))re", "REF_CALL");
    return re;
}

}  // namespace

std::vector<std::string> ref_targets(std::string_view text, std::string_view module) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto m = ref_call().search(text, pos);
        if (!m) break;
        out.push_back(qualify_xml_id(module, m->text(text, 1)));
        // Resumes after the whole match, so matches never overlap; the one-byte step keeps the
        // loop moving if a match is empty.
        pos = m->groups[0].second > m->groups[0].first ? m->groups[0].second : m->groups[0].first + 1;
    }
    return out;
}

}  // namespace vesk
