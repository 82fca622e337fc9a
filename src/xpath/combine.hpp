#pragma once
// Combined view architectures: a primary view's architecture with the
// specifications of every view that extends it applied, to any depth.
//
// Input is a list of `ViewDef` (arch_tree.hpp), as the module index records
// the views of a dependency closure. `InheritanceIndex::build` turns it into
// the views by id (the definition of the highest `module_rank`, then the
// later one in the list, wins for a repeated id) and, for each view, the
// extensions that apply to it: active, not primary, with an `inherit_id` and
// an arch, ordered by (priority, module_rank, data_file_order, record_offset,
// id). A caller with its own view and ordering rules may fill the fields
// directly instead.
//
//   auto index = InheritanceIndex::build(views);
//   auto arch = full_arch(index, "sale.view_order_form", 0);   // effective view
//   // The architecture just before extension V applies:
//   auto root = root_view_id(index, *v.inherit_id);
//   auto tree = combined_arch(index, *root, 0);
//   bool ok = true;
//   bool reached = tree && apply_inheriting_views(index, *tree, *root, v.id, 0, ok);
//
// Every failure (unknown view, no or unparsable arch, a specification that
// does not apply, chains beyond the depth limits) is a none or a cleared
// flag; recursion is bounded by those limits.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xpath/arch_tree.hpp"

namespace vesk::xpath {

// Views looked at by `root_view_id`, the given one included.
inline constexpr std::uint32_t ROOT_VIEW_LIMIT = 64;
// Deepest parent chain `combined_arch` follows.
inline constexpr std::uint32_t COMBINE_DEPTH_LIMIT = 15;
// Deepest level of extension `apply_inheriting_views` walks.
inline constexpr std::uint32_t EXTENSION_DEPTH_LIMIT = 64;

// Hash of texts that also looks up by `std::string_view`.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

struct InheritanceIndex {
    TextMap<ViewDef> views;
    // For a view id, the ids of the views that extend it, in application order.
    TextMap<std::vector<std::string>> extensions;
    // Results of `combined_arch` computed so far (nones included).
    TextMap<std::optional<ArchTree>> memo;

    static InheritanceIndex build(std::vector<ViewDef> defs);
};

// The primary view at the top of the chain of `id`; none for an unknown
// view, a non-primary view without parent, or past `ROOT_VIEW_LIMIT` views.
std::optional<std::string> root_view_id(const InheritanceIndex& index, std::string_view id);

// The view's own architecture (no parent), or the full architecture of its
// parent with the view's specifications applied; memoised, handed out as a
// copy.
std::optional<ArchTree> combined_arch(InheritanceIndex& index, std::string_view id, std::uint32_t depth);

// Applies to `tree`, depth first, the extensions below `id` in order, each
// followed by its own extensions. Stops and gives true on reaching `stop`
// (not applied). `ok` is cleared when a specification is Invalid or the
// depth limit is passed.
bool apply_inheriting_views(InheritanceIndex& index, ArchTree& tree, std::string_view id,
                            std::optional<std::string_view> stop, std::uint32_t depth, bool& ok);

// The full architecture of the primary view of `id`'s chain.
std::optional<ArchTree> full_arch(InheritanceIndex& index, std::string_view id, std::uint32_t depth);

// The specification elements of a view's own tree: the root element, or for
// a `data` root its element children with nested `data` expanded in place.
std::vector<std::uint32_t> spec_elements(const ArchTree& tree);

}  // namespace vesk::xpath
