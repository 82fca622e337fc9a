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

// The file's fixes that are not withheld and that its text takes: each
// that overlaps an edit taken before it is left out.
std::vector<std::size_t> taken_fixes(const FixedFile& file, const std::vector<Diagnostic>& diagnostics) {
    std::vector<std::size_t> taken;
    std::vector<const Edit*> edits;
    for (std::size_t n : file.fixes) {
        const Fix& fix = *diagnostics[n].fix;
        if (fix.withheld) continue;
        const bool fits = std::all_of(fix.edits.begin(), fix.edits.end(), [&](const Edit& e) {
            return std::none_of(edits.begin(), edits.end(), [&](const Edit* o) { return overlaps(e, *o); });
        });
        if (!fits) continue;
        taken.push_back(n);
        for (const Edit& e : fix.edits) edits.push_back(&e);
    }
    return taken;
}

std::string text_with(const FixedFile& file, const std::vector<Diagnostic>& diagnostics,
                      const std::vector<std::size_t>& fixes) {
    std::vector<const Edit*> edits;
    for (std::size_t n : fixes)
        for (const Edit& e : diagnostics[n].fix->edits) edits.push_back(&e);
    return apply_edits(file.before, edits);
}

// The file's text with its fixes that are not withheld, each that overlaps
// an edit taken before it left out.
std::string fixed_text(const FixedFile& file, const std::vector<Diagnostic>& diagnostics) {
    return text_with(file, diagnostics, taken_fixes(file, diagnostics));
}

// Whether a fix's edits lie in the view a break blames.
bool inside(const Fix& fix, const InheritanceGuard::Break& b) {
    return std::any_of(fix.edits.begin(), fix.edits.end(), [&](const Edit& e) {
        return e.start < b.end && std::max(e.end, e.start + 1) > b.start;
    });
}

}  // namespace
}  // namespace guard_preview

std::vector<SpecCulprit> spec_culprits(
    std::size_t count, const std::function<std::vector<InheritanceGuard::Break>(const std::vector<char>&)>& judge,
    const std::function<int(std::size_t, const InheritanceGuard::Break&)>& names, const std::vector<char>& suspected) {
    using Breaks = std::vector<InheritanceGuard::Break>;
    std::vector<SpecCulprit> out;
    std::vector<char> taken(count, 0);
    // What breaks with none of the candidates (another file's text as the
    // run leaves it) is none of their doing.
    auto spec_of = [](const InheritanceGuard::Break& b) { return b.extension + '\0' + b.spec + '\0' + b.parent; };
    std::unordered_set<std::string> anyway;
    for (const auto& b : judge(taken)) anyway.insert(spec_of(b));
    auto judged = [&]() {
        Breaks breaks = judge(taken);
        if (!anyway.empty())
            breaks.erase(std::remove_if(breaks.begin(), breaks.end(), [&](const auto& b) { return anyway.count(spec_of(b)) > 0; }),
                         breaks.end());
        return breaks;
    };
    std::vector<std::size_t> order;  // the suspected first
    for (std::size_t i = 0; i < count; ++i)
        if (suspected[i]) order.push_back(i);
    const std::size_t first_other = order.size();
    for (std::size_t i = 0; i < count; ++i)
        if (!suspected[i]) order.push_back(i);
    auto take = [&](std::size_t lo, std::size_t hi, char value) {
        for (std::size_t p = lo; p < hi; ++p) taken[order[p]] = value;
    };
    // order[lo, hi) on top of the candidates kept so far; `known`: their
    // breaks when that very set was judged already.
    auto find = [&](auto& self, std::size_t lo, std::size_t hi, std::optional<Breaks> known) -> void {
        if (lo >= hi) return;
        Breaks breaks;
        if (known) {
            breaks = std::move(*known);
        } else {
            take(lo, hi, 1);
            breaks = judged();
            if (breaks.empty()) return;  // they stand together
            take(lo, hi, 0);
        }
        if (hi - lo == 1) {
            const std::size_t c = order[lo];
            const InheritanceGuard::Break* why = &breaks.front();
            int best = 0;
            for (const auto& b : breaks)
                if (const int score = names(c, b); score > best) {
                    best = score;
                    why = &b;
                }
            out.push_back({c, why->reason()});
            return;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::size_t before = out.size();
        self(self, lo, mid, std::nullopt);
        // The first half standing whole, the second breaks as the group did.
        if (out.size() == before) self(self, mid, hi, std::move(breaks));
        else self(self, mid, hi, std::nullopt);
    };
    if (first_other > 0 && first_other < count) {
        take(first_other, count, 1);
        if (judged().empty()) {
            find(find, 0, first_other, std::nullopt);
            std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.candidate < b.candidate; });
            return out;
        }
        take(first_other, count, 0);
    }
    find(find, 0, count, std::nullopt);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.candidate < b.candidate; });
    return out;
}

bool takes_out_spec_word(std::string_view text, const std::vector<const Edit*>& edits, std::string_view spec) {
    const std::vector<std::string_view> words = words_of(spec);
    const std::unordered_set<std::string_view> named(words.begin(), words.end());
    return takes_out_word(text, edits, [&](std::string_view word) { return named.count(word) != 0; });
}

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
        // The blamed files, and in each the fixes its text takes inside a
        // blamed view: of those, only the ones whose edits break a spec are
        // withheld, the file's other fixes standing.
        const std::vector<InheritanceGuard::Break> found = guard.breaks(changes, text_now);
        std::vector<std::size_t> blamed;                                       // fixed files
        std::unordered_map<std::size_t, std::vector<const InheritanceGuard::Break*>> breaks_of;
        for (const auto& b : found) {
            auto at = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.path == b.file; });
            if (at == changes.end()) continue;
            const std::size_t i = of[static_cast<std::size_t>(at - changes.begin())];
            auto& list = breaks_of[i];
            if (list.empty()) blamed.push_back(i);
            list.push_back(&b);
        }
        if (blamed.empty()) break;
        struct Candidate {
            std::size_t file;  // in `fixed`
            std::size_t diagnostic;
        };
        std::vector<Candidate> candidates;
        std::vector<std::vector<std::size_t>> standing(blamed.size());  // the others each blamed file takes
        for (std::size_t k = 0; k < blamed.size(); ++k) {
            const std::size_t i = blamed[k];
            for (std::size_t n : taken_fixes(fixed[i], diagnostics)) {
                const Fix& fix = *diagnostics[n].fix;
                const auto& list = breaks_of[i];
                if (std::any_of(list.begin(), list.end(), [&](const auto* b) { return inside(fix, *b); }))
                    candidates.push_back({i, n});
                else
                    standing[k].push_back(n);
            }
        }
        std::unordered_map<std::string, std::string> trial;  // resolved path key -> text
        auto judge = [&](const std::vector<char>& taken) {
            std::vector<InheritanceGuard::ChangedFile> tried;
            trial.clear();
            for (std::size_t k = 0; k < blamed.size(); ++k) {
                const std::size_t i = blamed[k];
                std::vector<std::size_t> fixes = standing[k];
                for (std::size_t c = 0; c < candidates.size(); ++c)
                    if (taken[c] && candidates[c].file == i) fixes.push_back(candidates[c].diagnostic);
                std::string text = text_with(fixed[i], diagnostics, fixes);
                trial.insert_or_assign(path_key(canonical_form(fixed[i].path)), text);
                if (text != fixed[i].before) tried.push_back({fixed[i].path, fixed[i].module, fixed[i].before, std::move(text)});
            }
            if (tried.empty()) return std::vector<InheritanceGuard::Break>{};
            return guard.breaks(tried, [&](const sfs::path& file) -> std::optional<std::string> {
                if (auto it = trial.find(path_key(canonical_form(file))); it != trial.end()) return it->second;
                return text_now(file);
            });
        };
        auto names = [&](std::size_t c, const InheritanceGuard::Break& b) {
            return b.file == fixed[candidates[c].file].path && inside(*diagnostics[candidates[c].diagnostic].fix, b) ? 1 : 0;
        };
        std::vector<char> suspected(candidates.size(), 0);
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            const Fix& fix = *diagnostics[candidates[c].diagnostic].fix;
            std::vector<const Edit*> edits;
            for (const Edit& e : fix.edits) edits.push_back(&e);
            for (const auto* b : breaks_of[candidates[c].file])
                if (inside(fix, *b) && takes_out_spec_word(fixed[candidates[c].file].before, edits, b->spec))
                    suspected[c] = 1;
        }
        std::vector<SpecCulprit> culprits = spec_culprits(candidates.size(), judge, names, suspected);
        // Judged together they stand (the guard's first judgement saw
        // more): all are withheld, so that the rounds end.
        if (culprits.empty())
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                const auto& list = breaks_of[candidates[c].file];
                auto b = std::find_if(list.begin(), list.end(), [&](const auto* x) { return names(c, *x) > 0; });
                culprits.push_back({c, (b != list.end() ? *b : list.front())->reason()});
            }
        for (const SpecCulprit& culprit : culprits) {
            const Candidate& c = candidates[culprit.candidate];
            diagnostics[c.diagnostic].fix->withheld = culprit.reason;
            marked = true;
            touched.push_back(c.file);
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
