#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "index/module_index.hpp"

namespace vesk {

// The fields of one model: field name to its declaration.
using FieldMap = std::unordered_map<std::string, FieldDef>;
using FieldMapPtr = std::shared_ptr<const FieldMap>;
// The member names (methods and assigned names) of one model.
using MethodSet = std::unordered_set<std::string>;
using MethodSetPtr = std::shared_ptr<const MethodSet>;
// A group's XML id to the ids of the groups it implies.
using GroupImplications = std::unordered_map<std::string, std::set<std::string>>;

// Fields every model has without declaring them.
inline constexpr std::string_view MAGIC_FIELDS[] = {"id",        "display_name", "create_uid", "create_date",
                                                    "write_uid", "write_date",   "__last_update"};

// A module's index joined with those of its transitive dependencies and
// `base`. Safe to share between threads.
class AddonsIndex {
public:
    // The module itself first, then its dependencies in the order the load
    // resolved them ("base" right after the module). None when the module
    // or any module it reaches cannot be found or indexed.
    // In server mode a load whose `stop` is set stops building module
    // indexes and answers none.
    static std::unique_ptr<AddonsIndex> load(const std::filesystem::path& module_dir,
                                             const std::vector<std::filesystem::path>& addons_paths,
                                             const std::atomic<bool>* stop = nullptr);

    // The index of `load`, loaded once per module folder and addons folders
    // and shared by every caller for the rest of the process; in server
    // mode, where module indexes follow the edits, loaded once per
    // revalidation round (on every call outside one).
    static std::shared_ptr<const AddonsIndex> shared(const std::filesystem::path& module_dir,
                                                     const std::vector<std::filesystem::path>& addons_paths);

    // Built from given module indexes (tests, tools); the first is the module.
    explicit AddonsIndex(std::vector<ModuleIndexPtr> modules) : modules(std::move(modules)) {}
    AddonsIndex(const AddonsIndex&) = delete;
    AddonsIndex& operator=(const AddonsIndex&) = delete;

    // The fields of a model over its inheritance, magic fields included;
    // none for a model that no reachable class declares with `_name`.
    FieldMapPtr fields(std::string_view model) const;
    // The member names of a model with those of the framework's base
    // classes; none when they cannot be known.
    MethodSetPtr methods(std::string_view model) const;

    // The group implications, computed by `compute` on the first call only;
    // later calls (from any thread) get the same map.
    const GroupImplications& group_implications(const std::function<GroupImplications(const AddonsIndex&)>& compute) const;

    // The first module named `name`, or null.
    const ModuleIndex* module_named(std::string_view name) const;

    // The field classes of the modules by dotted path, gathered on first use.
    const FieldClassTable& field_classes() const;
    // What a class declares: its fields, with the declarations through
    // classes of other files that lead to a framework field class, in body
    // order.
    std::vector<FieldDef> class_fields(const ModelClass& cls) const;

    const std::vector<ModuleIndexPtr> modules;

    // Takes over the fields and methods `earlier` has computed when they
    // hold here: the same modules in the same order, each with the same
    // model classes (an edit elsewhere in a module rebuilt its index).
    // Called before the index is shared.
    void keep_model_caches(const AddonsIndex& earlier);

private:
    mutable std::mutex fields_mutex_;
    mutable std::unordered_map<std::string, FieldMapPtr> fields_cache_;
    mutable std::mutex methods_mutex_;
    mutable std::unordered_map<std::string, MethodSetPtr> methods_cache_;
    mutable std::once_flag groups_once_;
    mutable GroupImplications group_implications_;
    mutable std::once_flag field_classes_once_;
    mutable FieldClassTable field_classes_;
};

using AddonsIndexPtr = std::shared_ptr<const AddonsIndex>;

// The uncached computations behind AddonsIndex::fields and ::methods.
std::optional<FieldMap> model_fields(const AddonsIndex& index, std::string_view model,
                                     std::set<std::string, std::less<>>& in_progress);
std::optional<MethodSet> model_methods(const AddonsIndex& index, std::string_view model,
                                       std::set<std::string, std::less<>>& seen);

// The member names of the framework's base model classes, read from
// "models.py" and the "orm" folder two levels above the `base` module
// folder; cached per framework root for the whole process.
MethodSetPtr base_methods(const std::filesystem::path& base_dir);

// Where a module's dependencies are looked up: the folder that holds
// `module_dir`, then the addons folders.
std::vector<std::filesystem::path> dependency_search(const std::filesystem::path& module_dir,
                                                     const std::vector<std::filesystem::path>& addons_paths);

// The folder of module `name` in the first of `search` that holds it.
std::optional<std::filesystem::path> find_module_folder(const std::vector<std::filesystem::path>& search,
                                                        const std::string& name);

// `self` and the modules its dependencies (and `base`) reach, depth first
// from it, as the lookups of an AddonsIndex expect. `find` gives a module
// by name; a null one is left out, with what only it reaches.
std::vector<ModuleIndexPtr> closure_in_load_order(const ModuleIndexPtr& self,
                                                  const std::function<ModuleIndexPtr(const std::string&)>& find);

// The module index of each module folder, in the folders' order; built in
// parallel (see module_index for `stop`).
std::vector<ModuleIndexPtr> module_indexes(const std::vector<std::filesystem::path>& folders,
                                           const std::atomic<bool>* stop = nullptr);

// The indexes of the modules directly in the addons folders, in their
// order, or null where one cannot be indexed. In server mode those outside
// the closures are taken as last checked (see module_indexes_as_checked),
// so that an edit naming an unknown field or model does not check every
// module of the addons folders again.
std::vector<ModuleIndexPtr> addons_module_indexes(const std::vector<std::filesystem::path>& addons_paths);

// The modules of the addons folders (direct children) whose classes that
// define `model` declare `field` (through the module's own field classes
// too); sorted, without repeats.
std::vector<std::string> find_defining_modules(const std::vector<std::filesystem::path>& addons_paths,
                                               std::string_view model, std::string_view field);

// Editor queries (uncached): the methods of a model with the module that
// defines each, following `_inherit` parents.
void collect_model_methods(const AddonsIndex& index, std::string_view model, std::set<std::string, std::less<>>& visited,
                           std::map<std::string, std::string>& methods);

// The `ir.model.fields` ids that the framework creates beyond those a
// module's own index records: for a model, the ids of the fields it gets
// through `_inherits` (in the module that defines the model, as the
// parents' fields are in that module's closure), and of the fields it
// declares through a dependency's field class. Answers are computed per
// module on first need; borrows `index`.
class ClosureFieldIds {
public:
    explicit ClosureFieldIds(const AddonsIndex& index);
    ~ClosureFieldIds();
    ClosureFieldIds(const ClosureFieldIds&) = delete;
    ClosureFieldIds& operator=(const ClosureFieldIds&) = delete;

    // `id` is module-qualified.
    bool contains(std::string_view id);

    // Each field whose id `contains` takes in `module`: its model, its name,
    // and whether the model gets it through `_inherits` (else a class
    // declares it through a dependency's field class). A field may come
    // more than once.
    void for_each_field(const ModuleIndexPtr& module,
                        const std::function<void(std::string_view model, std::string_view field, bool delegated)>&
                            visit);

private:
    const AddonsIndex& seen_from(const ModuleIndexPtr& module);

    const AddonsIndex& index_;
    std::unordered_map<std::string, std::unique_ptr<AddonsIndex>> closures_;
};

struct SourceLocation {
    std::filesystem::path file;
    std::uint64_t line = 0;
};

// Where a field or method of a model is declared, following `_inherit`
// and `_inherits` parents.
std::optional<SourceLocation> field_locations(const AddonsIndex& index, std::string_view model, std::string_view field);
std::optional<SourceLocation> method_locations(const AddonsIndex& index, std::string_view model, std::string_view method,
                                               std::set<std::string, std::less<>>& visited);

}  // namespace vesk
