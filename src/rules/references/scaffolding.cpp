/*
 * Supplies the lookups that the cross-reference rules build on. An index is loaded only after a
 * cheap precondition on the folders holds. From it come the load ranks, and from these one winning
 * definition per view id, which the view type lookup then follows up the inheritance chain. Two
 * other walks climb from a node through its ancestors to tell whether it sits in an embedded view
 * and which model its field names belong to. Unknown ids, models and fields give an empty result,
 * so that callers can stay silent instead of reporting on partial knowledge.
 */
#include "rules/references/scaffolding.hpp"

#include <algorithm>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "rules/xml/pattern.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace sfs = std::filesystem;

sfs::path absolute_folder(const sfs::path& dir) { return absolute_form(dir); }

bool closure_precondition(const sfs::path& module_dir, const std::vector<sfs::path>& addons_paths) {
    if (!addons_paths.empty()) return true;
    sfs::path parent = absolute_folder(module_dir).parent_path();
    // A root folder is its own parent, so nothing can lie beside it.
    if (parent.empty() || parent == module_dir) return false;
    std::error_code ec;
    // With the error code overload, an unreadable path counts as "no base module" and does not
    // throw.
    return sfs::is_regular_file(parent / "base" / "__manifest__.py", ec);
}

AddonsIndexPtr dependency_index_if_available(const sfs::path& module_dir,
                                                           const std::vector<sfs::path>& addons_paths) {
    if (!closure_precondition(module_dir, addons_paths)) return nullptr;
    return AddonsIndex::shared(absolute_folder(module_dir), addons_paths);
}

namespace {

// Depth-first walk that appends a module after its dependencies. If `sale` depends on `web`,
// starting at `sale` gives base, web, sale, hence ranks 0, 1, 2.
void visit_load_order(const AddonsIndex& index, const std::string& name, std::vector<std::string>& order,
                      std::unordered_set<std::string>& visited) {
    if (std::find(order.begin(), order.end(), name) != order.end()) return;
    // Marking the name before the recursion ends a dependency cycle; a name that the index lacks
    // is marked too but never enters `order`.
    if (!visited.insert(name).second) return;
    const ModuleIndex* module = index.module_named(name);
    if (!module) return;
    std::vector<std::string> deps = module->depends;
    // `base` counts as a dependency of every other module even when it is not listed, so it comes
    // before them.
    if (name != "base") deps.push_back("base");
    for (const std::string& dep : deps) visit_load_order(index, dep, order, visited);
    order.push_back(name);
}

}  // namespace

std::unordered_map<std::string, std::uint64_t> module_load_ranks(const AddonsIndex& index) {
    std::vector<std::string> order;
    std::unordered_set<std::string> visited;
    for (const ModuleIndexPtr& module : index.modules)
        if (module) visit_load_order(index, module->name, order, visited);
    std::unordered_map<std::string, std::uint64_t> ranks;
    for (std::size_t i = 0; i < order.size(); ++i) ranks.emplace(order[i], i);
    return ranks;
}

ViewsById module_load_order(const AddonsIndex& index) {
    auto ranks = module_load_ranks(index);
    ViewsById views;
    for (const ModuleIndexPtr& module : index.modules) {
        if (!module) continue;
        auto it = ranks.find(module->name);
        // A module that the walk never reached has no rank of its own; it
        // sorts before every ranked module.
        std::uint64_t rank = it == ranks.end() ? 0 : it->second;
        for (const ViewDef& view : module->views) {
            auto found = views.find(view.id);
            if (found == views.end()) {
                views.emplace(view.id, RankedView{&view, rank});
                continue;
            }
            const RankedView& old = found->second;
            // Compared from left to right: a definition of rank 3 beats one of rank 1 whatever
            // their order and offset, which only decide within equal ranks. On a full tie the
            // later visited one wins.
            auto old_key = std::make_tuple(old.rank, old.view->order, old.view->offset);
            auto new_key = std::make_tuple(rank, view.order, view.offset);
            if (old_key > new_key) continue;
            found->second = RankedView{&view, rank};
        }
    }
    return views;
}

std::optional<std::string> resolve_view_type(const ViewsById& views, std::string_view id) {
    std::string current(id);
    const ViewDef* top = nullptr;
    // The limit ends a chain that inherits in a circle. `top` then stays null and the result is
    // none, as it is for a chain of more than 16 views.
    for (int lookups = 0; lookups < 16; ++lookups) {
        auto it = views.find(current);
        if (it == views.end()) return std::nullopt;
        const ViewDef* view = it->second.view;
        if (!view->inherit_id) {
            top = view;
            break;
        }
        current = *view->inherit_id;
    }
    if (!top || !top->arch) return std::nullopt;
    xml::ParseOptions options;
    options.allow_dtd = false;
    auto parsed = xml::parse(*top->arch, options);
    if (!parsed) return std::nullopt;
    const xml::Node* root = parsed.document().root_element();
    if (!root) return std::nullopt;
    // An `__arch__` root is only a wrapper; the view type is the name of its first child element.
    if (root->is_element("__arch__")) {
        root = root->first_child_element();
        if (!root) return std::nullopt;
    }
    return std::string(root->local_name());
}

namespace {

bool plain_element(const xml::Node& node, std::string_view name) { return node.is_element(name); }

// A leading form step is the view's own root and must not count as a sub-view: "//form/sheet"
// leaves "/sheet" and gives false, while "//field[@name='a']/list" gives true. The words are
// searched as plain substrings.
bool expr_enters_subview(std::string_view expr) {
    if (expr.starts_with("//form"))
        expr.remove_prefix(6);
    else if (expr.starts_with("/form"))
        expr.remove_prefix(5);
    for (std::string_view word : {"field", "list", "tree", "kanban", "form"})
        if (expr.find(word) != std::string_view::npos) return true;
    return false;
}

}  // namespace

bool in_embedded_view(const xml::Node& boundary, const xml::Node& node) {
    for (const xml::Node* current = node.parent(); current && current != &boundary; current = current->parent()) {
        // Elements in a namespace are passed over, but the climb goes on to their parents.
        if (!current->is_element() || !current->namespace_uri().empty()) continue;
        if (plain_element(*current, "field") || plain_element(*current, "groupby")) return true;
        const xml::Attribute* expr = current->attribute("expr");
        if (expr && plain_element(*current, "xpath") && expr_enters_subview(expr->value)) return true;
    }
    return false;
}

std::optional<std::string> field_node_model(const AddonsIndex& index, const xml::Node& boundary, const xml::Node& node,
                                            std::string_view model) {
    std::vector<std::string_view> names;
    for (const xml::Node* current = node.parent(); current && current != &boundary; current = current->parent()) {
        if (!(current->is_element("field") || current->is_element("groupby"))) continue;
        if (auto name = current->attribute_value("name")) names.push_back(*name);
    }
    // The climb collects names from the inside out, while comodels must be followed from the
    // outside in. For a node inside field `b` inside field `a`, `a` is looked up on `model` and
    // `b` on the comodel of `a`.
    std::reverse(names.begin(), names.end());
    std::string current(model);
    for (std::string_view name : names) {
        FieldMapPtr fields = index.fields(current);
        if (!fields || fields->empty()) return std::nullopt;
        auto it = fields->find(std::string(name));
        // One missing or non-relational step leaves the model unknown, so the whole result is
        // none.
        if (it == fields->end() || !it->second.comodel) return std::nullopt;
        current = *it->second.comodel;
    }
    return current;
}

// The parent is kept even when `addons_paths` lists it as well, so a folder can occur twice.
std::vector<sfs::path> search_folders(const sfs::path& module_dir, const std::vector<sfs::path>& addons_paths) {
    std::vector<sfs::path> folders;
    const sfs::path dir = absolute_folder(module_dir);
    sfs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) folders.push_back(parent);
    folders.insert(folders.end(), addons_paths.begin(), addons_paths.end());
    return folders;
}

std::string join_module_names(const std::vector<std::string>& names) {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // `unique` drops only neighbouring repeats, so it needs the sorted copy; sorting also keeps
    // the message stable.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string out;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i) out += "`, `";
        out += sorted[i];
    }
    return out;
}

std::string undeclared_module_hint(const std::vector<sfs::path>& folders, std::string_view model,
                                   std::string_view field) {
    std::vector<std::string> modules = find_defining_modules(folders, model, field);
    if (modules.empty()) return {};
    return "; it is defined in `" + join_module_names(modules) + "`, which `depends` does not reach";
}

std::optional<std::string> field_comodel(const AddonsIndex& index, std::string_view model, std::string_view field) {
    FieldMapPtr fields = index.fields(model);
    if (!fields) return std::nullopt;
    auto it = fields->find(std::string(field));
    if (it == fields->end()) return std::nullopt;
    return it->second.comodel;
}

bool is_identifier_text(std::string_view text) {
    // The `*` lets an empty text pass; "line_2" passes and "a.b" does not.
    static const xmlrules::Pattern pattern(R"(^[\p{L}\p{N}_]*$)");
    return pattern.matches(text);
}

}  // namespace vesk
