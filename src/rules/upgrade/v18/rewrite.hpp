#pragma once
// Text rewriting shared by the 18.0 and 19.0 upgrade rules: the fixed
// patterns, in-place replacement over a raw source range, and the tag
// rename of an element.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "rules/xml/pattern.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::upgrade {

// "\btree\b"
const xmlrules::Pattern& tree_word_pattern();
// "(^|[/\[(|:])tree\b": `tree` as a step of an XPath expression.
const xmlrules::Pattern& tree_step_pattern();
// "\btree_view_ref\b"
const xmlrules::Pattern& tree_view_ref_pattern();
// "\bgroups_id\b"
const xmlrules::Pattern& groups_id_pattern();

// Every non-overlapping match of `pattern` in `raw` replaced by
// `replacement`, in which "${1}" stands for the first group's text.
// The text unchanged when the engine fails.
std::string replace_all(const xmlrules::Pattern& pattern, std::string_view raw, std::string_view replacement);

// The edit replacing [start, end) of `text` by `replace_all` of its bytes,
// when the range lies on character boundaries and the result differs.
std::optional<Edit> replace_in_place(std::string_view text, std::uint32_t start, std::uint32_t end,
                                     const xmlrules::Pattern& pattern, std::string_view replacement);

// Whether both ends of the range fall on UTF-8 character boundaries of
// `text` and lie inside it.
bool on_char_boundaries(std::string_view text, std::uint32_t start, std::uint32_t end);

// The edits renaming the element's tag from `old_name` to `new_name` in its
// start tag and, unless it is self-closing, its end tag (the last "</" of
// the element's text); none when the tag is not written as expected.
std::optional<std::vector<Edit>> rename_tag_edits(std::string_view text, const xml::Node& element,
                                                  std::string_view old_name, std::string_view new_name);

}  // namespace vesk::upgrade
