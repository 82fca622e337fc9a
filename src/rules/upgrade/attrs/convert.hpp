#pragma once
// Turns the `attrs` and `states` view attributes of Odoo 16.0 into one
// Python expression per modifier, as Odoo 17.0 wants them.
//
//     convert_attrs("{'readonly': [('state', '!=', 'new')]}", std::nullopt)
//         -> {{"readonly", "state != 'new'"}}
//
// Every input the converter cannot translate faithfully gives no
// conversion (an empty optional), distinct from the empty list that an
// empty dict gives.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/ast.hpp"
#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::upgrade {

// (modifier, expression) in the order of the dict's items.
using ModifierPairs = std::vector<std::pair<std::string, std::string>>;

// A converted domain.
struct DomainNode {
    enum class Kind : std::uint8_t { Leaf, Not, And, Or };
    Kind kind = Kind::Leaf;
    std::string text;           // Leaf only
    std::uint8_t leaf_prec = 4;  // Leaf only: 4 comparison or path, 3 "not path"
    std::vector<DomainNode> children;

    std::uint8_t precedence() const;
};

std::optional<ModifierPairs> convert_attrs(std::optional<std::string_view> attrs,
                                           std::optional<std::string_view> states);
std::optional<std::string> states_expression(std::string_view states);
std::optional<std::vector<std::string>> split_states(std::string_view states);

// `text` is the text the value was parsed from (node ranges index it).
std::optional<std::string> convert_domain(std::string_view text, const py::Expr* value);
// Operators nest one term per level; a domain nested deeper than
// `DOMAIN_MAX_DEPTH` is not converted (the walks over it recurse).
inline constexpr std::size_t DOMAIN_MAX_DEPTH = 256;
std::optional<DomainNode> parse_domain_term(std::string_view text, py::List<py::Expr*> elements, std::size_t& pos,
                                            std::size_t depth = 0);
DomainNode flatten_terms(std::vector<DomainNode> terms, bool conjunction);
std::optional<DomainNode> convert_leaf(std::string_view text, py::List<py::Expr*> elements);
std::string render_domain(const DomainNode& node);
std::string render_child(const DomainNode& node, std::uint8_t level);

// Whether a `field` or `button` of a view architecture is a list column:
// its nearest view element is `tree` or `list`.
bool is_list_column(const XmlFile& file, const xml::Node& node);

// An identifier character: Unicode alphanumeric or "_".
bool is_identifier_char(char32_t cp);

}  // namespace vesk::upgrade
