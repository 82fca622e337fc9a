#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/cursor_symbol.hpp"
#include "manifest/manifest.hpp"

namespace vesk {

class AddonsIndex;
class CombinedViews;

// Where a symbol is defined: a file and a 1-based line.
struct DefinitionLocation {
    std::filesystem::path path;
    std::uint64_t line = 1;
    friend bool operator==(const DefinitionLocation&, const DefinitionLocation&) = default;
};

// The extension of a document's file name ("py", "xml"); none for names
// without a point, or whose only point leads.
std::optional<std::string> document_extension(const std::filesystem::path& path);

// The symbol under the cursor of a "py" or "xml" text; none for other
// extensions and texts that do not parse. `field_classes` serves a Python
// text.
std::optional<CursorSymbol> document_symbol(std::string_view extension, std::string_view text, std::uint64_t cursor,
                                            std::string_view module, FieldClassContext field_classes = {});

// How the editor tells the field classes of the other files of a module's
// Python file at `path`: through the module's own index and, when the
// module's closure loads, its dependencies' (read on first need).
FieldClassContext editor_field_classes(const Module& module, const std::vector<std::filesystem::path>& addons_paths,
                                       const std::filesystem::path& path);

// The folders addon modules are looked for in: the module folder's parent,
// then the addons folders in order.
std::vector<std::filesystem::path> search_roots(const Module& module,
                                                const std::vector<std::filesystem::path>& addons_paths);

// Whether the folder holds a manifest file as a regular file.
bool holds_module(const std::filesystem::path& dir);

// The definition of a symbol through the index (when loaded) and the roots;
// `views` keeps the inherited views combined on the way for later calls.
std::optional<DefinitionLocation> resolve_symbol(const AddonsIndex* index,
                                                 const std::vector<std::filesystem::path>& roots,
                                                 const CursorSymbol& symbol, CombinedViews* views = nullptr);

// Go-to-definition for the symbol under the cursor of a module's document.
std::optional<DefinitionLocation> goto_definition(const Module& module,
                                                  const std::vector<std::filesystem::path>& addons_paths,
                                                  const std::filesystem::path& path, std::string_view text,
                                                  std::uint64_t cursor);

// A module of a dependency closure that is not found, and the modules that
// need it on the way: `through` runs from a dependency of the module itself
// to the one that depends on `name`, and is empty for a direct dependency.
struct MissingDependency {
    std::string name;
    std::vector<std::string> through;
};

// The modules of a module's dependency closure (`base` included) that are
// found in no search root or cannot be indexed, as `AddonsIndex::load` looks
// them up: each once, by breadth, a module's own dependencies in the order of
// its `depends`. Empty when the whole closure is found.
std::vector<MissingDependency> missing_dependencies(const std::filesystem::path& module_dir,
                                                    const std::vector<std::filesystem::path>& addons_paths);

// How a module depends on the missing ones, and that they are not found:
// "depends on `x`, which is found neither beside it nor on the addons path",
// "depends on `x` and through `a`, `b` on `y`, which are found neither …"
// (`y` a dependency of `b`, itself one of `a`).
std::string missing_dependencies_text(const std::vector<MissingDependency>& missing);

// The inherited views that the specs of inheriting views were located in,
// as the framework combines them, for one request: a search that resolves
// many fields of one closure combines each view once. Holds pointers to the
// indexes it is given, which must outlive it.
class CombinedViews {
public:
    CombinedViews();
    ~CombinedViews();
    CombinedViews(const CombinedViews&) = delete;
    CombinedViews& operator=(const CombinedViews&) = delete;

    // The relational fields, outermost first, above the node of the
    // inherited view that the inheritance spec locates; none when it locates nothing.
    std::optional<std::vector<std::string>> target_parents(const AddonsIndex& index,
                                                           const CursorSymbol::ViewField::Spec& spec);

    struct Closure;

private:
    std::map<const AddonsIndex*, std::unique_ptr<Closure>> closures_;
};

// The relational fields a view field lies below, outermost first: for a
// field of an inheriting view, where the index locates its spec's target in
// the inherited view when it can (its own architecture when it extends
// nothing and holds the target, else as the framework combines it with the
// extensions the index knows), else where the inheritance spec itself tells.
std::vector<std::string> view_field_parents(const AddonsIndex& index, const CursorSymbol::ViewField& field,
                                            CombinedViews* views = nullptr);

// The model reached from `model` through the relational `fields`.
std::optional<std::string> follow_fields(const AddonsIndex& index, std::string_view model,
                                         const std::vector<std::string>& fields);

// `text` split at every point, empty pieces kept.
std::vector<std::string> split_points(std::string_view text);

}  // namespace vesk
