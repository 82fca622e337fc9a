/*
 * Finds where the symbol under the cursor of a Python or XML document is defined. The text is
 * first reduced to a CursorSymbol, which resolve_symbol then looks up in the index of the module's
 * closure and, for XML ids and models, also in the module folders under the search roots. Fields
 * and methods are reached by walking comodels from a start model; a field in an inheriting view
 * first has its place in the inherited view worked out, with CombinedViews caching the combined
 * architectures. A separate walk over module dependencies reports those that cannot be found and
 * the chain that needs them.
 */
#include "editor/definition.hpp"

#include <algorithm>
#include <system_error>

#include "index/addons_index.hpp"
#include "index/module_index.hpp"
#include "rules/inheritance/inheritance.hpp"
#include "rules/references/scaffolding.hpp"
#include "sources/paths.hpp"
#include "xpath/inherit.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

std::optional<DefinitionLocation> location(const sfs::path& file, std::uint64_t line) {
    return DefinitionLocation{file, line == 0 ? 1 : line};
}

std::optional<DefinitionLocation> model_in(const ModuleIndex& module, std::string_view name) {
    for (const auto& cls : module.models)
        if (cls.name && *cls.name == name) return location(cls.file, cls.line);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> document_extension(const sfs::path& path) {
    auto u8 = path.filename().u8string();
    std::string name(reinterpret_cast<const char*>(u8.data()), u8.size());
    auto dot = name.rfind('.');
    // `.xml` has its only point in front and gives none, `a.b.py` gives `py`, and `a.` gives an
    // empty extension, for which document_symbol finds nothing.
    if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<CursorSymbol> document_symbol(std::string_view extension, std::string_view text, std::uint64_t cursor,
                                            std::string_view module, FieldClassContext field_classes) {
    if (extension == "py") return python_symbol_at(text, cursor, module, std::move(field_classes));
    if (extension == "xml") {
        auto document = parse_editor_xml(text);
        if (!document) return std::nullopt;
        return xml_symbol_at(*document, cursor, module);
    }
    return std::nullopt;
}

// The indexes are loaded on the first call of `resolve`, so a cursor that never asks about another
// file's field classes does not pay for them. The state holds copies of the paths, since the
// callback can outlive the arguments.
FieldClassContext editor_field_classes(const Module& module, const std::vector<sfs::path>& addons_paths,
                                       const sfs::path& path) {
    struct Classes {
        sfs::path dir;
        std::vector<sfs::path> addons_paths;
        bool read = false;
        ModuleIndexPtr own;
        FieldClassTable own_table;
        AddonsIndexPtr closure;
    };
    auto classes = std::make_shared<Classes>(Classes{module.dir, addons_paths, false, nullptr, {}, nullptr});
    FieldClassContext context;
    context.file = python_file_module(module.dir.lexically_normal(), module.name, path.lexically_normal());
    context.resolve = [classes](std::string_view p) -> std::optional<std::string> {
        if (!classes->read) {
            // Set before loading, so that a failed load is not repeated on each later call; the
            // lookups below then do without the part that is absent.
            classes->read = true;
            classes->own = module_index(classes->dir);
            if (classes->own) classes->own_table.add(classes->own->field_classes);
            classes->closure = AddonsIndex::shared(classes->dir, classes->addons_paths);
        }
        // The module's own classes come first and hide a dependency's class of the same path.
        if (auto type = classes->own_table.resolve(p)) return type;
        return classes->closure ? classes->closure->field_classes().resolve(p) : std::nullopt;
    };
    return context;
}

// The order counts: resolve_symbol takes a module from the first root that has it, so one beside
// the module hides its namesake on the addons paths.
std::vector<sfs::path> search_roots(const Module& module, const std::vector<sfs::path>& addons_paths) {
    std::vector<sfs::path> roots;
    if (auto holder = containing_folder(module.dir)) roots.push_back(*holder);
    roots.insert(roots.end(), addons_paths.begin(), addons_paths.end());
    return roots;
}

bool holds_module(const sfs::path& dir) {
    for (const char* name : {"__manifest__.py", "__openerp__.py", "__odoo__.py", "__terp__.py"}) {
        // With an error_code a failed test returns false instead of throwing, so an unreadable
        // folder counts as holding no module.
        std::error_code ec;
        if (sfs::is_regular_file(dir / name, ec)) return true;
    }
    return false;
}

// The result has at least one piece: `a..b` gives `a`, an empty piece and `b`, and an empty text
// gives a single empty piece.
std::vector<std::string> split_points(std::string_view text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        auto point = text.find('.', from);
        out.emplace_back(text.substr(from, point == std::string_view::npos ? std::string_view::npos : point - from));
        if (point == std::string_view::npos) return out;
        from = point + 1;
    }
}

// Nothing is removed from the queue, so an entry's index stays a valid link to whoever needs it.
// If the module depends on `a` alone and `a` on a missing `b`, the queue begins `a`, `base`, `b`;
// the third entry links to index 0, and `b` is reported through `a`.
std::vector<MissingDependency> missing_dependencies(const sfs::path& module_dir,
                                                    const std::vector<sfs::path>& addons_paths) {
    auto self = module_index(module_dir);
    std::vector<MissingDependency> out;
    if (!self) return out;  // no module: nothing depends on anything
    std::vector<sfs::path> roots;
    if (auto holder = containing_folder(module_dir)) roots.push_back(*holder);
    roots.insert(roots.end(), addons_paths.begin(), addons_paths.end());
    // The module itself counts as seen, so a dependency cycle back to it ends there.
    std::set<std::string, std::less<>> seen{self->name};
    // Breadth first; each name with the index of the entry that needs it
    // (none for the module's own dependencies).
    constexpr std::size_t OWN = static_cast<std::size_t>(-1);
    std::vector<std::pair<std::string, std::size_t>> queue;
    for (const auto& name : self->depends) queue.emplace_back(name, OWN);
    queue.emplace_back("base", OWN);
    // A missing module's own dependencies are unknown: the walk goes on
    // with the others.
    auto missing = [&](std::size_t i) {
        MissingDependency& one = out.emplace_back(MissingDependency{queue[i].first, {}});
        for (std::size_t up = queue[i].second; up != OWN; up = queue[up].second) one.through.push_back(queue[up].first);
        std::reverse(one.through.begin(), one.through.end());
    };
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::string name = queue[i].first;
        // The first entry for a name wins; as the walk goes by breadth, its chain is a shortest
        // one.
        if (!seen.insert(name).second) continue;
        if (!is_module_name(name)) {
            missing(i);
            continue;
        }
        ModuleIndexPtr found;
        for (const auto& root : roots)
            if (find_manifest(root / name)) {
                // The first root with a manifest decides: if indexing fails here, the module is
                // reported missing without trying later roots.
                found = module_index(root / name);
                break;
            }
        if (!found) {
            missing(i);
            continue;
        }
        for (const auto& next : found->depends) queue.emplace_back(next, i);
    }
    return out;
}

// Needs at least one entry to name a module. For `x` direct, `y` through `a` and `z` direct it
// gives "depends on `x`, through `a` on `y` and on `z`, which are found neither …".
std::string missing_dependencies_text(const std::vector<MissingDependency>& missing) {
    std::string out = "depends";
    for (std::size_t m = 0; m < missing.size(); ++m) {
        out += m == 0 ? " " : m + 1 == missing.size() ? " and " : ", ";
        const auto& through = missing[m].through;
        for (std::size_t i = 0; i < through.size(); ++i) out += (i == 0 ? "through `" : ", `") + through[i] + "`";
        if (!through.empty()) out += ' ';
        out += "on `" + missing[m].name + "`";
    }
    return out + (missing.size() == 1 ? ", which is" : ", which are") +
           " found neither beside it nor on the addons path";
}

namespace {

// The relational fields above `node` in `tree`, outermost first, `node`
// itself included when `into` is set.
std::vector<std::string> fields_above(const xpath::ArchTree& tree, std::uint32_t node, bool into) {
    // Gathered from the inside out, then reversed. Whether a field has a comodel is not tested
    // here but when follow_fields walks the list.
    std::vector<std::string> out;
    auto take = [&](std::uint32_t at) {
        if (!tree.is_element(at, "field")) return;
        if (auto name = tree.attribute(at, "name")) out.emplace_back(*name);
    };
    if (into) take(node);
    for (auto up = tree.parent(node); up; up = tree.parent(*up)) take(*up);
    std::reverse(out.begin(), out.end());
    return out;
}

// Parses the spec element as if it were a whole architecture, so that locate_target can be given
// its root as the spec.
std::optional<xpath::ArchTree> spec_tree_of(const CursorSymbol::ViewField::Spec& spec) {
    xpath::ViewDef spec_view;
    spec_view.id = spec.inherit_id;
    spec_view.arch = spec.element;
    return xpath::ArchTree::parse(spec_view);
}

}  // namespace

// The views of one closure by id, the inheritance context over them and
// the combined architectures asked for so far, by inherited and inheriting
// view.
struct CombinedViews::Closure {
    ViewsById views;
    xpath::InheritanceIndex context;
    // An empty value is kept as well: it records that this pair could not be combined.
    std::map<std::pair<std::string, std::string>, std::optional<xpath::ArchTree>> trees;
};

CombinedViews::CombinedViews() = default;
// Defined where Closure is complete, which destroying the unique_ptr to it requires.
CombinedViews::~CombinedViews() = default;

// The closure's views are prepared once per index and an architecture once per pair of inherited
// and inheriting view. The target is located anew on each call, because several specs can share
// one pair.
std::optional<std::vector<std::string>> CombinedViews::target_parents(const AddonsIndex& index,
                                                                      const CursorSymbol::ViewField::Spec& spec) {
    auto& closure = closures_[&index];
    if (!closure) {
        closure = std::make_unique<Closure>();
        closure->views = module_load_order(index);
        closure->context = inheritance_context(closure->views);
    }
    auto [it, fresh] = closure->trees.try_emplace({spec.inherit_id, spec.view_id});
    if (fresh) {
        // The inheriting view as the index knows it: what comes before it, as
        // `check` applies its specs; else (a view not saved yet, or saved
        // with another parent) the inherited view with all its extensions.
        auto own = spec.view_id.empty() ? closure->views.end() : closure->views.find(spec.view_id);
        if (own != closure->views.end() && own->second.view->inherit_id == spec.inherit_id)
            it->second = arch_before(closure->context, closure->views, *own->second.view);
        // Also tried when arch_before gave nothing. If this fails too, the empty entry stays and
        // later calls return early.
        if (!it->second) it->second = xpath::full_arch(closure->context, spec.inherit_id, 0);
    }
    if (!it->second) return std::nullopt;
    auto spec_tree = spec_tree_of(spec);
    if (!spec_tree) return std::nullopt;
    auto found = xpath::locate_target(*it->second, *spec_tree, spec_tree->root_element());
    if (!found.is_found()) return std::nullopt;
    return fields_above(*it->second, found.node, spec.into_target);
}

// Goes from cheap to costly: the inherited view's own architecture, then the combined one. The
// parents the field came with are the answer when there is no spec, the index lacks the inherited
// view, or neither search finds the target.
std::vector<std::string> view_field_parents(const AddonsIndex& index, const CursorSymbol::ViewField& field,
                                            CombinedViews* views) {
    if (!field.spec) return field.parents;
    const auto& spec = *field.spec;
    const ViewDef* parent = nullptr;
    for (const auto& module : index.modules) {
        for (const auto& view : module->views)
            if (view.id == spec.inherit_id) {
                parent = &view;
                break;
            }
        if (parent) break;
    }
    if (!parent) return field.parents;
    std::optional<std::vector<std::string>> target;
    // A view that extends nothing holds its own architecture: most targets
    // are found there without combining anything.
    if (!parent->inherit_id) {
        auto target_tree = xpath::ArchTree::parse(inheritance_view(*parent, 0));
        auto spec_tree = spec_tree_of(spec);
        if (target_tree && spec_tree)
            if (auto found = xpath::locate_target(*target_tree, *spec_tree, spec_tree->root_element()); found.is_found())
                target = fields_above(*target_tree, found.node, spec.into_target);
    }
    // An extension, or a target that an extension adds: the view as combined.
    if (!target) {
        CombinedViews own;
        target = (views ? *views : own).target_parents(index, spec);
    }
    if (!target) return field.parents;
    auto out = std::move(*target);
    // Only the innermost `inner` parents lie inside the spec, and they go below the located ones:
    // parents `a`, `b`, `c` with `inner` 1 and a target below `x` give `x`, `c`. The minimum keeps
    // the iterator within the vector.
    const auto inner = std::min<std::uint64_t>(spec.inner, field.parents.size());
    out.insert(out.end(), field.parents.end() - static_cast<std::ptrdiff_t>(inner), field.parents.end());
    return out;
}

// Each field replaces the current model by its comodel: with `partner_id` pointing to
// `res.partner`, the next name is looked up there. An unknown model, an unknown field or one
// without a comodel ends the walk with none. An empty list returns `model` unchanged, without
// checking that the index knows it.
std::optional<std::string> follow_fields(const AddonsIndex& index, std::string_view model,
                                         const std::vector<std::string>& fields) {
    std::string current(model);
    for (const auto& name : fields) {
        auto map = index.fields(current);
        if (!map || map->empty()) return std::nullopt;
        auto it = map->find(name);
        if (it == map->end() || !it->second.comodel) return std::nullopt;
        current = *it->second.comodel;
    }
    return current;
}

std::optional<DefinitionLocation> resolve_symbol(const AddonsIndex* index, const std::vector<sfs::path>& roots,
                                                 const CursorSymbol& symbol, CombinedViews* views) {
    if (const auto* xml_id = symbol.as<CursorSymbol::XmlId>()) {
        if (index)
            for (const auto& module : index->modules)
                if (auto it = module->xml_id_locations.find(xml_id->id); it != module->xml_id_locations.end())
                    return location(it->second.file, it->second.line);
        // The part before the first point names the module folder, `sale` for `sale.view_order`;
        // an id without a point tells no folder to look in.
        auto point = xml_id->id.find('.');
        if (point == std::string::npos) return std::nullopt;
        auto name = xml_id->id.substr(0, point);
        if (!is_module_name(name)) return std::nullopt;
        for (const auto& root : roots) {
            auto dir = root / name;
            if (!holds_module(dir)) continue;
            // The first root holding the module settles the answer: an id absent from it is not
            // sought in later roots.
            auto module = module_index(dir);
            if (!module) return std::nullopt;
            auto it = module->xml_id_locations.find(xml_id->id);
            if (it == module->xml_id_locations.end()) return std::nullopt;
            return location(it->second.file, it->second.line);
        }
        return std::nullopt;
    }
    if (const auto* model = symbol.as<CursorSymbol::Model>()) {
        if (index)
            for (const auto& module : index->modules)
                if (auto found = model_in(*module, model->name)) return found;
        // A model name does not tell its module's folder, so the folders directly under the roots
        // are tried one by one. An error ends the scan of that root only.
        for (const auto& root : roots) {
            std::error_code ec;
            sfs::directory_iterator it(root, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                if (!holds_module(it->path())) continue;
                auto module = module_index(it->path());
                if (!module) continue;
                if (auto found = model_in(*module, model->name)) return found;
            }
        }
        return std::nullopt;
    }
    if (!index) return std::nullopt;
    if (const auto* field = symbol.as<CursorSymbol::Field>()) {
        auto segments = split_points(field->path);
        if (field->segment >= segments.size()) return std::nullopt;
        // For `partner_id.country_id.code` and segment 1, `partner_id` is followed and
        // `country_id` is then looked up on the model reached.
        std::vector<std::string> before(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(field->segment));
        for (const auto& candidate : field->models) {
            auto reached = follow_fields(*index, candidate, before);
            if (!reached) continue;
            if (auto found = field_locations(*index, *reached, segments[field->segment]))
                return location(found->file, found->line);
        }
        return std::nullopt;
    }
    if (const auto* view = symbol.as<CursorSymbol::ViewField>()) {
        auto reached = follow_fields(*index, view->model, view_field_parents(*index, *view, views));
        if (!reached) return std::nullopt;
        auto found = field_locations(*index, *reached, view->name);
        if (!found) return std::nullopt;
        return location(found->file, found->line);
    }
    // The one alternative left. std::get throws on a mismatch, so a new kind of symbol needs its
    // own branch above.
    const auto& method = std::get<CursorSymbol::Method>(symbol.value);
    std::vector<std::string> segments;
    // An empty path splits into one empty piece; once that is dropped, no field is followed and
    // the method is sought on the candidate itself.
    for (auto& segment : split_points(method.path))
        if (!segment.empty()) segments.push_back(std::move(segment));
    for (const auto& candidate : method.models) {
        auto reached = follow_fields(*index, candidate, segments);
        if (!reached) continue;
        std::set<std::string, std::less<>> visited;
        if (auto found = method_locations(*index, *reached, method.name, visited))
            return location(found->file, found->line);
    }
    return std::nullopt;
}

std::optional<DefinitionLocation> goto_definition(const Module& module, const std::vector<sfs::path>& addons_paths,
                                                  const sfs::path& path, std::string_view text, std::uint64_t cursor) {
    auto extension = document_extension(path);
    if (!extension) return std::nullopt;
    auto symbol = document_symbol(*extension, text, cursor, module.name, editor_field_classes(module, addons_paths, path));
    if (!symbol) return std::nullopt;
    // May be null when loading fails; resolve_symbol can then still find XML ids and models
    // through the roots. The local pointer keeps the index alive during that call.
    auto index = AddonsIndex::load(module.dir, addons_paths);
    return resolve_symbol(index.get(), search_roots(module, addons_paths), *symbol);
}

}  // namespace vesk
