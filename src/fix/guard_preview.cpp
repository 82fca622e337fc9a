#include "fix/guard_preview.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fix/fix_loop.hpp"
#include "linter/discovery.hpp"
#include "platform/pool_sync.hpp"
#include "rules/inheritance/inheritance_guard.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {
namespace guard_preview {
namespace {

namespace sfs = std::filesystem;

bool is_xml_path(std::string_view path) {
    const std::string name = sfs::path(path).filename().string();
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
        if (!d.fix || !d.fix->safe || d.fix->edits.empty() || !is_xml_path(d.path)) continue;
        const std::string key = path_key(sfs::path(d.path));
        const bool own = std::all_of(d.fix->edits.begin(), d.fix->edits.end(),
                                     [&](const Edit& e) { return !e.path || path_key(*e.path) == key; });
        if (!own) continue;
        if (fixed.empty() || fixed.back().path.native() != sfs::path(d.path).native())
            fixed.push_back(FixedFile{sfs::path(d.path), {}, {}, {}, {}});
        fixed.back().fixes.push_back(n);
    }
    if (fixed.empty()) return;

    // The run's modules, as the fix loop takes them: the walked files'.
    const ModuleTable modules = map_files_to_modules(files, cache);
    std::vector<sfs::path> module_dirs;
    std::unordered_set<std::string> seen;
    for (const auto& [file, module] : modules.entries())
        if (module && seen.insert(path_key(module->dir)).second) module_dirs.push_back(module->dir);
    if (module_dirs.empty()) return;
    std::vector<char> readable(fixed.size(), 0);
    parallel_indices(fixed.size(), [&](std::size_t i) {
        FixedFile& file = fixed[i];
        const ModulePtr* module = modules.find(file.path);
        if (!module || !*module) return;
        auto text = cache.read(file.path);
        if (!text) return;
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

    InheritanceGuard::ParentText parent_text;
    if (settings.target_parent_text) parent_text = *settings.target_parent_text;
    InheritanceGuard guard(module_dirs, settings.addons_paths, std::move(parent_text));
    std::unordered_map<std::string, std::size_t> by_resolved;  // path key of the resolved form -> fixed
    for (std::size_t i = 0; i < fixed.size(); ++i) by_resolved.emplace(path_key(canonical_form(fixed[i].path)), i);
    auto text_now = [&](const sfs::path& file) -> std::optional<std::string> {
        auto it = by_resolved.find(path_key(canonical_form(file)));
        if (it == by_resolved.end()) return std::nullopt;
        return fixed[it->second].after;
    };
    // Each round judges every file whose fixes change it, with the texts
    // the withheld fixes of the rounds before leave.
    for (bool marked = true; marked;) {
        marked = false;
        std::vector<InheritanceGuard::ChangedFile> changes;
        std::vector<std::size_t> of;  // the fixed file of each change
        for (std::size_t i = 0; i < fixed.size(); ++i)
            if (fixed[i].after != fixed[i].before) {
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
    }
}

}  // namespace vesk
