#include "rules/inheritance/inheritance_guard.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "diagnostics/diagnostic.hpp"
#include "index/addons_index.hpp"
#include "platform/pool_sync.hpp"
#include "rules/inheritance/inheritance.hpp"
#include "rules/references/scaffolding.hpp"
#include "sources/paths.hpp"
#include "xmlparse/xml.hpp"
#include "xpath/combine.hpp"
#include "xpath/inherit.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

bool word_byte(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '-';
}

// Runs of letters, digits, '_', '-' and non-ASCII bytes: what an XPath
// step, predicate or literal names, and the words of a value or a text.
template <class Out>
void each_word(std::string_view text, const Out& out) {
    for (std::size_t i = 0; i < text.size();) {
        if (!word_byte(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && word_byte(static_cast<unsigned char>(text[end]))) ++end;
        out(text.substr(i, end - i));
        i = end;
    }
}

// How often each word stands in an architecture as an element name, an
// attribute name, in an attribute value or in a text.
std::map<std::string, int, std::less<>> arch_words(const std::optional<std::string>& arch) {
    std::map<std::string, int, std::less<>> counts;
    if (!arch) return counts;
    xml::ParseOptions options;
    options.allow_dtd = false;
    auto parsed = xml::parse(*arch, options);
    if (!parsed) return counts;
    auto add = [&](std::string_view word) { ++counts[std::string(word)]; };
    for (const xml::Node& node : parsed.document().nodes()) {
        if (node.is_element()) {
            each_word(node.local_name(), add);
            for (const xml::Attribute& attribute : node.attributes()) {
                each_word(attribute.local_name, add);
                each_word(attribute.value, add);
            }
        } else if (node.is_text()) {
            each_word(node.text(), add);
        }
    }
    return counts;
}

bool same_view(const ViewDef& a, const ViewDef& b) {
    return a.arch == b.arch && a.inherit_id == b.inherit_id && a.primary == b.primary && a.active == b.active &&
           a.priority == b.priority;
}

// Where a view's record ends in its file: after the architecture's content.
std::uint64_t record_end(const ViewDef& view) {
    if (!view.arch) return view.offset + 1;
    const std::size_t close = view.arch->rfind("</");
    const std::size_t inner = close == std::string::npos || close < view.arch_prefix_len ? 0 : close - view.arch_prefix_len;
    return view.arch_offset + inner;
}

std::string file_key(const sfs::path& path) { return path_key(canonical_form(path)); }

// A view changed by the run, with the words its change takes out.
struct ChangedView {
    std::size_t file = 0;  // in the changed files
    ViewDef before;
    std::set<std::string, std::less<>> removed;
};

// The view at the top of each view's chain of parents within a closure.
class Tops {
public:
    explicit Tops(const ViewsById& views) : views_(views) {}
    const std::string& of(const std::string& id) {
        if (auto it = tops_.find(id); it != tops_.end()) return it->second;
        std::string top = id;
        for (std::uint32_t step = 0; step < xpath::ROOT_VIEW_LIMIT; ++step) {
            auto it = views_.find(top);
            if (it == views_.end() || !it->second.view->inherit_id) break;
            top = *it->second.view->inherit_id;
        }
        return tops_.emplace(id, std::move(top)).first->second;
    }

private:
    const ViewsById& views_;
    std::unordered_map<std::string, std::string> tops_;
};

// How far an extension's specs apply to its parent as `group` builds it.
std::optional<SpecsOutcome> apply_extension(const ViewsById& group, const ViewDef& extension) {
    xpath::InheritanceIndex context = inheritance_context(group);
    return apply_specs(context, group, extension);
}

// The module's data file whose key is `key`: its paths are resolved
// already where the module's folder is, so they are compared as written
// first, each resolved only when none matches so.
const DataFile* data_file_of(const ModuleIndex& index, const std::string& key) {
    auto it = std::find_if(index.data_files.begin(), index.data_files.end(),
                           [&](const DataFile& df) { return path_key(df.path) == key; });
    if (it == index.data_files.end())
        it = std::find_if(index.data_files.begin(), index.data_files.end(),
                          [&](const DataFile& df) { return file_key(df.path) == key; });
    return it == index.data_files.end() ? nullptr : &*it;
}

std::set<std::string, std::less<>> spec_words(const ViewDef& view) {
    std::set<std::string, std::less<>> words;
    if (!view.arch) return words;
    for (const SpecPosition& spec : spec_positions(*view.arch))
        each_word(spec.text, [&](std::string_view w) { words.emplace(w); });
    return words;
}

// The part of `self`'s dependency closure that can be found: its
// dependencies looked up as the closure's load looks them up (beside the
// module, then in the addons folders), then among the run's modules
// (`run_modules`, by name); a name found nowhere, or whose module cannot be
// indexed, is left out with what only it reaches. A module of the run whose
// views `self` extends, reached through none of the modules found, is taken
// as a dependency of `self`: what leads there is missing. In the load's
// order, depth first from the module.
AddonsIndexPtr found_closure(const ModuleIndexPtr& self, const sfs::path& module_dir,
                             const std::vector<sfs::path>& addons_paths,
                             const std::unordered_map<std::string, ModuleIndexPtr>& run_modules) {
    const std::vector<sfs::path> search = dependency_search(absolute_folder(module_dir), addons_paths);
    std::map<std::string, ModuleIndexPtr, std::less<>> found{{self->name, self}};
    auto lookup = [&](const std::string& name) -> ModuleIndexPtr {
        auto [it, fresh] = found.try_emplace(name);
        if (!fresh || !is_module_name(name)) return it->second;
        if (auto folder = find_module_folder(search, name)) it->second = module_index(*folder);
        if (!it->second)
            if (auto run = run_modules.find(name); run != run_modules.end()) it->second = run->second;
        return it->second;
    };
    std::vector<ModuleIndexPtr> modules = closure_in_load_order(self, lookup);
    std::vector<std::string> unreached;
    for (const ViewDef& view : self->views) {
        if (!view.inherit_id) continue;
        const std::string owner = view.inherit_id->substr(0, view.inherit_id->find('.'));
        if (owner.size() == view.inherit_id->size() || !run_modules.count(owner)) continue;
        if (std::none_of(modules.begin(), modules.end(), [&](const ModuleIndexPtr& m) { return m->name == owner; }) &&
            std::find(unreached.begin(), unreached.end(), owner) == unreached.end())
            unreached.push_back(owner);
    }
    if (!unreached.empty()) {
        auto extended = std::make_shared<ModuleIndex>(*self);
        extended->depends.insert(extended->depends.end(), unreached.begin(), unreached.end());
        found.insert_or_assign(self->name, extended);
        modules = closure_in_load_order(extended, lookup);
    }
    return std::make_shared<const AddonsIndex>(std::move(modules));
}

}  // namespace

InheritanceGuard::InheritanceGuard(std::vector<sfs::path> module_dirs, std::vector<sfs::path> addons_paths,
                                   ParentText parent_text)
    : module_dirs_(std::move(module_dirs)), addons_paths_(std::move(addons_paths)), parent_text_(std::move(parent_text)) {
    if (parent_text_)
        for (const sfs::path& dir : module_dirs_) run_module_keys_.insert(file_key(absolute_folder(dir)));
}

bool InheritanceGuard::any_extension() {
    if (!indexed_) index_extensions();
    return !extensions_.empty();
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> out;
    each_word(text, [&](std::string_view word) { out.push_back(word); });
    return out;
}

bool takes_out_word(std::string_view text, const std::vector<const Edit*>& edits,
                    const std::function<bool(std::string_view)>& named) {
    std::set<std::string, std::less<>> taken, given;
    for (const Edit* e : edits) {
        std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(e->start, text.size()));
        std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(e->start, e->end), text.size()));
        while (from > 0 && word_byte(static_cast<unsigned char>(text[from - 1]))) --from;
        while (to < text.size() && word_byte(static_cast<unsigned char>(text[to]))) ++to;
        each_word(text.substr(from, to - from), [&](std::string_view word) {
            if (named(word)) taken.emplace(word);
        });
        each_word(e->new_text, [&](std::string_view word) { given.emplace(word); });
    }
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& word) { return !given.count(word); });
}

bool InheritanceGuard::may_touch_specs(std::string_view text, const std::vector<Edit>& edits) const {
    std::vector<const Edit*> all;
    all.reserve(edits.size());
    for (const Edit& e : edits) all.push_back(&e);
    return takes_out_word(text, all, [&](std::string_view word) { return by_word_.count(std::string(word)) != 0; });
}

std::string InheritanceGuard::Break::reason() const {
    return "it would leave `" + spec + "` of `" + extension + "` finding nothing in `" + parent + "`";
}

const std::vector<ViewDef>* InheritanceGuard::parent_views(const AddonsIndex& closure, const ViewDef& view) {
    std::string key = file_key(view.file);
    auto it = parent_views_.find(key);
    if (it != parent_views_.end()) return it->second ? &*it->second : nullptr;
    it = parent_views_.emplace(std::move(key), std::nullopt).first;
    for (const ModuleIndexPtr& module : closure.modules) {
        if (!module || !path_below(view.file, module->dir)) continue;
        if (run_module_keys_.count(file_key(module->dir))) break;
        if (const DataFile* data_file = data_file_of(*module, it->first))
            if (auto text = parent_text_(module->dir, view.file))
                it->second = data_file_views(*module, *data_file, *text);
        break;
    }
    return it->second ? &*it->second : nullptr;
}

void InheritanceGuard::index_extensions() {
    indexed_ = true;
    for (const sfs::path& dir : module_dirs_) {
        ModuleIndexPtr index = module_index(absolute_folder(dir));
        if (!index) continue;
        for (const ViewDef& view : index->views) {
            if (!view.inherit_id || !view.arch) continue;
            const auto at = static_cast<std::uint32_t>(extensions_.size());
            extensions_.push_back(Extension{dir, index, &view});
            for (const std::string& word : spec_words(view)) by_word_[word].push_back(at);
        }
    }
}

AddonsIndexPtr InheritanceGuard::closure_of_extension(const Extension& extension) {
    // The whole closure where it is found; else, the framework or another
    // parent missing, what of it is found: the specs that found their
    // target in the views the run has must keep finding it.
    if (AddonsIndexPtr whole = dependency_index_if_available(extension.module_dir, addons_paths_)) return whole;
    const std::string key = path_key(extension.module_dir);
    if (auto it = found_closures_.find(key); it != found_closures_.end()) return it->second;
    if (run_modules_.empty())
        for (const sfs::path& dir : module_dirs_)
            if (ModuleIndexPtr index = module_index(absolute_folder(dir))) run_modules_.try_emplace(index->name, index);
    AddonsIndexPtr found = found_closure(extension.index, extension.module_dir, addons_paths_, run_modules_);
    found_closures_.emplace(key, found);
    return found;
}

std::vector<InheritanceGuard::Break> InheritanceGuard::breaks(const std::vector<ChangedFile>& changed,
                                                              const TextNow& text_now) {
    std::vector<Break> out;
    // The views each file's change alters, and the words it takes out:
    // each file's in parallel.
    std::vector<std::vector<ChangedView>> per_file(changed.size());
    parallel_indices(changed.size(), [&](std::size_t f) {
        const ChangedFile& file = changed[f];
        ModuleIndexPtr index = module_index(absolute_folder(file.module_dir));
        if (!index) return;
        const DataFile* data_file = data_file_of(*index, file_key(file.path));
        if (!data_file) return;
        std::vector<ViewDef> before = data_file_views(*index, *data_file, file.before);
        if (before.empty()) return;
        std::vector<ViewDef> after = data_file_views(*index, *data_file, file.after);
        for (ViewDef& view : before) {
            auto now = std::find_if(after.begin(), after.end(), [&](const ViewDef& v) { return v.id == view.id; });
            if (now != after.end() && same_view(view, *now)) continue;
            auto was = arch_words(view.arch);
            if (now != after.end() && now->arch != view.arch)
                for (const auto& [word, count] : arch_words(now->arch))
                    if (auto it = was.find(word); it != was.end()) it->second -= count;
            ChangedView changed_view{f, std::move(view), {}};
            for (const auto& [word, count] : was)
                if (count > 0) changed_view.removed.insert(word);
            if (!changed_view.removed.empty()) per_file[f].push_back(std::move(changed_view));
        }
    });
    std::vector<ChangedView> views;
    for (auto& list : per_file)
        for (auto& view : list) views.push_back(std::move(view));
    if (views.empty()) return out;
    if (!indexed_) index_extensions();

    std::set<std::uint32_t> candidates;
    for (const ChangedView& view : views)
        for (const std::string& word : view.removed)
            if (auto it = by_word_.find(word); it != by_word_.end()) candidates.insert(it->second.begin(), it->second.end());
    if (candidates.empty()) return out;

    // The new views of a changed file, parsed once; none for a file the run
    // did not change. Keyed by the file as the indexes spell it.
    xpath::TextMap<std::optional<std::vector<ViewDef>>> new_views;
    auto views_now = [&](const AddonsIndex& closure, const sfs::path& file) -> const std::vector<ViewDef>* {
        std::string spelled = path_text(file);
        auto it = new_views.find(spelled);
        const bool fresh = it == new_views.end();
        if (fresh) it = new_views.emplace(std::move(spelled), std::nullopt).first;
        if (fresh)
            if (auto text = text_now(file)) {
                const std::string key = file_key(file);
                for (const ModuleIndexPtr& module : closure.modules) {
                    if (!module || !path_below(file, module->dir)) continue;
                    if (const DataFile* data_file = data_file_of(*module, key))
                        it->second = data_file_views(*module, *data_file, *text);
                    break;
                }
            }
        return it->second ? &*it->second : nullptr;
    };

    // Candidates come module by module: each module's closure is built once.
    const sfs::path* closure_of = nullptr;
    AddonsIndexPtr closure;
    ViewsById all;
    std::optional<Tops> chain_tops;
    for (std::uint32_t at : candidates) {
        const Extension& extension = extensions_[at];
        if (!closure_of || *closure_of != extension.module_dir) {
            closure_of = &extension.module_dir;
            chain_tops.reset();
            closure = closure_of_extension(extension);
            all = closure ? module_load_order(*closure) : ViewsById{};
            chain_tops.emplace(all);
        }
        if (!closure) continue;
        const std::string& id = extension.view->id;
        if (!all.contains(id)) continue;
        Tops& tops = *chain_tops;
        const std::string top = tops.of(id);
        std::vector<const ChangedView*> relevant;
        for (const ChangedView& view : views)
            if (all.contains(view.before.id) && tops.of(view.before.id) == top) relevant.push_back(&view);
        if (relevant.empty()) continue;

        // The chain's views as the disk has them, and as the run leaves them;
        // those of modules outside the run as parent_text_ has them in both.
        ViewsById before, after;
        for (const auto& [key, entry] : all) {
            const std::string& view_id = key;  // a binding no lambda may capture
            if (tops.of(view_id) != top) continue;
            RankedView was = entry;
            if (parent_text_)
                if (const std::vector<ViewDef>* defs = parent_views(*closure, *entry.view)) {
                    auto it = std::find_if(defs->begin(), defs->end(), [&](const ViewDef& v) { return v.id == view_id; });
                    if (it != defs->end()) was.view = &*it;
                }
            before.emplace(view_id, was);
            RankedView now = was;
            if (const std::vector<ViewDef>* defs = views_now(*closure, entry.view->file)) {
                auto it = std::find_if(defs->begin(), defs->end(), [&](const ViewDef& v) { return v.id == view_id; });
                if (it == defs->end()) continue;  // gone from the new text
                now.view = &*it;
            }
            after.emplace(view_id, now);
        }
        auto own_after = after.find(id);
        if (own_after == after.end()) continue;
        const ViewDef& extension_before = *before.at(id).view;
        const ViewDef& extension_after = *own_after->second.view;
        // An extension given another parent (a view id that an upgrade
        // renames for the framework of its target, say) is not judged, nor
        // one whose chain the new texts no longer build.
        if (extension_before.inherit_id != extension_after.inherit_id) continue;
        const std::optional<SpecsOutcome> was = apply_extension(before, extension_before);
        if (!was) continue;
        const std::optional<SpecsOutcome> now = apply_extension(after, extension_after);
        if (!now || now->spec >= was->spec || now->result != xpath::ApplyResult::NotFound) continue;

        const std::vector<SpecPosition> positions =
            extension_after.arch ? spec_positions(*extension_after.arch) : std::vector<SpecPosition>{};
        const std::size_t spec = now->spec;
        const std::string spec_text = spec < positions.size() ? positions[spec].text : std::string();
        // Blamed: the changes that take out a word the specs name, else
        // every change of the chain.
        // The extension's own change counts only where it changed its specs
        // or how they apply: its content applies after they locate.
        const auto words = spec_words(extension_after);
        const bool own_change = spec_words(extension_before) != words ||
                                extension_before.primary != extension_after.primary ||
                                extension_before.active != extension_after.active ||
                                extension_before.priority != extension_after.priority;
        std::vector<const ChangedView*> suspects, blamed;
        for (const ChangedView* view : relevant)
            if (view->before.id != id || own_change) suspects.push_back(view);
        for (const ChangedView* view : suspects)
            if (std::any_of(view->removed.begin(), view->removed.end(), [&](const std::string& w) { return words.count(w); }))
                blamed.push_back(view);
        if (blamed.empty()) blamed = suspects;
        for (const ChangedView* view : blamed)
            out.push_back(Break{changed[view->file].path, view->before.offset, record_end(view->before),
                                extension_after.id, spec_text, extension_after.inherit_id.value_or("")});
    }
    return out;
}

}  // namespace vesk
