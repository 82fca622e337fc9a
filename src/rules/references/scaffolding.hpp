#pragma once
// What the cross-reference rules share: loading the addons index of a
// module's dependency closure, the views of that closure by XML id with the
// load rank of their module, the view type at the top of an inheritance
// chain, two walks over the ancestors of a node in a view's arch, and the
// message tails that name modules outside `depends`.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/addons_index.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {

// One view of `ViewsById`: the record and the load rank of its module.
struct RankedView {
    const ViewDef* view = nullptr;
    std::uint64_t rank = 0;
};

struct RefTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Views by module-qualified XML id; borrows the records of the index.
using ViewsById = std::unordered_map<std::string, RankedView, RefTextHash, std::equal_to<>>;

// The folder as an absolute, normalised path without a trailing separator,
// so that a module given as "m" or "m/" still has its parent folder.
std::filesystem::path absolute_folder(const std::filesystem::path& dir);

// True when an index may be loaded at all: addons folders are configured,
// or a `base` module (a regular `base/__manifest__.py`) lies beside the
// module's folder.
bool closure_precondition(const std::filesystem::path& module_dir,
                          const std::vector<std::filesystem::path>& addons_paths);

// The addons index of the module's dependency closure when the precondition
// holds and every module of the closure is found; none otherwise.
AddonsIndexPtr dependency_index_if_available(const std::filesystem::path& module_dir,
                                                           const std::vector<std::filesystem::path>& addons_paths);

// The load rank of each module name of the index (the position in the
// framework's load order: dependencies first, the module itself last).
std::unordered_map<std::string, std::uint64_t> module_load_ranks(const AddonsIndex& index);

// The definition of each view id that the framework loads last.
ViewsById module_load_order(const AddonsIndex& index);

// The root element name of the view at the top of `id`'s inheritance chain.
std::optional<std::string> resolve_view_type(const ViewsById& views, std::string_view id);

// True when `node` lies inside an embedded sub-view of the arch; the walk
// stops below `boundary` (the record's arch field).
bool in_embedded_view(const xml::Node& boundary, const xml::Node& node);

// The model whose fields `node`'s own field names refer to: `model`, or the
// comodel reached through the enclosing `field` and `groupby` elements.
std::optional<std::string> field_node_model(const AddonsIndex& index, const xml::Node& boundary, const xml::Node& node,
                                            std::string_view model);

// The parent folder of the module (when it has one), then the addons
// folders in their order.
std::vector<std::filesystem::path> search_folders(const std::filesystem::path& module_dir,
                                                  const std::vector<std::filesystem::path>& addons_paths);

// Names joined so that each stands in its own back quotes once the result
// is put between back quotes: "a`, `b".
std::string join_module_names(const std::vector<std::string>& names);

// "; it is defined in `{}`, which `depends` does not reach" for the modules
// of the folders that declare `field` on `model`; empty when there are none.
std::string undeclared_module_hint(const std::vector<std::filesystem::path>& folders, std::string_view model,
                                   std::string_view field);

// The field's comodel on `model`; none for an unknown model or field or a
// field that is not relational.
std::optional<std::string> field_comodel(const AddonsIndex& index, std::string_view model, std::string_view field);

// A text made only of letters, digits (any script) and "_".
bool is_identifier_text(std::string_view text);

}  // namespace vesk
