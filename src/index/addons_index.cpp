/*
 * Resolves a module together with all modules it depends on, and answers from that closure which
 * fields and methods a model has and where they are declared. `load` finds the closure level by
 * level, and `shared` puts caches in front of it: one set for plain runs, one for server mode, one
 * for changed texts of a fixing run. Field and method maps follow a model's parents recursively
 * and are kept inside each index. A null or empty optional means "cannot be told", which differs
 * from an empty map. Mutexes are held for lookups and stores, not while an index or a map is
 * computed.
 */
#include "index/addons_index.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include "index/build_once.hpp"
#include "platform/locking.hpp"
#include "platform/pool_sync.hpp"
#include "index/recent_cache.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "python/parser.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace stdfs = std::filesystem;

namespace {

// A root such as "/" is its own parent path, so it is ruled out first; a single relative name has
// an empty parent. Both give nothing.
std::optional<stdfs::path> parent_of(const stdfs::path& p) {
    if (p.relative_path().empty()) return std::nullopt;
    stdfs::path parent = p.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

// Only a class that names the model itself counts, not one that merely extends it. Without such a
// class the model's field and method maps are unknown.
bool has_named_class(const AddonsIndex& index, std::string_view model) {
    for (const auto& m : index.modules)
        for (const ModelClass& c : m->models)
            if (c.name && *c.name == model) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Load

std::vector<stdfs::path> dependency_search(const stdfs::path& module_dir, const std::vector<stdfs::path>& addons_paths) {
    std::vector<stdfs::path> search;
    // The folder beside the module comes first, so a sibling wins over a module of the same name
    // in the addons folders.
    if (auto parent = containing_folder(module_dir)) search.push_back(*parent);
    search.insert(search.end(), addons_paths.begin(), addons_paths.end());
    return search;
}

std::optional<stdfs::path> find_module_folder(const std::vector<stdfs::path>& search, const std::string& name) {
    for (const stdfs::path& s : search) {
        stdfs::path candidate = s / name;
        // The first folder holding a manifest wins, so the order of `search` is the order of
        // precedence.
        if (find_manifest(candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<ModuleIndexPtr> closure_in_load_order(const ModuleIndexPtr& self,
                                                  const std::function<ModuleIndexPtr(const std::string&)>& find) {
    // Names enter `seen` before they are looked up, so dependency cycles end and a name that
    // `find` does not know is asked for once and skipped.
    std::set<std::string, std::less<>> seen{self->name};
    std::vector<std::string> stack = self->depends;
    // Put on top of the stack, so it is taken first. A module m depending on a and b, none with
    // further dependencies, gives m, base, b, a; the field map walks this list backwards.
    stack.emplace_back("base");
    std::vector<ModuleIndexPtr> modules{self};
    while (!stack.empty()) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(name).second) continue;
        ModuleIndexPtr dep = find(name);
        if (!dep) continue;
        stack.insert(stack.end(), dep->depends.begin(), dep->depends.end());
        modules.push_back(std::move(dep));
    }
    return modules;
}

std::unique_ptr<AddonsIndex> AddonsIndex::load(const stdfs::path& module_dir,
                                               const std::vector<stdfs::path>& addons_paths,
                                               const std::atomic<bool>* stop) {
    const std::vector<stdfs::path> search = dependency_search(module_dir, addons_paths);

    // The result is null whenever the module itself or one name in its closure cannot be resolved;
    // a partial closure is not returned.
    ModuleIndexPtr self = module_index(module_dir, stop);
    if (!self) return nullptr;
    // The closure, one level of dependencies at a time, each level's indexes
    // built in parallel. Any name that is no module, not found or not indexed
    // leaves the closure unresolved.
    std::map<std::string, ModuleIndexPtr, std::less<>> found{{self->name, self}};
    std::vector<std::string> level = self->depends;
    // Added even when no manifest lists it, as each model's lookup ends at "base".
    level.emplace_back("base");
    while (!level.empty()) {
        std::vector<std::string> names;
        std::vector<stdfs::path> folders;
        for (std::string& name : level) {
            // Drops names settled at an earlier level and repeats within this one, which also ends
            // cycles: a level without new names builds nothing and leaves the next one empty.
            if (found.contains(name) || std::find(names.begin(), names.end(), name) != names.end()) continue;
            if (!is_module_name(name)) return nullptr;  // "../x" names no module: it is not found
            std::optional<stdfs::path> folder = find_module_folder(search, name);
            if (!folder) return nullptr;
            // Moving out of `level` is fine here, as repeats are checked against `names` and
            // `level` is cleared before it is filled again.
            names.push_back(std::move(name));
            folders.push_back(std::move(*folder));
        }
        std::vector<ModuleIndexPtr> built = module_indexes(folders, stop);
        level.clear();
        for (std::size_t i = 0; i < built.size(); ++i) {
            // The results stand in the order of `folders`, so `built[i]` belongs to `names[i]`.
            if (!built[i]) return nullptr;
            level.insert(level.end(), built[i]->depends.begin(), built[i]->depends.end());
            found.emplace(std::move(names[i]), std::move(built[i]));
        }
    }
    // The levels only gather the indexes; the final order comes from the same walk that
    // `ClosureFieldIds` uses. The lookup cannot miss, as each name reached is in `found` by now.
    std::vector<ModuleIndexPtr> modules =
        closure_in_load_order(self, [&](const std::string& name) { return found.find(name)->second; });
    return std::make_unique<AddonsIndex>(std::move(modules));
}

namespace {

// A lint run asks for the same module's index from each of its files, one
// after another on a few threads, and again per module in the later passes.
using SharedIndexes = RecentCache<AddonsIndexPtr>;

SharedIndexes& shared_indexes() {
    static SharedIndexes cache(64, "addons index cache");
    return cache;
}

// The modules a load resolved, kept for the run: an index that the recent
// cache let go is made again without searching the addons folders (the
// module indexes stay alive in their own cache anyway). None: the load
// found no closure.
using ClosureModules = std::shared_ptr<const std::vector<ModuleIndexPtr>>;

BuildOnceMap<ClosureModules>& closures() {
    static BuildOnceMap<ClosureModules> map{"addons closures"};
    return map;
}

}  // namespace

namespace {

// Server mode: the index last loaded for a key and the revalidation round
// that loaded or confirmed it.
struct ServerShared {
    // Null when the load found no closure; that answer too is kept for the round.
    AddonsIndexPtr index;
    std::uint64_t round = 0;
};

struct ServerSharedIndexes {
    std::mutex mutex;
    std::unordered_map<std::string, ServerShared> entries;
};

ServerSharedIndexes& server_shared_indexes() {
    static ServerSharedIndexes cache;
    return cache;
}

// Server mode revalidates module indexes: within a round the closure is
// loaded once, and a load that finds the very module indexes of the last
// one keeps that index (and the fields and methods it has computed).
AddonsIndexPtr server_shared(const std::string& key, const stdfs::path& module_dir,
                             const std::vector<stdfs::path>& addons_paths) {
    const std::uint64_t round = revalidation_round();
    // Without a round there is nothing to tell how long an index holds, and without a key nowhere
    // to keep it, so each call loads afresh.
    if (round == 0 || key.empty()) return AddonsIndex::load(module_dir, addons_paths);
    ServerSharedIndexes& cache = server_shared_indexes();
    AddonsIndexPtr last;
    {
        // The lock ends with this block, before the slow load. Two threads may therefore load the
        // same key in one round, and the later store replaces the earlier.
        auto lock = lock_or_die(cache.mutex, "server addons indexes");
        if (auto it = cache.entries.find(key); it != cache.entries.end()) {
            if (it->second.round == round) return it->second.index;
            last = it->second.index;
        }
    }
    std::unique_ptr<AddonsIndex> loaded = AddonsIndex::load(module_dir, addons_paths);
    // Some module was indexed anew. The computed maps are carried over while `loaded` is still
    // mutable and known to this thread only; `keep_model_caches` decides whether they still hold.
    if (last && loaded && last->modules != loaded->modules) loaded->keep_model_caches(*last);
    AddonsIndexPtr fresh = std::move(loaded);
    // The modules are compared as pointers. If all are the same, the earlier index is returned
    // with everything it has computed, and the new one is dropped.
    if (last && fresh && last->modules == fresh->modules) fresh = last;
    auto lock = lock_or_die(cache.mutex, "server addons indexes");
    cache.entries.insert_or_assign(key, ServerShared{fresh, round});
    return fresh;
}

// The indexes loaded over one set of fixed texts, dropped with them.
struct FixedShared {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::unordered_map<std::string, AddonsIndexPtr> entries;
    // Lets `forget_fixed_shared`, called on each lookup outside a fixing run, return without
    // taking the mutex when nothing is kept.
    std::atomic<bool> held{false};
};

FixedShared& fixed_shared_indexes() {
    static FixedShared cache;
    return cache;
}

template <class Load>
AddonsIndexPtr fixed_shared(std::uint64_t generation, const std::string& key, const Load& load) {
    FixedShared& cache = fixed_shared_indexes();
    {
        auto lock = lock_or_die(cache.mutex, "fixed texts addons indexes");
        // Another generation means other texts, so all entries go at once.
        if (cache.generation != generation) {
            cache.entries.clear();
            cache.generation = generation;
        }
        if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
    }
    AddonsIndexPtr loaded = load();
    auto lock = lock_or_die(cache.mutex, "fixed texts addons indexes");
    // The texts changed during the load. The caller still gets its index, but storing it would mix
    // it with the entries of the new texts.
    if (cache.generation != generation) return loaded;
    cache.held.store(true, std::memory_order_relaxed);
    // If another thread stored first, its index is returned and this one dropped, so callers share
    // one set of caches.
    return cache.entries.try_emplace(key, std::move(loaded)).first->second;
}

void forget_fixed_shared() {
    FixedShared& cache = fixed_shared_indexes();
    if (!cache.held.load(std::memory_order_relaxed)) return;
    auto lock = lock_or_die(cache.mutex, "fixed texts addons indexes");
    cache.entries.clear();
    cache.held.store(false, std::memory_order_relaxed);
}

}  // namespace

// Chooses the cache: changed texts of a fixing run first, then server mode, then the caches of a
// plain run. A key that cannot be made means no caching on any of these ways.
AddonsIndexPtr AddonsIndex::shared(const stdfs::path& module_dir, const std::vector<stdfs::path>& addons_paths) {
    // A relative folder is keyed with the working folder it depends on.
    std::string key = spelling_key(module_dir);
    for (const stdfs::path& p : addons_paths) {
        const std::string one = spelling_key(p);
        // One folder without a spelling key spoils the whole key, since two different sets of
        // folders could then look alike.
        if (one.empty() || key.empty()) {
            key.clear();
            break;
        }
        // A path cannot contain a NUL, so the parts cannot run together: "a" with "bc" and "ab"
        // with "c" stay apart.
        key += '\0';
        key += one;
    }
    // Over a fixing run's changed texts the closures hold other module
    // indexes: they are kept apart, for as long as those texts stand.
    if (const std::uint64_t fixed = fixed_texts_generation(); fixed != 0) {
        if (key.empty()) return load(module_dir, addons_paths);
        return fixed_shared(fixed, key, [&] { return load(module_dir, addons_paths); });
    }
    forget_fixed_shared();
    if (server_mode()) return server_shared(key, module_dir, addons_paths);
    if (key.empty()) return load(module_dir, addons_paths);
    SharedIndexes& cache = shared_indexes();
    // The cached value may itself be null, for a closure known not to resolve; testing `hit` asks
    // only whether there is an entry.
    if (auto hit = cache.find(key)) return *hit;
    // Reached when the recent cache has no entry. The closure is resolved once per key, failures
    // included, and later calls rebuild the index from the kept modules without a search.
    ClosureModules modules = closures().get(key, [&]() -> ClosureModules {
        auto index = load(module_dir, addons_paths);
        if (!index) return nullptr;
        return std::make_shared<const std::vector<ModuleIndexPtr>>(index->modules);
    });
    // A concurrent load that stored first wins, so that callers share caches.
    return cache.insert(key, modules ? std::make_shared<const AddonsIndex>(*modules) : nullptr);
}

// Copies the field and method maps of an earlier index if they must come out the same here: as
// many modules, and each either the same object or equal, position by position, in all that the
// maps are computed from. One difference and nothing is copied.
void AddonsIndex::keep_model_caches(const AddonsIndex& earlier) {
    if (earlier.modules.size() != modules.size()) return;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const ModuleIndex& was = *earlier.modules[i];
        const ModuleIndex& now = *modules[i];
        // `dir` places the framework's base classes that `methods` reads.
        if (&was != &now && (was.name != now.name || was.dir != now.dir || was.models != now.models ||
                             was.field_classes != now.field_classes))
            return;
    }
    {
        // Only the earlier index is locked, as other threads may be using it; this one is still
        // private to its maker.
        auto lock = lock_or_die(earlier.fields_mutex_, "fields cache");
        fields_cache_ = earlier.fields_cache_;
    }
    auto lock = lock_or_die(earlier.methods_mutex_, "methods cache");
    methods_cache_ = earlier.methods_cache_;
}

// The pointer belongs to the index's module list and is good only while that list lives.
const ModuleIndex* AddonsIndex::module_named(std::string_view name) const {
    for (const auto& m : modules)
        if (m->name == name) return m.get();
    return nullptr;
}

const FieldClassTable& AddonsIndex::field_classes() const {
    // Merged on first use, and concurrent callers wait for that one merge. Afterwards the table is
    // read without a lock, so nothing may change it later.
    std::call_once(field_classes_once_, [&] {
        for (const ModuleIndexPtr& m : modules)
            if (m) field_classes_.add(m->field_classes);
    });
    return field_classes_;
}

namespace {

// The class's fields with those of its declarations that `resolve` leads to
// a framework field class, in line order.
template <class Resolve>
std::vector<FieldDef> fields_with_calls(const ModelClass& cls, const Resolve& resolve) {
    if (cls.field_calls.empty()) return cls.fields;
    // Declarations that `resolve` cannot lead to a framework class are left out, so an unrelated
    // call in a class body does not turn into a field.
    std::vector<FieldDef> out = cls.fields;
    for (const FieldCall& call : cls.field_calls)
        if (auto type = resolve(call.field_class)) out.push_back(settled_field(call, std::move(*type)));
    // Stable, so that a plain field stays ahead of a resolved one that shares its line.
    std::stable_sort(out.begin(), out.end(), [](const FieldDef& a, const FieldDef& b) { return a.line < b.line; });
    return out;
}

}  // namespace

std::vector<FieldDef> AddonsIndex::class_fields(const ModelClass& cls) const {
    // Classes without such calls are answered without building the merged table.
    if (cls.field_calls.empty()) return cls.fields;
    const FieldClassTable& table = field_classes();
    return fields_with_calls(cls, [&](std::string_view path) { return table.resolve(path); });
}

// The first caller's `compute` fills the result and later ones are not run, so all callers must
// pass a function with the same meaning.
const GroupImplications& AddonsIndex::group_implications(
    const std::function<GroupImplications(const AddonsIndex&)>& compute) const {
    std::call_once(groups_once_, [&] { group_implications_ = compute(*this); });
    return group_implications_;
}

// ---------------------------------------------------------------------------
// Field map

namespace {

// Results of one top-level computation that did not meet a model in
// progress: they do not depend on the in-progress set, so diamonds are
// computed once.
struct FieldsRun {
    // The models on the current recursion path, in a set that belongs to the caller; each call
    // takes its own entry out again.
    std::set<std::string, std::less<>>& in_progress;
    // An empty optional in here is a finished answer as well: the model's fields cannot be told.
    std::unordered_map<std::string, std::optional<FieldMap>> clean;
    bool hit = false;  // some membership test met a model in progress
};

// A Reference redeclared: what it does not write it keeps, and a
// `selection_add` extends the earlier list.
void merge_reference_models(FieldDef& entry, const FieldDef& earlier) {
    using Models = ReferenceModels;
    // The redeclaration says nothing about its models, so state and list both come from the
    // earlier one.
    if (entry.reference == Models::Absent) {
        entry.reference = earlier.reference;
        entry.reference_models = earlier.reference_models;
        return;
    }
    // A redeclaration that writes its own list or computes it replaces the earlier one outright.
    if (entry.reference != Models::Added) return;
    // Additions to a list that is itself unknown leave it unknown, so the partial names are
    // cleared.
    if (earlier.reference == Models::Computed) {
        entry.reference = Models::Computed;
        entry.reference_models.clear();
        return;
    }
    // Added to a known list, the result is a full list. Over an earlier addition the state stays
    // Added, as the start of the list is still not known.
    if (earlier.reference == Models::Listed) entry.reference = Models::Listed;
    // The earlier models keep their place and new ones follow without repeats: [a, b] with [b, c]
    // added gives [a, b, c].
    std::vector<std::string> models = earlier.reference_models;
    for (auto& m : entry.reference_models)
        if (std::find(models.begin(), models.end(), m) == models.end()) models.push_back(std::move(m));
    entry.reference_models = std::move(models);
}

// Builds the field map in three steps: the model's own classes, then its parents by recursion,
// then the magic fields. Names already present win in the last two steps. An empty optional means
// that some model on the way has no naming class.
std::optional<FieldMap> fields_of(const AddonsIndex& index, std::string_view model, FieldsRun& run) {
    if (auto it = run.clean.find(std::string(model)); it != run.clean.end()) return it->second;
    if (run.in_progress.contains(model)) {
        // Inheritance runs in a circle here. The empty map ends it, and the flag marks the results
        // that depend on where the walk entered the circle.
        run.hit = true;
        return FieldMap{};
    }
    // The flag is cleared so that this model's result is judged on its own, and `finish` joins the
    // old value back in for the callers further up.
    bool outer_hit = run.hit;
    run.hit = false;
    auto pos = run.in_progress.emplace(model).first;
    auto finish = [&](std::optional<FieldMap> result) {
        // Erasing through `pos` is sound after the recursion, as a `std::set` keeps its iterators
        // valid while other elements come and go.
        run.in_progress.erase(pos);
        // Only results untouched by a circle are reused; the others could differ when reached from
        // another model.
        if (!run.hit) run.clean.emplace(std::string(model), result);
        run.hit = run.hit || outer_hit;
        return result;
    };
    const bool is_base = model == "base";
    // "base" is let through without a class of its own, so models resolve even if the index shows
    // none for it.
    if (!is_base && !has_named_class(index, model)) return finish(std::nullopt);
    FieldMap map;
    std::vector<std::string> parents;
    std::vector<std::string> delegates;  // `_inherits` parents
    // Dependencies before the module itself, as the framework loads them: the module's own
    // redeclaration of a field is the one the registry keeps, with the attributes it does not
    // write taken from the earlier declaration of the same type.
    for (auto m_it = index.modules.rbegin(); m_it != index.modules.rend(); ++m_it)
        for (const ModelClass& c : (*m_it)->models) {
            if (!c.defines(model)) continue;
            std::vector<FieldDef> with_calls;
            if (!c.field_calls.empty()) with_calls = index.class_fields(c);
            // The conditional refers to one of the two lists without copying it; `with_calls` is
            // declared outside the loop so that it lives long enough.
            for (const FieldDef& f : c.field_calls.empty() ? c.fields : with_calls) {
                FieldDef entry = f;
                auto it = map.find(f.name);
                if (it != map.end()) {
                    const FieldDef& earlier = it->second;
                    // Groups carry over even when the field's type changes; the attributes below
                    // only between declarations of the same type.
                    if (!entry.groups && earlier.groups) entry.groups = earlier.groups;
                    if (entry.type == earlier.type) {
                        if (entry.translate == FieldTranslate::Absent) entry.translate = earlier.translate;
                        if (!entry.store) entry.store = earlier.store;
                        entry.related = entry.related || earlier.related;
                        entry.computed = entry.computed || earlier.computed;
                        merge_reference_models(entry, earlier);
                    }
                    // `earlier` refers to the very entry overwritten here, so all merging has to
                    // be done before this line.
                    it->second = std::move(entry);
                } else {
                    map.emplace(f.name, std::move(entry));
                }
            }
            // A class that extends a model lists the model itself here; its own classes are all
            // gathered by this loop already.
            for (const std::string& p : c.inherit)
                if (p != model) parents.push_back(p);
            delegates.insert(delegates.end(), c.inherits.begin(), c.inherits.end());
        }
    if (!is_base) parents.emplace_back("base");
    // The model's own parents first: a field that one of them declares is the model's own, not a
    // delegate's.
    const std::size_t own_parents = parents.size();
    parents.insert(parents.end(), delegates.begin(), delegates.end());
    for (std::size_t i = 0; i < parents.size(); ++i) {
        const std::string& p = parents[i];
        std::optional<FieldMap> inherited = fields_of(index, p, run);
        if (!inherited) {
            // A missing "base" is tolerated, but any other unresolved parent could hide fields, so
            // the whole map counts as unknown.
            if (p == "base") continue;
            return finish(std::nullopt);
        }
        // What is present stays, so own declarations beat parents and earlier parents beat later
        // ones. With parents [x, base] and delegate p, `own_parents` is 2, and only fields first
        // found through p, at index 2, get marked here.
        for (auto& [name, def] : *inherited)
            if (auto [it, added] = map.try_emplace(name, def); added && i >= own_parents) it->second.delegated = true;
    }
    // These entries carry a name and defaults alone, and only where no class on the way declared
    // the field.
    for (std::string_view magic : MAGIC_FIELDS) {
        std::string n(magic);
        if (!map.contains(n)) {
            FieldDef f;
            f.name = n;
            map.emplace(std::move(n), std::move(f));
        }
    }
    return finish(std::move(map));
}

}  // namespace

std::optional<FieldMap> model_fields(const AddonsIndex& index, std::string_view model,
                                     std::set<std::string, std::less<>>& in_progress) {
    // Each top-level call starts with no finished results, so they are shared within one
    // computation and not between calls.
    FieldsRun run{in_progress, {}, false};
    return fields_of(index, model, run);
}

// Returns the cached map or computes it. Null, for a model whose fields cannot be told, is cached
// as well, so unknown names are not searched again.
FieldMapPtr AddonsIndex::fields(std::string_view model) const {
    std::string key(model);
    {
        auto lock = lock_or_die(fields_mutex_, "fields cache");
        if (auto it = fields_cache_.find(key); it != fields_cache_.end()) return it->second;
    }
    // Computed without the lock: two threads may do the same work, and the later store replaces an
    // equal map. Maps already handed out stay alive through shared ownership.
    std::set<std::string, std::less<>> in_progress;
    FieldMapPtr result;
    if (auto map = model_fields(*this, model, in_progress)) result = std::make_shared<const FieldMap>(std::move(*map));
    {
        auto lock = lock_or_die(fields_mutex_, "fields cache");
        fields_cache_.insert_or_assign(std::move(key), result);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Method map

std::optional<MethodSet> model_methods(const AddonsIndex& index, std::string_view model,
                                       std::set<std::string, std::less<>>& seen) {
    // Names only ever add up, so a model met again can answer with an empty set: its names are
    // joined in elsewhere. Unlike the field walk, entries stay in `seen`. A failure goes straight
    // up, so it cannot be mistaken for such an empty answer.
    if (!seen.emplace(model).second) return MethodSet{};
    MethodSet set;
    const bool is_base = model == "base";
    if (is_base) {
        const ModuleIndex* base = index.module_named("base");
        // Every model ends at "base", so without the framework's own methods no set is complete
        // and the answer is unknown.
        if (!base) return std::nullopt;
        MethodSetPtr framework = base_methods(base->dir);
        if (!framework) return std::nullopt;
        set = *framework;
    } else if (!has_named_class(index, model)) {
        return std::nullopt;
    }
    std::vector<std::string> parents;
    for (const auto& m : index.modules)
        for (const ModelClass& c : m->models) {
            if (!c.defines(model)) continue;
            // Such a class may get methods from a base that is not followed here, so the set could
            // not be complete.
            if (c.has_other_base) return std::nullopt;
            set.insert(c.attributes.begin(), c.attributes.end());
            // Only `inherit` is followed: `inherits` parents lend fields, as the field map shows,
            // but add no names here.
            for (const std::string& p : c.inherit)
                if (p != model) parents.push_back(p);
        }
    if (!is_base) parents.emplace_back("base");
    for (const std::string& p : parents) {
        auto inherited = model_methods(index, p, seen);
        if (!inherited) return std::nullopt;
        set.insert(inherited->begin(), inherited->end());
    }
    return set;
}

MethodSetPtr AddonsIndex::methods(std::string_view model) const {
    std::string key(model);
    {
        auto lock = lock_or_die(methods_mutex_, "methods cache");
        if (auto it = methods_cache_.find(key); it != methods_cache_.end()) return it->second;
    }
    std::set<std::string, std::less<>> seen;
    MethodSetPtr result;
    if (auto set = model_methods(*this, model, seen)) result = std::make_shared<const MethodSet>(std::move(*set));
    {
        auto lock = lock_or_die(methods_mutex_, "methods cache");
        methods_cache_.insert_or_assign(std::move(key), result);
    }
    return result;
}

namespace {

struct BaseMethodsCache {
    std::mutex mutex;
    // By the framework root's path. Null records a root in which no base model class was found.
    std::unordered_map<std::string, MethodSetPtr> entries;
    // A `base` folder as callers spell it (made absolute) to its entry, so
    // that each spelling is canonicalised once: for the run, or in server
    // mode for the revalidation round `spelling_round` (links may change
    // between two).
    std::unordered_map<std::string, MethodSetPtr> by_spelling;
    std::uint64_t spelling_round = 0;
};

BaseMethodsCache& base_methods_cache() {
    static BaseMethodsCache cache;
    return cache;
}

bool is_base_model_class(std::string_view name) {
    return name == "Model" || name == "BaseModel" || name == "AbstractModel" || name == "TransientModel";
}

// Adds the members of the base model classes of one file; true when the
// file holds one.
bool read_base_classes(const stdfs::path& file, MethodSet& set) {
    auto text = fs::read_file(file);
    // A file that cannot be read, is not UTF-8 or does not parse adds nothing and counts as
    // holding no base class.
    if (!text || !unicode::is_valid_utf8(*text)) return false;
    auto parsed = py::parse_module(*text);
    if (!parsed) return false;
    bool found = false;
    // Looks at the statements of the module body alone; a class inside an `if` or another class is
    // not found.
    for (const py::Stmt* s : parsed.module->body()) {
        const auto* cls = s->as<py::ClassDef>();
        if (!cls || !is_base_model_class(cls->name.name)) continue;
        found = true;
        for (const std::string& n : class_body_names(cls->body)) set.insert(n);
    }
    return found;
}

}  // namespace

// The framework root lies two levels above the `base` folder: for "/src/fw/addons/base" it is
// "/src/fw", and the classes are read from its "models.py" and the Python files in "orm". Two
// lookups come first, by spelling and then by root.
MethodSetPtr base_methods(const stdfs::path& base_dir) {
    BaseMethodsCache& cache = base_methods_cache();
    const std::uint64_t round = server_mode() ? revalidation_round() : 0;
    // In server mode without a round, the empty spelling switches the first lookup off, as nothing
    // would tell when its entries go stale.
    const std::string spelling = server_mode() && round == 0 ? std::string() : spelling_key(base_dir);
    if (!spelling.empty()) {
        auto lock = lock_or_die(cache.mutex, "base methods cache");
        if (cache.spelling_round != round) {
            cache.by_spelling.clear();
            cache.spelling_round = round;
        }
        if (auto it = cache.by_spelling.find(spelling); it != cache.by_spelling.end()) return it->second;
    }
    auto remember = [&](MethodSetPtr result) {
        if (!spelling.empty()) {
            auto lock = lock_or_die(cache.mutex, "base methods cache");
            // Stored only if the round is still the one this call began with, else an old answer
            // would enter the new round's entries.
            if (cache.spelling_round == round) cache.by_spelling.emplace(spelling, result);
        }
        return result;
    };
    std::error_code ec;
    // Links are resolved before climbing, so a linked `base` folder leads to the root it really
    // lies in. A folder that does not exist fails here and gives null.
    stdfs::path canonical = stdfs::canonical(base_dir, ec);
    if (ec) return remember(nullptr);
    auto addons = parent_of(canonical);
    auto root = addons ? parent_of(*addons) : std::nullopt;
    if (!root) return remember(nullptr);
    std::string key = path_key(*root);
    // Optional around a pointer, to tell "no entry" from an entry that is null.
    std::optional<MethodSetPtr> known;
    {
        auto lock = lock_or_die(cache.mutex, "base methods cache");
        if (auto it = cache.entries.find(key); it != cache.entries.end()) known = it->second;
    }
    if (known) return remember(*known);  // outside the lock, which `remember` takes
    std::vector<stdfs::path> files{*root / "models.py"};
    {
        stdfs::directory_iterator it(*root / "orm", ec);
        if (!ec)
            for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
                if (ec) break;
                std::string name = it->path().filename().string();
                if (name_extension(name) == std::optional<std::string_view>("py")) files.push_back(it->path());
            }
    }
    MethodSet set;
    bool found = false;
    // The call stands left of `||` on purpose: the other way round, files after the first match
    // would not be read and their members would be missing.
    for (const stdfs::path& f : files) found = read_base_classes(f, set) || found;
    MethodSetPtr result = found ? std::make_shared<const MethodSet>(std::move(set)) : nullptr;
    {
        auto lock = lock_or_die(cache.mutex, "base methods cache");
        cache.entries.insert_or_assign(std::move(key), result);
    }
    return remember(result);
}

// ---------------------------------------------------------------------------
// Modules that declare a field

std::vector<ModuleIndexPtr> module_indexes(const std::vector<stdfs::path>& folders, const std::atomic<bool>* stop) {
    // A first question on a large tree builds hundreds of indexes. Isolated,
    // so that a waiting thread never takes up its caller's other work in the
    // middle of its own.
    std::vector<ModuleIndexPtr> out(folders.size());
    tbb::this_task_arena::isolate([&] {
        // Each task writes its own slot, so no lock is needed and the results keep the order of
        // `folders`.
        parallel_indices(folders.size(), [&](std::size_t i) { out[i] = module_index(folders[i], stop); });
    });
    return out;
}

namespace {

// The module folders directly in the addons folders, with what tells when
// that changes.
struct ModuleFolders {
    std::vector<std::optional<FileStamp>> stamps;  // each addons folder's, taken before its listing
    // The folders there that were no module folder, with their stamps (a
    // manifest made in one moves its stamp).
    std::vector<std::pair<stdfs::path, std::optional<FileStamp>>> others;
    // The added 1 keeps a real listing apart from the default 0.
    std::uint64_t saves = 0;                       // files_saved_count() + 1 when listed
    // The module folders, with their spelling keys.
    std::shared_ptr<const std::pair<std::vector<stdfs::path>, std::vector<std::string>>> modules;
};

ModuleFolders list_module_folders(const std::vector<stdfs::path>& addons_paths) {
    ModuleFolders out;
    std::vector<stdfs::path> modules;
    for (const stdfs::path& folder : addons_paths) {
        // Taken before the listing, so a change during it leaves an old stamp behind and the next
        // check lists again. It is pushed even for a folder that cannot be opened, which keeps
        // `stamps` parallel to `addons_paths`.
        out.stamps.push_back(fs::file_stamp(folder));
        std::error_code ec;
        stdfs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            if (find_manifest(it->path()))
                modules.push_back(it->path());
            else if (it->is_directory(ec))
                out.others.emplace_back(it->path(), fs::file_stamp(it->path()));
        }
    }
    std::vector<std::string> spellings;
    spellings.reserve(modules.size());
    // Same order and length as the modules, as the two lists are passed on side by side.
    for (const stdfs::path& module : modules) spellings.push_back(spelling_key(module));
    out.modules = std::make_shared<const std::pair<std::vector<stdfs::path>, std::vector<std::string>>>(
        std::move(modules), std::move(spellings));
    return out;
}

struct ModuleFoldersCache {
    std::mutex mutex;
    std::unordered_map<std::string, ModuleFolders> entries;  // by the addons folders' keys
};

ModuleFoldersCache& module_folders_cache() {
    static ModuleFoldersCache cache;
    return cache;
}

// In server mode a listing is kept while no save is noted and the stamps
// of the folders and of those in them that were no module folder hold (a
// module folder made or removed, a manifest made, moves one).
std::shared_ptr<const std::pair<std::vector<stdfs::path>, std::vector<std::string>>> addons_module_folders(
    const std::vector<stdfs::path>& addons_paths) {
    if (!server_mode()) return list_module_folders(addons_paths).modules;
    // Read before the listing for the same reason as the stamps: a save noted meanwhile makes the
    // stored count outdated.
    const std::uint64_t saves = files_saved_count() + 1;
    std::string key;
    for (const stdfs::path& folder : addons_paths) {
        const std::string spelling = spelling_key(folder);
        if (spelling.empty()) return list_module_folders(addons_paths).modules;
        key += spelling;
        key += '\0';
    }
    ModuleFoldersCache& cache = module_folders_cache();
    // A copy, so that the stamps can be checked on disk without holding the mutex.
    std::optional<ModuleFolders> kept;
    {
        auto lock = lock_or_die(cache.mutex, "module folders");
        if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.saves == saves) kept = it->second;
    }
    auto holds = [&](const ModuleFolders& listed) {
        // A folder without a stamp gives nothing to compare, so its listing is not reused.
        for (std::size_t i = 0; i < addons_paths.size(); ++i)
            if (!listed.stamps[i] || fs::file_stamp(addons_paths[i]) != listed.stamps[i]) return false;
        return std::all_of(listed.others.begin(), listed.others.end(),
                           [](const auto& other) { return fs::file_stamp(other.first) == other.second; });
    };
    if (kept && holds(*kept)) return kept->modules;
    ModuleFolders listed = list_module_folders(addons_paths);
    listed.saves = saves;
    // Taken before `listed` is moved into the cache below.
    auto modules = listed.modules;
    auto lock = lock_or_die(cache.mutex, "module folders");
    cache.entries.insert_or_assign(std::move(key), std::move(listed));
    return modules;
}

}  // namespace

std::vector<ModuleIndexPtr> addons_module_indexes(const std::vector<stdfs::path>& addons_paths) {
    const auto folders = addons_module_folders(addons_paths);
    return module_indexes_as_checked(folders->first, folders->second);
}

// Searches all modules in the addons folders, not just a closure. The names come back sorted and
// without repeats, even if two folders hold a module of the same name.
std::vector<std::string> find_defining_modules(const std::vector<stdfs::path>& addons_paths, std::string_view model,
                                               std::string_view field) {
    std::vector<std::string> out;
    for (const ModuleIndexPtr& idx : addons_module_indexes(addons_paths)) {
        if (!idx) continue;
        std::optional<FieldClassTable> own;  // a module outside the closure: its own field classes only
        const bool declares = std::any_of(idx->models.begin(), idx->models.end(), [&](const ModelClass& c) {
            if (!c.defines(model)) return false;
            auto named = [&](const FieldDef& f) { return f.name == field; };
            if (std::any_of(c.fields.begin(), c.fields.end(), named)) return true;
            return std::any_of(c.field_calls.begin(), c.field_calls.end(), [&](const FieldCall& call) {
                // Names are compared first, so the module's class table is built only when a call
                // of that name needs resolving, and then once per module.
                if (!named(call.field)) return false;
                if (!own) own.emplace().add(idx->field_classes);
                return own->resolve(call.field_class).has_value();
            });
        });
        if (declares && std::find(out.begin(), out.end(), idx->name) == out.end()) out.push_back(idx->name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------------------
// Field ids the closure tells

ClosureFieldIds::ClosureFieldIds(const AddonsIndex& index) : index_(index) {}
ClosureFieldIds::~ClosureFieldIds() = default;

// The closure as this module has it, which may be smaller than the index's. It is built on first
// use and kept by name. No lock is taken, so one object serves one thread at a time.
const AddonsIndex& ClosureFieldIds::seen_from(const ModuleIndexPtr& module) {
    // The front of the list is the module the index was made for, and its closure is the index
    // itself.
    if (module == index_.modules.front()) return index_;
    auto [it, added] = closures_.try_emplace(module->name);
    if (added) {
        // Draws on modules already in the index, so nothing is loaded; a name not among them is
        // left out of the closure.
        auto find = [&](const std::string& name) -> ModuleIndexPtr {
            for (const ModuleIndexPtr& m : index_.modules)
                if (m && m->name == name) return m;
            return nullptr;
        };
        it->second = std::make_unique<AddonsIndex>(closure_in_load_order(module, find));
    }
    return *it->second;
}

// For "sale.field_sale_order__name" the module is "sale" and the rest "sale_order__name". The
// model "sale.order" gives the prefix "sale_order__", which leaves the field "name".
bool ClosureFieldIds::contains(std::string_view id) {
    const std::size_t dot = id.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view module_name = id.substr(0, dot);
    std::string_view rest = id.substr(dot + 1);
    constexpr std::string_view FIELD = "field_";
    if (!rest.starts_with(FIELD)) return false;
    rest.remove_prefix(FIELD.size());
    ModuleIndexPtr module;
    for (const ModuleIndexPtr& m : index_.modules)
        if (m && m->name == module_name) {
            module = m;
            break;
        }
    if (!module) return false;
    for (const ModelClass& c : module->models) {
        std::vector<std::string_view> names;
        if (c.name) names.push_back(*c.name);
        names.insert(names.end(), c.inherit.begin(), c.inherit.end());
        // Dots turn into underscores in an id, so it cannot be split back into a model. Each model
        // the class names or extends is tried as a prefix instead.
        for (std::string_view model : names) {
            std::string prefix(model);
            std::replace(prefix.begin(), prefix.end(), '.', '_');
            prefix += "__";
            if (!rest.starts_with(prefix)) continue;
            const std::string_view field = rest.substr(prefix.size());
            // Only fields that needed resolving and, further down, delegated ones are answered
            // here; the class's plain `fields` are not consulted.
            for (const FieldCall& call : c.field_calls)
                if (call.field.name == field && index_.field_classes().resolve(call.field_class)) return true;
            if (!c.name || *c.name != model || c.inherits.empty()) continue;
            // Asked from the module's own closure, so that a delegate's field added by a module it
            // does not depend on is not counted.
            FieldMapPtr fields = seen_from(module).fields(model);
            if (!fields) continue;
            auto it = fields->find(std::string(field));
            if (it != fields->end() && it->second.delegated) return true;
        }
    }
    return false;
}

// Visits the same kinds of field that `contains` accepts: delegated ones of named classes, and
// resolved calls under each model of the class. A pair can come twice, for instance when a class
// both names and extends one model.
void ClosureFieldIds::for_each_field(
    const ModuleIndexPtr& module,
    const std::function<void(std::string_view model, std::string_view field, bool delegated)>& visit) {
    for (const ModelClass& c : module->models) {
        if (c.name && !c.inherits.empty())
            if (FieldMapPtr fields = seen_from(module).fields(*c.name))
                for (const auto& [name, field] : *fields)
                    if (field.delegated) visit(*c.name, name, true);
        for (const FieldCall& call : c.field_calls) {
            if (!index_.field_classes().resolve(call.field_class)) continue;
            if (c.name) visit(*c.name, call.field.name, false);
            for (const std::string& model : c.inherit) visit(model, call.field.name, false);
        }
    }
}

// ---------------------------------------------------------------------------
// Editor queries

void collect_model_methods(const AddonsIndex& index, std::string_view model, std::set<std::string, std::less<>>& visited,
                           std::map<std::string, std::string>& methods) {
    if (!visited.emplace(model).second) return;
    std::vector<std::string> parents;
    for (const auto& m : index.modules)
        for (const ModelClass& c : m->models) {
            if (!c.defines(model)) continue;
            // The first module to declare a method keeps it. The list starts with the module
            // itself and parents are visited last, so nearer declarations win.
            for (const MethodDef& md : c.methods) methods.try_emplace(md.name, m->name);
            for (const std::string& p : c.inherit)
                if (p != model) parents.push_back(p);
        }
    for (const std::string& p : parents) collect_model_methods(index, p, visited, methods);
}

namespace {

template <class Find>
std::optional<SourceLocation> locate(const AddonsIndex& index, std::string_view model,
                                     std::set<std::string, std::less<>>& visited, const Find& find) {
    if (!visited.emplace(model).second) return std::nullopt;
    // Classes that name the model are tried before those that only extend it, so a member declared
    // in both is located where the model is defined.
    std::vector<const ModelClass*> named, extending;
    for (const auto& m : index.modules)
        for (const ModelClass& c : m->models)
            if (c.defines(model)) (c.name ? named : extending).push_back(&c);
    named.insert(named.end(), extending.begin(), extending.end());
    for (const ModelClass* c : named)
        if (auto line = find(*c)) return SourceLocation{c->file, *line};
    std::vector<std::string> parents;
    for (const ModelClass* c : named) {
        for (const std::string& p : c->inherit)
            if (p != model) parents.push_back(p);
        for (const std::string& p : c->inherits)
            if (p != model) parents.push_back(p);
    }
    // Parents are searched depth-first, `inherit` before `inherits` within each class, and the
    // first match ends the search. `visited` stops circles.
    for (const std::string& p : parents)
        if (auto loc = locate(index, p, visited, find)) return loc;
    return std::nullopt;
}

}  // namespace

std::optional<SourceLocation> field_locations(const AddonsIndex& index, std::string_view model, std::string_view field) {
    std::set<std::string, std::less<>> visited;
    return locate(index, model, visited, [&](const ModelClass& c) -> std::optional<std::uint64_t> {
        // Goes through `class_fields`, so declarations that need their class resolved are found
        // too, not just plain ones.
        for (const FieldDef& f : index.class_fields(c))
            if (f.name == field) return f.line;
        return std::nullopt;
    });
}

std::optional<SourceLocation> method_locations(const AddonsIndex& index, std::string_view model, std::string_view method,
                                               std::set<std::string, std::less<>>& visited) {
    // Shares the caller's `visited`: models already in it are passed over, and those searched here
    // are added.
    return locate(index, model, visited, [&](const ModelClass& c) -> std::optional<std::uint64_t> {
        for (const MethodDef& m : c.methods)
            if (m.name == method) return m.line;
        return std::nullopt;
    });
}

}  // namespace vesk
