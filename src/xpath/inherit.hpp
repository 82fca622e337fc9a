#pragma once
// Locating and applying view inheritance specifications.
//
// A specification is an element of an inheriting view's own tree: `xpath`
// (target by the XPath expression of `expr`), `field` (target by `name`) or
// any other element (target by tag and attributes), with a `position` of
// inside (the default), after, before, replace (`mode="inner"` replaces the
// content only; a "$0" text in the new content stands for the target) or
// attributes (children `<attribute name="..">value</attribute>`, or with
// `add`, `remove` and `separator`). A child of a specification with
// `position="move"` names an existing node of the target tree to move there.
// A `data` element groups specifications.
//
//   ApplyResult r = apply_spec(base, own, spec);   // base changes in place
//
// A failed specification leaves the target tree as it was (inside a `data`
// group, the earlier children stay applied). A move that would place a node
// inside itself or one of its own descendants is Invalid.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "xpath/arch_tree.hpp"

namespace vesk::xpath {

enum class ApplyResult : std::uint8_t { NotFound = 0, Invalid = 1, Applied = 2 };

struct LocateResult {
    enum class Kind : std::uint8_t { Found, NotFound, Invalid };
    Kind kind = Kind::NotFound;
    std::uint32_t node = ArchTree::NONE;  // the target element when Found

    static LocateResult found(std::uint32_t n) { return {Kind::Found, n}; }
    static LocateResult not_found() { return {Kind::NotFound, ArchTree::NONE}; }
    static LocateResult invalid() { return {Kind::Invalid, ArchTree::NONE}; }
    bool is_found() const { return kind == Kind::Found; }
    friend bool operator==(const LocateResult&, const LocateResult&) = default;
};

// The element of `target` that the specification `spec` of `spec_tree`
// addresses. `target` is not changed.
LocateResult locate_target(const ArchTree& target, const ArchTree& spec_tree, std::uint32_t spec);

// True when `candidate` is an element named `name` whose first attribute of
// each listed name has exactly the listed value.
bool matches_spec_element(const ArchTree& target, std::uint32_t candidate, std::string_view name,
                          const std::vector<std::pair<std::string_view, std::string_view>>& attributes);

// Applies one specification (or `data` group) to `target`.
ApplyResult apply_spec(ArchTree& target, const ArchTree& spec_tree, std::uint32_t spec);

// The nodes, in `target`, that a specification brings: copies of its
// children, blank texts left out, and existing nodes for `position="move"`
// children. On failure the code of the move child that could not be located
// (NotFound or Invalid); copies already made are then dropped again.
struct SpecContent {
    std::vector<std::uint32_t> nodes;
    std::vector<std::uint32_t> moved;  // the subset of `nodes` taken from the tree
};
std::variant<SpecContent, ApplyResult> spec_content(ArchTree& target, const ArchTree& spec_tree, std::uint32_t spec);

// The first Text node whose trimmed text is "$0" among `nodes`, each before
// its descendants; none when there is none.
std::optional<std::uint32_t> find_placeholder(const ArchTree& tree, const std::vector<std::uint32_t>& nodes);
bool is_placeholder(const ArchTree& tree, std::uint32_t node);

}  // namespace vesk::xpath
