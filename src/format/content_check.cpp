/*
 * Decides whether a formatted text still holds the content of its original. Markup is parsed and
 * flattened into a list of items, with indentation between elements left out, and the two lists
 * are compared; on a mismatch the first differing item supplies the detail for the message.
 * Stylesheets are compared as text after whitespace is squeezed. The quoting and word-splitting
 * helpers serve these messages and comparisons.
 */
#include "format/content_check.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace vesk::format {
namespace {

struct CodeRange {
    std::uint32_t lo, hi;
};

constexpr CodeRange ESCAPED_RANGES[] = {
#include "format/escape_table.inc"
};

// Finds the last range that starts at or before the character, then checks its end. This needs the
// table sorted by start and free of overlaps. With ranges 10-20 and 30-40, the value 25 lands on
// the first and fails its end.
bool escaped_in_quotes(char32_t cp) {
    auto it = std::upper_bound(std::begin(ESCAPED_RANGES), std::end(ESCAPED_RANGES), static_cast<std::uint32_t>(cp),
                               [](std::uint32_t value, const CodeRange& r) { return value < r.lo; });
    if (it == std::begin(ESCAPED_RANGES)) return false;
    --it;
    return cp <= it->hi;
}

bool is_blank(std::string_view text) { return unicode::trim_whitespace(text).empty(); }

std::string qualified_name(const xml::Node& element) {
    if (element.namespace_uri().empty()) return std::string(element.local_name());
    // Doubled braces print as single ones, so the result has the form {uri}local.
    return fmt::format("{{{}}}{}", element.namespace_uri(), element.local_name());
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    for (auto word : split_whitespace_words(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

// The first `limit` characters of a text.
std::string_view first_chars(std::string_view text, std::size_t limit) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < limit) {
        unicode::decode(text, pos);
        ++count;
    }
    // The cut falls where a decode step ended, so a multi-byte character is not split.
    return text.substr(0, pos);
}

std::string difference_detail(const std::vector<XmlItem>& original, const std::vector<XmlItem>& output) {
    std::size_t shorter = std::min(original.size(), output.size());
    std::size_t at = 0;
    while (at < shorter && original[at] == output[at]) ++at;
    // The whole original matched and the output merely has more items, so there is no original
    // item to point at.
    if (at >= original.size()) return {};
    const XmlItem& item = original[at];
    if (const auto* start = std::get_if<XmlStart>(&item)) return fmt::format(": in <{}>", start->name);
    if (const auto* text = std::get_if<XmlText>(&item))
        return ": the text " + quoted_form(first_chars(text->text, 40));
    return {};
}

}  // namespace

// The words are views into the text, which must outlive them.
std::vector<std::string_view> split_whitespace_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, word_start = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t at = pos;
        char32_t cp = unicode::decode(text, pos);
        if (unicode::is_whitespace(cp)) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, at - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    // The last word has no whitespace after it to close it.
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

std::vector<std::pair<std::string, std::string>> collect_attributes(const xml::Node& element) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& attribute : element.attributes())
        out.emplace_back(std::string(attribute.local_name), std::string(attribute.value));
    return out;
}

void collect_xml_items(const xml::Node& element, bool keep_blank_text, std::vector<XmlItem>& items) {
    items.emplace_back(XmlStart{qualified_name(element), collect_attributes(element)});
    bool has_nonblank_text = false, has_other = false;
    for (const xml::Node& child : element.children()) {
        if (child.is_text()) {
            if (!is_blank(child.text())) has_nonblank_text = true;
        } else {
            has_other = true;
        }
    }
    // One non-blank text keeps all blank texts of the element, since spaces in mixed content can
    // matter. Otherwise blanks count as indentation, unless the caller asked to keep them and text
    // is the sole kind of child: a value element holding one space keeps it, but loses it once a
    // comment stands beside it.
    bool drop_blank = !has_nonblank_text && (!keep_blank_text || has_other);
    for (const xml::Node& child : element.children()) {
        if (child.is_element()) {
            bool keep = (child.local_name() == "field" && element.local_name() == "record") ||
                        child.local_name() == "value";
            collect_xml_items(child, keep, items);
        } else if (child.is_text()) {
            if (drop_blank && is_blank(child.text())) continue;
            items.emplace_back(XmlText{std::string(child.text())});
        } else if (child.is_comment()) {
            // Rewrapping or reindenting a comment is thus no change, whereas element text above is
            // kept exactly.
            items.emplace_back(XmlComment{collapse_whitespace(child.text())});
        } else if (child.is_pi()) {
            items.emplace_back(XmlInstruction{fmt::format("{} {}", child.pi_target(), child.text())});
        }
    }
    // The end item records nesting. Without it, b and c as siblings and c inside b would give the
    // same list.
    items.emplace_back(XmlEnd{});
}

std::variant<std::vector<XmlItem>, std::string> xml_signature(std::string_view text) {
    xml::ParseOptions options;
    options.allow_dtd = true;
    auto parsed = xml::parse(text, options);
    if (!parsed) return parsed.error().message;
    std::vector<XmlItem> items;
    collect_xml_items(*parsed.document().root_element(), false, items);
    return items;
}

// Whitespace is held back until the next character shows whether it matters, so it vanishes at
// both ends of the text. A space before a colon stays, because in a selector it separates "a
// :hover" from "a:hover". "a { color: red; }" becomes "a{color:red;}".
std::string squeeze_css_whitespace(std::string_view text) {
    std::string out;
    bool pending = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        char32_t cp = unicode::decode(text, pos);
        if (unicode::is_whitespace(cp)) {
            pending = true;
            continue;
        }
        if (pending && !out.empty()) {
            char last = out.back();
            bool after_punct = last == ';' || last == '{' || last == '}' || last == '(' || last == ',' || last == ':';
            bool before_punct = cp == ')' || cp == ',' || cp == ';' || cp == '{' || cp == '}';
            if (!after_punct && !before_punct) out.push_back(' ');
        }
        out.append(text.substr(at, pos - at));
        pending = false;
    }
    return out;
}

std::string quoted_form(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        char32_t cp = unicode::decode(text, pos);
        // Inside the switch, continue goes on with the next character of the loop, so a character
        // escaped here skips the range test below.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (escaped_in_quotes(cp))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
            out.append(text.substr(at, pos - at));
    }
    out.push_back('"');
    return out;
}

// The original comes in as items so that it is parsed once, before printing. An output that no
// longer parses is refused with the parser's message.
CheckVerdict markup_check(const std::vector<XmlItem>& original, std::string_view output) {
    auto formatted = xml_signature(output);
    if (auto* error = std::get_if<std::string>(&formatted))
        return {false, "formatting would break the XML: " + *error};
    const auto& items = std::get<std::vector<XmlItem>>(formatted);
    if (items == original) return {true, {}};
    return {false, "formatting would change the content" + difference_detail(original, items)};
}

CheckVerdict stylesheet_check(std::string_view original, std::string_view output) {
    if (squeeze_css_whitespace(output) == squeeze_css_whitespace(original)) return {true, {}};
    return {false, "formatting would change more than whitespace"};
}

}  // namespace vesk::format
