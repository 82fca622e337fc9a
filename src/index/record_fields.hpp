#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xmlparse/xml.hpp"

namespace vesk {

// The module name, "." and the id, unless the id already holds a point.
std::string qualify_xml_id(std::string_view module, std::string_view id);

// The first direct `field` child of `record` whose first `name` attribute
// is exactly `name`.
const xml::Node* find_record_field(const xml::Node& record, std::string_view name);

// The trimmed `eval` attribute of that child, else the text of its first
// child when that is a text node, else the empty text; none without child.
std::optional<std::string> record_field_value(const xml::Node& record, std::string_view name);

// Byte range of an element's content in the file text.
std::pair<std::uint32_t, std::uint32_t> element_inner_range(std::string_view text, const xml::Node& element);

// The ids that `ref('...')` calls name in `text`, qualified with `module`,
// in text order.
std::vector<std::string> ref_targets(std::string_view text, std::string_view module);

}  // namespace vesk
