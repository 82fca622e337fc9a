#pragma once
// The places of a view architecture, besides a `field`'s `name` and an
// `xpath` step, that name a field of the view's model: the `for` of a
// `label`, the names read by the expressions of the modifier, `context`
// and `domain` attributes (written on the element or as the text of an
// `<attribute>` of an inheritance spec), and the field paths a search
// filter groups or filters by. A rename of the field must rename them too,
// or the view no longer validates.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::upgrade {

struct ViewFieldPlace {
    // The element that holds the attribute or the `<attribute>` text.
    const xml::Node* element = nullptr;
    std::string field;
    // The bytes of the file to replace by the new name; empty when a use
    // cannot be told to be the field's (the place is then left to a person).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

// One place per element, attribute (or `<attribute>` text) and field
// name, in document order, for every name to which `rename` gives a new
// name (it is asked about every word of the texts). `arch` is the view's
// `arch` field; elements of embedded views (another model) count only
// where they read the view's record as `parent`. A place is renamable when
// every use of the name in it is the field's and the renamed expression
// still parses.
std::vector<ViewFieldPlace> view_field_places(
    const XmlFile& file, const xml::Node& arch,
    const std::function<std::optional<std::string>(std::string_view)>& rename);

}  // namespace vesk::upgrade
