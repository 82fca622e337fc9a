#pragma once
// The content checks of `vesk format`: a formatted file is accepted only when
// it holds the same content as the original. Markup is compared through a
// canonical list of items, stylesheets through their squeezed text.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "xmlparse/xml.hpp"

namespace vesk::format {

struct XmlStart {
    std::string name;  // local name, or "{uri}local" for an element in a namespace
    std::vector<std::pair<std::string, std::string>> attributes;  // local name, value; document order
    friend bool operator==(const XmlStart&, const XmlStart&) = default;
};
struct XmlEnd {
    friend bool operator==(const XmlEnd&, const XmlEnd&) = default;
};
struct XmlText {
    std::string text;
    friend bool operator==(const XmlText&, const XmlText&) = default;
};
struct XmlComment {
    std::string text;  // whitespace runs collapsed to one space, trimmed
    friend bool operator==(const XmlComment&, const XmlComment&) = default;
};
struct XmlInstruction {
    std::string text;  // target, one space, value
    friend bool operator==(const XmlInstruction&, const XmlInstruction&) = default;
};

using XmlItem = std::variant<XmlStart, XmlEnd, XmlText, XmlComment, XmlInstruction>;

// The canonical items of the root element, or the parser's error message.
std::variant<std::vector<XmlItem>, std::string> xml_signature(std::string_view text);

// Appends the items of `element` and of its content.
void collect_xml_items(const xml::Node& element, bool keep_blank_text, std::vector<XmlItem>& items);

// Attributes of an element as (local name, value), document order.
std::vector<std::pair<std::string, std::string>> collect_attributes(const xml::Node& element);

// Words separated by Unicode White_Space.
std::vector<std::string_view> split_whitespace_words(std::string_view text);

// The comparison form of a stylesheet.
std::string squeeze_css_whitespace(std::string_view text);

// A text between double quotes with control, format, separator, unassigned
// and combining characters escaped (`\n`, `\u{a0}`, ...).
std::string quoted_form(std::string_view text);

// Verdict of a check: accepted, or refused with a reason.
struct CheckVerdict {
    bool accepted = false;
    std::string reason;
};

// Compares the signature of the original with that of the output.
CheckVerdict markup_check(const std::vector<XmlItem>& original, std::string_view output);

// Compares the squeezed original with the squeezed output.
CheckVerdict stylesheet_check(std::string_view original, std::string_view output);

}  // namespace vesk::format
