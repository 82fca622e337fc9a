#include "fix/guard_preview.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fix/fix_loop.hpp"
#include "linter/discovery.hpp"
#include "index/module_index.hpp"
#include "platform/pool_sync.hpp"
#include "rules/references/scaffolding.hpp"
#include "rules/inheritance/inheritance_guard.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {
namespace guard_preview {
namespace {

namespace sfs = std::filesystem;

bool is_xml_path(const sfs::path& path) {
    const std::string name = path.filename().string();
    auto ext = file_extension(name);
    return ext && *ext == "xml";
}

// An XML file with safe fixes on itself alone, and its texts.
struct FixedFile {
    sfs::path path;
    sfs::path module;
    std::vector<std::size_t> fixes;  // diagnostics, in their order
    std::string before;
    std::string after;
};

bool overlaps(const Edit& a, const Edit& b) {
    return a.start < b.end && b.start < a.end;
}

// The file's text with its fixes that are not withheld, each that overlaps
// an edit taken before it left out.
std::string fixed_text(const FixedFile& file, const std::vector<Diagnostic>& diagnostics) {
    std::vector<const Edit*> edits;
    for (std::size_t n : file.fixes) {
        const Fix& fix = *diagnostics[n].fix;
        if (fix.withheld) continue;
        const bool fits = std::all_of(fix.edits.begin(), fix.edits.end(), [&](const Edit& e) {
            return std::none_of(edits.begin(), edits.end(), [&](const Edit* o) { return overlaps(e, *o); });
        });
        if (fits)
            for (const Edit& e : fix.edits) edits.push_back(&e);
    }
    return apply_edits(file.before, edits);
}

}  // namespace
}  // namespace guard_preview

void mark_withheld_fixes(std::vector<Diagnostic>& diagnostics, const std::vector<std::filesystem::path>& files,
                         const Settings& settings, const SourceCache& cache) {
    using namespace guard_preview;
    // The diagnostics are in path order: one file's fixes stand together.
    std::vector<FixedFile> fixed;
    for (std::size_t n = 0; n < diagnostics.size(); ++n) {
        const Diagnostic& d = diagnostics[n];
        if (!d.fix || !d.fix->safe || d.fix->edits.empty() || !is_xml_path(sfs::path(d.path))) continue;
        const std::string key = path_key(sfs::path(d.path));
        const bool own = std::all_of(d.fix->edits.begin(), d.fix->edits.end(),
                                     [&](const Edit& e) { return !e.path || path_key(*e.path) == key; });
        if (!own) continue;
        if (fixed.empty() || fixed.back().path.native() != sfs::path(d.path).native())
            fixed.push_back(FixedFile{sfs::path(d.path), {}, {}, {}, {}});
        fixed.back().fixes.push_back(n);
    }
    if (fixed.empty()) return;

    // The run's modules, as the fix loop takes them: the walked files'
    // (those of XML files: views live there).
    std::vector<sfs::path> xml_files;
    for (const sfs::path& file : files)
        if (is_xml_path(file)) xml_files.push_back(file);
    const ModuleTable modules = map_files_to_modules(xml_files, cache);
    std::vector<sfs::path> module_dirs;
    std::unordered_set<std::string> seen;
    for (const auto& [file, module] : modules.entries())
        if (module && seen.insert(path_key(module->dir)).second) module_dirs.push_back(module->dir);
    if (module_dirs.empty()) return;
    InheritanceGuard::ParentText parent_text;
    if (settings.target_parent_text) parent_text = *settings.target_parent_text;
    InheritanceGuard guard(module_dirs, settings.addons_paths, std::move(parent_text));
    if (!guard.any_extension()) return;
    // Judged: the files whose fixes change a word that a spec names (a
    // spec finds its target by such words, never by the rest).
    std::vector<char> readable(fixed.size(), 0);
    parallel_indices(fixed.size(), [&](std::size_t i) {
        FixedFile& file = fixed[i];
        const ModulePtr* module = modules.find(file.path);
        if (!module || !*module) return;
        auto text = cache.read(file.path);
        if (!text) return;
        const bool touches = std::any_of(file.fixes.begin(), file.fixes.end(), [&](std::size_t n) {
            return guard.may_touch_specs(*text, diagnostics[n].fix->edits);
        });
        if (!touches) return;
        file.module = (*module)->dir;
        file.before = std::move(*text);
        file.after = fixed_text(file, diagnostics);
        readable[i] = 1;
    });
    {
        std::vector<FixedFile> kept;
        for (std::size_t i = 0; i < fixed.size(); ++i)
            if (readable[i]) kept.push_back(std::move(fixed[i]));
        fixed = std::move(kept);
    }
    if (fixed.empty()) return;
    std::unordered_map<std::string, std::size_t> by_resolved;  // path key of the resolved form -> fixed
    for (std::size_t i = 0; i < fixed.size(); ++i) by_resolved.emplace(path_key(canonical_form(fixed[i].path)), i);
    auto text_now = [&](const sfs::path& file) -> std::optional<std::string> {
        auto it = by_resolved.find(path_key(canonical_form(file)));
        if (it == by_resolved.end()) return std::nullopt;
        return fixed[it->second].after;
    };
    // The run's modules that depend on each module, by name: a withheld fix
    // can only break the specs of the modules above its own.
    std::unordered_map<std::string, std::vector<std::string>> dependents;
    std::unordered_map<std::string, std::string> name_of;  // module folder key -> name
    for (const sfs::path& dir : module_dirs)
        if (ModuleIndexPtr index = module_index(absolute_folder(dir))) {
            name_of.emplace(path_key(dir), index->name);
            for (const std::string& dep : index->depends) dependents[dep].push_back(index->name);
        }
    // Each round judges the files whose fixes change them, with the texts
    // the withheld fixes of the rounds before leave: the first every one,
    // the next those of the modules at or above a module whose fixes the
    // round before withheld.
    std::optional<std::unordered_set<std::string>> affected;  // module names; none: all
    for (bool marked = true; marked;) {
        marked = false;
        std::vector<InheritanceGuard::ChangedFile> changes;
        std::vector<std::size_t> of;  // the fixed file of each change
        for (std::size_t i = 0; i < fixed.size(); ++i)
            if (fixed[i].after != fixed[i].before) {
                if (affected) {
                    auto name = name_of.find(path_key(fixed[i].module));
                    if (name != name_of.end() && !affected->count(name->second)) continue;
                }
                changes.push_back({fixed[i].path, fixed[i].module, fixed[i].before, fixed[i].after});
                of.push_back(i);
            }
        if (changes.empty()) break;
        std::vector<std::size_t> touched;
        for (const auto& b : guard.breaks(changes, text_now)) {
            auto at = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.path == b.file; });
            if (at == changes.end()) continue;
            const std::size_t i = of[static_cast<std::size_t>(at - changes.begin())];
            for (std::size_t n : fixed[i].fixes) {
                Fix& fix = *diagnostics[n].fix;
                if (fix.withheld) continue;
                const bool inside = std::any_of(fix.edits.begin(), fix.edits.end(), [&](const Edit& e) {
                    return e.start < b.end && std::max(e.end, e.start + 1) > b.start;
                });
                if (!inside) continue;
                fix.withheld = b.reason();
                marked = true;
                touched.push_back(i);
            }
        }
        for (std::size_t i : touched) fixed[i].after = fixed_text(fixed[i], diagnostics);
        affected.emplace();
        std::vector<std::string> rising;
        for (std::size_t i : touched)
            if (auto name = name_of.find(path_key(fixed[i].module)); name != name_of.end()) rising.push_back(name->second);
        while (!rising.empty()) {
            std::string name = std::move(rising.back());
            rising.pop_back();
            if (!affected->insert(name).second) continue;
            if (auto up = dependents.find(name); up != dependents.end())
                rising.insert(rising.end(), up->second.begin(), up->second.end());
        }
    }
}

}  // namespace vesk
