#include "linter/lint.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>
#include <unordered_map>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "platform/pool_sync.hpp"
#include "rules/module/module_rules.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Runs job(i) for every index in parallel, in the order given (the costliest
// first, so that no large job starts last and holds the run alone); a job
// that throws leaves its slot as it was and records an internal error.
template <typename Job>
void parallel_jobs(std::span<const std::size_t> order, std::vector<std::string>& failures, const Job& job) {
    // The shared state and the group live on the heap: the pool's own
    // bookkeeping of the join then never touches the caller's stack, which
    // the caller reuses once this returns.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::span<const std::size_t> order;
        std::vector<std::string>* failures;
        const Job* job;
    };
    auto shared = std::make_unique<Shared>();
    shared->order = order;
    shared->failures = &failures;
    shared->job = &job;
    auto group = std::make_unique<tbb::task_group>();
    const int workers = std::max(1, tbb::this_task_arena::max_concurrency());
    pool_release(shared.get());
    for (int w = 0; w < workers; ++w)
        group->run([state = shared.get()] {
            pool_acquire(state);
            for (std::size_t k; (k = state->next.fetch_add(1, std::memory_order_relaxed)) < state->order.size();) {
                const std::size_t i = state->order[k];
                try {
                    (*state->job)(i);
                } catch (...) {
                    (*state->failures)[i] = describe(std::current_exception());
                }
                pool_release(&(*state->failures)[i]);
            }
            pool_release(state);
        });
    group->wait();
    pool_acquire(shared.get());
    for (auto& slot : failures) pool_acquire(&slot);
}

// Rough cost of checking a file, in nanoseconds per byte of its kind (as
// measured on the framework's tree).
double cost_per_byte(const sfs::path& file) {
    const auto name = file.filename().string();
    auto ext = file_extension(name);
    if (!ext || *ext == "py") return 110;
    if (*ext == "js") return 60;
    if (*ext == "po" || *ext == "pot") return 5;
    return 0;  // XML files are checked by their module's job
}

std::string location_text(const std::string& path) {
    sfs::path p(path);
    std::error_code ec;
    auto cwd = sfs::current_path(ec);
    if (!ec)
        if (auto below = path_below(p, cwd)) p = std::move(*below);
    std::string text = path_text(p);
    if (text.starts_with("./")) text.erase(0, 2);
    return text;
}

std::vector<ModulePtr> distinct_modules(const ModuleTable& table) {
    std::vector<ModulePtr> out;
    std::unordered_set<const Module*> met;  // most files share their module with many others
    std::set<sfs::path, PathLess> seen;
    for (const auto& [file, module] : table.entries())
        if (module && met.insert(module.get()).second && seen.insert(module->dir).second) out.push_back(module);
    return out;
}

// What a run names, as absolute paths: a finding of the module passes on a
// file that the run does not list is reported when the file lies below one
// of them, so that naming part of a module reports that part alone,
// whichever folder the run starts in. What the XML pass reports on a file
// of a lintable kind that exists but is not in the run is left out: the
// walk left the file out (excluded, a link, in a tool or build folder),
// and it is not linted. The module rules look at files as files (their
// size, their kind): a tool or build folder does not hide those, but a
// file the walk left out for the user's `exclude` or as reached through a
// link stays unreported.
class NamedScope {
public:
    explicit NamedScope(const Settings& settings) : settings_(settings) {
        if (!settings.named_paths) return;
        cwd_ = working_folder();
        for (const auto& p : *settings.named_paths) roots_.push_back(absolute_form(p, cwd_));
        active_ = !cwd_.empty();
    }
    bool active() const { return active_; }
    // A finding of the XML pass.
    bool covers(const sfs::path& file) const {
        return !listed_kind(file) && names(file);
    }
    // A file below what the run names.
    bool names(const sfs::path& file) const {
        const sfs::path absolute = absolute_form(file, cwd_);
        return std::any_of(roots_.begin(), roots_.end(),
                           [&](const sfs::path& root) { return path_below(absolute, root).has_value(); });
    }
    // A finding of the module rules.
    bool covers_module_file(const sfs::path& file) const {
        const bool listed = listed_kind(file);
        const sfs::path absolute = absolute_form(file, cwd_);
        return std::any_of(roots_.begin(), roots_.end(), [&](const sfs::path& root) {
            auto below = path_below(absolute, root);
            return below && (!listed || !left_out(root, *below));
        });
    }

private:
    // A file of a kind the walk lists, there on disk.
    static bool listed_kind(const sfs::path& file) {
        const std::string name = file.filename().string();
        auto ext = file_extension(name);
        if (!ext || !is_lintable(*ext)) return false;
        std::error_code ec;
        return sfs::symlink_status(io_path(file), ec).type() != sfs::file_type::not_found && !ec;
    }
    // Whether the walk from `root` leaves out what lies at `below` for a
    // link or an `exclude` match on the way (the root itself is followed
    // and not matched, as the walk takes it).
    bool left_out(const sfs::path& root, const sfs::path& below) const {
        sfs::path at = root;
        for (const auto& part : below) {
            if (part.empty() || part == ".") continue;
            at /= part;
            std::error_code ec;
            if (sfs::is_symlink(sfs::symlink_status(at, ec)) || ec) return true;
            if (is_excluded(settings_, at)) return true;
        }
        return false;
    }

    const Settings& settings_;
    sfs::path cwd_;
    std::vector<sfs::path> roots_;
    bool active_ = false;
};

bool ignored_by_code(const Settings& settings, const Diagnostic& d) {
    const RuleDescriptor* rule = find_rule(d.code);
    return rule && is_ignored_for_path(settings, sfs::path(d.path), *rule);
}

}  // namespace

std::vector<Diagnostic> merge_inherited_classes(std::vector<InheritedClass> records) {
    std::stable_sort(records.begin(), records.end(), [](const InheritedClass& a, const InheritedClass& b) {
        if (int c = compare_paths(a.module_dir, b.module_dir); c != 0) return c < 0;
        if (a.model != b.model) return a.model < b.model;
        if (a.variant != b.variant) return a.variant < b.variant;
        if (a.path != b.path) return a.path < b.path;
        return a.line < b.line;
    });
    std::vector<Diagnostic> out;
    const RuleDescriptor& rule = rule_by_code("R8180");
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i + 1;
        while (j < records.size() && path_equal(records[j].module_dir, records[i].module_dir) &&
               records[j].model == records[i].model && records[j].variant == records[i].variant)
            ++j;
        if (j - i >= 2) {
            const auto& last = records[j - 1];
            std::string others;
            for (std::size_t k = i; k + 1 < j; ++k) {
                if (!others.empty()) others += ", ";
                others += fmt::format("{}:{}:{}", location_text(records[k].path), records[k].line, records[k].column);
            }
            out.push_back(Diagnostic{last.path, std::string(rule.code), std::string(rule.name),
                                     fmt::format("Consider merging classes inherited to \"{}\" from {}.", last.model,
                                                 others),
                                     std::nullopt, last.line, last.column + 1});
        }
        i = j;
    }
    return out;
}

namespace {

// Files of the run that the module passes spell otherwise than the run: a
// run started below its module reaches the module through "..", and the
// passes join the module folder with the rest of each file's path.
struct ModuleSpellings {
    std::unordered_map<std::string, std::size_t> files;  // path key of the passes' spelling -> file index
    // By module: (the passes' text, the run's text) of each such file.
    std::unordered_map<const Module*, std::vector<std::pair<std::string, std::string>>> texts;
};

ModuleSpellings module_spellings(const std::vector<sfs::path>& files, const std::vector<const Module*>& file_module,
                                 const ModuleTable& table) {
    ModuleSpellings out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!file_module[i]) continue;
        auto other = module_spelling(files[i], *file_module[i]);
        if (!other) continue;
        if (table.find(*other)) continue;  // the run names the file that way too
        out.files.emplace(path_key(*other), i);
        out.texts[file_module[i]].emplace_back(path_text(*other), path_text(files[i]));
    }
    return out;
}

bool path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '/' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

// `message` with each whole path `from` (not part of a longer path) written
// as `to`.
void replace_path_text(std::string& message, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = message.find(from, at)) != std::string::npos;) {
        const std::size_t end = at + from.size();
        const bool starts = at == 0 || (!path_char(message[at - 1]) && message[at - 1] != '.');
        const bool ends = end == message.size() || !path_char(message[end]);
        const bool extended = end < message.size() && message[end] == '.' && end + 1 < message.size() &&
                              path_char(message[end + 1]);
        if (starts && ends && !extended) {
            message.replace(at, from.size(), to);
            at += to.size();
        } else {
            at = end;
        }
    }
}

// The module passes name the files they walk in the walk's spelling (on
// Windows joined with backslashes) and from the module folder; a file of
// the run is shown as the run names it (a file list typed with "/", a run
// started below its module), so that its findings read and sort as one
// file's, and the messages and fixes of a module whose folder the run
// reached through ".." name its files so too.
void spell_as_run_files(const std::vector<sfs::path>& files, const std::vector<const Module*>& file_module,
                        const std::vector<ModulePtr>& module_list, const ModuleSpellings& spellings,
                        std::vector<FileFindings>& findings,
                        std::initializer_list<std::vector<std::vector<Diagnostic>>*> passes) {
    auto base_name = [](std::string_view text) {
        const auto cut = text.find_last_of(sfs::path::preferred_separator == '/' ? "/" : "/\\");
        return cut == std::string_view::npos ? text : text.substr(cut + 1);
    };
    std::vector<std::string> texts;
    texts.reserve(files.size());
    std::unordered_set<std::string_view> run_texts;
    run_texts.reserve(files.size());
    for (const auto& f : files) run_texts.insert(texts.emplace_back(path_text(f)));
    // What no file of the run spells alike, by base name: (path key, finding).
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::vector<std::pair<std::string, Diagnostic*>>, TextHash, std::equal_to<>>
        pending;
    for (auto* lists : passes)
        for (auto& list : *lists)
            for (auto& d : list) {
                if (run_texts.count(d.path)) continue;
                if (!spellings.files.empty())
                    if (auto it = spellings.files.find(path_key(sfs::path(d.path))); it != spellings.files.end()) {
                        d.path = texts[it->second];
                        continue;
                    }
                pending[std::string(base_name(d.path))].emplace_back(std::string(), &d);
            }
    for (auto& [name, found] : pending)
        for (auto& [key, d] : found) key = path_key(sfs::path(d->path));
    if (!pending.empty())
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto it = pending.find(base_name(texts[i]));
            if (it == pending.end()) continue;
            const std::string key = path_key(files[i]);
            for (auto& [other, d] : it->second)
                if (other == key) d->path = texts[i];
        }
    if (spellings.texts.empty()) return;
    auto respell_messages = [&](const Module* module, std::vector<Diagnostic>& list) {
        auto it = module ? spellings.texts.find(module) : spellings.texts.end();
        if (it == spellings.texts.end()) return;
        const std::string& folder = path_text(module->dir);
        for (auto& d : list) {
            // A fix that edits another file edits it under the run's name,
            // so that the fix loop keeps one text of it.
            if (d.fix)
                for (auto& edit : d.fix->edits)
                    if (edit.path)
                        if (auto at = spellings.files.find(path_key(*edit.path)); at != spellings.files.end())
                            edit.path = files[at->second];
            if (d.message.find(folder) == std::string::npos) continue;
            for (const auto& [other, run] : it->second) replace_path_text(d.message, other, run);
        }
    };
    for (std::size_t i = 0; i < findings.size(); ++i) respell_messages(file_module[i], findings[i].diagnostics);
    for (auto* lists : passes)
        for (std::size_t m = 0; m < lists->size(); ++m) respell_messages(module_list[m].get(), (*lists)[m]);
}

}  // namespace

std::vector<Diagnostic> lint_files(const std::vector<sfs::path>& files, const Settings& settings,
                                   const SourceCache& cache, InternalErrors* errors) {
    if (files.empty() && !settings.named_paths) return {};
    auto rules = enabled_rules(settings);
    return lint_files(files, rules, settings, cache, errors);
}

void PerFileMemo::text_changed(const sfs::path& path) {
    if (by_file_.empty()) return;
    const std::string name = path.filename().string();
    by_file_.erase(path_key(path));
    if (file_extension(name) != "pot") return;
    // A catalogue's template is read from `folder/<module>.pot`: under keys
    // that equal the path's only when the folders' keys are equal.
    const std::string folder = path_key(path.parent_path());
    auto listed = by_template_folder_.find(folder);
    if (listed == by_template_folder_.end()) return;
    for (const auto& key : listed->second)
        if (auto it = by_file_.find(key); it != by_file_.end() && it->second.catalogue_folder == folder) by_file_.erase(it);
    by_template_folder_.erase(listed);
}

void PerFileMemo::keep(std::string key, Entry entry) {
    if (entry.catalogue_folder) by_template_folder_[*entry.catalogue_folder].push_back(key);
    by_file_.insert_or_assign(std::move(key), std::move(entry));
}

struct PerFileMemoAccess {
    static auto& entries(PerFileMemo& memo) { return memo.by_file_; }
    static void keep(PerFileMemo& memo, std::string key, PerFileMemo::Entry entry) {
        memo.keep(std::move(key), std::move(entry));
    }
};

namespace {

std::optional<std::string> catalogue_folder(const sfs::path& file) {
    const auto name = file.filename().string();
    auto ext = file_extension(name);
    if (!ext || (*ext != "po" && *ext != "pot")) return std::nullopt;
    return path_key(file.parent_path());
}

// The modules that hold a named folder: their module rules run though the
// walk lists no file of theirs there (a folder with only build or tool
// folders below it, or no file of a lintable kind).
std::vector<ModulePtr> modules_of_named_folders(const Settings& settings, const SourceCache& cache) {
    std::vector<ModulePtr> out;
    if (!settings.named_paths) return out;
    for (const auto& named : *settings.named_paths) {
        std::error_code ec;
        if (!sfs::is_directory(io_path(named), ec) || ec) continue;
        // A file's module is its folder's: a name below the folder stands for it.
        const sfs::path inside = named / "-";
        ModuleTable table = map_files_to_modules({inside}, cache);
        if (const ModulePtr* module = table.find(inside); module && *module) out.push_back(*module);
    }
    return out;
}

std::vector<Diagnostic> lint_with_memo(const std::vector<sfs::path>& files, RuleList rules, const Settings& settings,
                                       const SourceCache& cache, InternalErrors* errors, PerFileMemo* memo) {
    InternalErrors local_errors;
    InternalErrors& errs = errors ? *errors : local_errors;
    std::vector<Diagnostic> all;
    std::vector<ModulePtr> named_modules = modules_of_named_folders(settings, cache);
    if (files.empty() && named_modules.empty()) return all;
    ensure_worker_stack();

    ModuleTable modules = map_files_to_modules(files, cache);
    std::vector<ModulePtr> module_list = distinct_modules(modules);
    const std::size_t file_modules = module_list.size();  // those of the files; the named folders' come after
    for (auto& module : named_modules)
        if (std::none_of(module_list.begin(), module_list.end(),
                         [&](const ModulePtr& m) { return path_equal(m->dir, module->dir); }))
            module_list.push_back(std::move(module));

    std::vector<const RuleDescriptor*> xml_rules, module_rules;
    for (const auto* r : rules) {
        if (r->kind == RuleKind::Xml || r->kind == RuleKind::Renames) xml_rules.push_back(r);
        if (r->kind == RuleKind::Module) module_rules.push_back(r);
    }
    const bool xml_pass = !xml_rules.empty() && !module_list.empty();
    const bool module_pass = !module_rules.empty() && !module_list.empty();

    // The per-file, per-module XML and per-module jobs do not depend on one
    // another: they share one pool, job ids in that order.
    const std::size_t n_files = files.size(), n_modules = module_list.size();
    const std::size_t xml_base = n_files, module_base = xml_base + (xml_pass ? n_modules : 0);
    const std::size_t n_jobs = module_base + (module_pass ? n_modules : 0);

    // Each file's module and estimated cost, and each module's XML bytes
    // (its XML and module jobs cost in proportion).

    // The kept findings of the files whose jobs need not run again.
    std::vector<const FileFindings*> kept(n_files, nullptr);
    std::vector<double> cost(n_jobs, 0.0);
    std::vector<const Module*> file_module(n_files, nullptr);
    {
        const auto* memo_entries = memo && memo->size() > 0 ? &PerFileMemoAccess::entries(*memo) : nullptr;
        std::vector<double> xml_bytes(n_files, 0.0);
        parallel_indices(n_files, [&](std::size_t i) {
            const ModulePtr* entry = modules.find(files[i]);
            file_module[i] = entry ? entry->get() : nullptr;
            if (memo_entries)
                if (auto it = memo_entries->find(path_key(files[i])); it != memo_entries->end()) {
                    const PerFileMemo::Entry& kept_entry = it->second;
                    if (kept_entry.series == run_series(settings, file_module[i], true))
                        kept[i] = &kept_entry.findings;
                }
            std::error_code ec;
            auto size = sfs::file_size(files[i], ec);
            if (ec) return;
            cost[i] = kept[i] ? 0.0 : static_cast<double>(size) * cost_per_byte(files[i]);
            const auto name = files[i].filename().string();
            if (file_module[i] && file_extension(name) == "xml") xml_bytes[i] = static_cast<double>(size);
        });
        std::unordered_map<const Module*, std::size_t> module_ids;
        for (std::size_t m = 0; m < n_modules; ++m) module_ids.emplace(module_list[m].get(), m);
        std::vector<double> module_xml_bytes(n_modules, 0.0);
        for (std::size_t i = 0; i < n_files; ++i)
            if (xml_bytes[i] > 0) module_xml_bytes[module_ids.at(file_module[i])] += xml_bytes[i];
        for (std::size_t m = 0; m < n_modules; ++m) {
            if (xml_pass) cost[xml_base + m] = module_xml_bytes[m] * 145;
            if (module_pass) cost[module_base + m] = module_xml_bytes[m] * 145;
        }
    }
    const ModuleSpellings spellings = module_spellings(files, file_module, modules);
    const NamedScope scope(settings);
    // A module pass's finding is kept on a file of the run (the table's
    // keys, or their spelling from the module folder), on what the run
    // names, and without named paths on a file that does not exist.
    auto run_file = [&](const sfs::path& p) {
        return modules.find(p) != nullptr || (!spellings.files.empty() && spellings.files.count(path_key(p)));
    };
    std::vector<std::size_t> order(n_jobs);
    for (std::size_t k = 0; k < n_jobs; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return cost[x] > cost[y]; });

    std::vector<FileFindings> findings(n_files);
    std::vector<std::vector<Diagnostic>> xml_findings(xml_pass ? n_modules : 0);
    std::vector<std::vector<Diagnostic>> module_findings(module_pass ? n_modules : 0);
    std::vector<std::string> failures(n_jobs);
    parallel_jobs(order, failures, [&](std::size_t job) {
        if (job < xml_base) {
            findings[job] = kept[job] ? *kept[job] : check_file(files[job], file_module[job], rules, settings, cache);
        } else if (job < module_base) {
            const std::size_t i = job - xml_base;
            auto diags = check_module_xml(*module_list[i], xml_rules, settings, cache);
            for (auto& d : diags) {
                sfs::path p(d.path);
                bool keep = run_file(p);
                if (!keep && scope.active()) {
                    keep = scope.covers(p);
                } else if (!keep) {
                    std::error_code ec;
                    auto status = sfs::status(p, ec);
                    keep = ec || status.type() == sfs::file_type::not_found;
                }
                if (keep && !ignored_by_code(settings, d)) xml_findings[i].push_back(std::move(d));
            }
        } else {
            const std::size_t i = job - module_base;
            const Module& module = *module_list[i];
            auto series = run_series(settings, &module, true);
            ModuleRuleContext context{module, settings, cache};
            std::vector<Diagnostic> diags;
            std::vector<ModuleCheck> called;
            for (const auto* r : module_rules) {
                if (!r->applies_to(series)) continue;
                auto* fn = std::get_if<ModuleCheck>(&r->check);
                if (!fn || !*fn || std::find(called.begin(), called.end(), *fn) != called.end()) continue;
                called.push_back(*fn);
                (*fn)(context, diags);
            }
            // A finding on the manifest about one file of the module (one the
            // manifest does not list) counts where the run covers that file.
            auto covered = [&](const sfs::path& p) { return run_file(p) || scope.covers_module_file(p); };
            for (auto& d : diags) {
                bool keep = !scope.active() || covered(sfs::path(d.path));
                if (!keep)
                    if (auto about = unlisted_data_file(d, module)) keep = covered(*about);
                if (keep && !ignored_by_code(settings, d)) module_findings[i].push_back(std::move(d));
            }
        }
    });

    // A manifest there as no regular file (a link that leads nowhere or
    // loops, a pipe, a folder) is listed by no walk, yet its module is one
    // whose manifest does not load: it gets E0001 with the reason, as when it
    // is named. A manifest that reads is its own file's job. Only the
    // modules of the listed files: a fix run lints the files of the modules
    // it changed again, and the named folders' modules are not among them.
    std::vector<std::vector<Diagnostic>> manifest_findings(n_modules);
    for (std::size_t m = 0; m < file_modules; ++m) {
        const Module& module = *module_list[m];
        if (module.manifest || run_file(module.manifest_path)) continue;
        if ((scope.active() && !scope.names(module.manifest_path)) || is_excluded(settings, module.manifest_path))
            continue;
        if (cache.read(module.manifest_path)) continue;
        manifest_findings[m] = check_file(module.manifest_path, &module, rules, settings, cache).diagnostics;
    }

    if (memo) {
        // The jobs' findings as they returned them, before the run's
        // spellings are put in: those of another run may differ.
        auto& entries = PerFileMemoAccess::entries(*memo);
        for (std::size_t i = 0; i < n_files; ++i) {
            if (kept[i]) continue;
            const bool fixable = std::any_of(findings[i].diagnostics.begin(), findings[i].diagnostics.end(),
                                             [](const Diagnostic& d) { return d.fix.has_value(); });
            if (!failures[i].empty() || fixable) {
                entries.erase(path_key(files[i]));
                continue;
            }
            PerFileMemoAccess::keep(*memo, path_key(files[i]),
                                    PerFileMemo::Entry{findings[i], catalogue_folder(files[i]),
                                                       run_series(settings, file_module[i], true)});
        }
    }

    spell_as_run_files(files, file_module, module_list, spellings, findings,
                       {&xml_findings, &module_findings, &manifest_findings});

    std::vector<std::string> module_names;
    for (const auto& m : module_list) module_names.push_back(path_text(m->dir));
    auto report = [&](std::size_t base, std::size_t count, const std::string& what, auto name_of) {
        for (std::size_t i = 0; i < count; ++i)
            if (!failures[base + i].empty()) errs.push_back(fmt::format("{} {}: {}", what, name_of(i), failures[base + i]));
    };
    report(0, n_files, "while checking", [&](std::size_t i) { return path_text(files[i]); });
    if (xml_pass)
        report(xml_base, n_modules, "while checking the XML files of", [&](std::size_t i) { return module_names[i]; });
    if (module_pass)
        report(module_base, n_modules, "while checking the module", [&](std::size_t i) { return module_names[i]; });

    std::size_t total = 0;
    for (const auto& f : findings) total += f.diagnostics.size();
    for (const auto& list : xml_findings) total += list.size();
    for (const auto& list : module_findings) total += list.size();
    for (const auto& list : manifest_findings) total += list.size();
    all.reserve(total);
    std::vector<InheritedClass> records;
    for (auto& f : findings) {
        std::move(f.diagnostics.begin(), f.diagnostics.end(), std::back_inserter(all));
        std::move(f.inherited_classes.begin(), f.inherited_classes.end(), std::back_inserter(records));
    }
    findings.clear();
    auto merged = merge_inherited_classes(std::move(records));
    std::move(merged.begin(), merged.end(), std::back_inserter(all));
    for (auto& list : xml_findings) std::move(list.begin(), list.end(), std::back_inserter(all));
    for (auto& list : module_findings) std::move(list.begin(), list.end(), std::back_inserter(all));
    for (auto& list : manifest_findings) std::move(list.begin(), list.end(), std::back_inserter(all));

    if (settings.diagnostic_filter && *settings.diagnostic_filter) {
        const auto& keep = *settings.diagnostic_filter;
        all.erase(std::remove_if(all.begin(), all.end(), [&](const Diagnostic& d) { return !keep(d); }), all.end());
    }
    sort_diagnostics(all);
    if (!errors)
        for (const auto& e : local_errors) std::fprintf(stderr, "error: internal error %s\n", e.c_str());
    return all;
}

}  // namespace

std::vector<Diagnostic> lint_files(const std::vector<sfs::path>& files, RuleList rules, const Settings& settings,
                                   const SourceCache& cache, InternalErrors* errors) {
    return lint_with_memo(files, rules, settings, cache, errors, nullptr);
}

std::vector<Diagnostic> relint_files(const std::vector<sfs::path>& files, RuleList rules, const Settings& settings,
                                     const SourceCache& cache, PerFileMemo& memo, InternalErrors* errors) {
    return lint_with_memo(files, rules, settings, cache, errors, &memo);
}

std::vector<Diagnostic> relint_files(const std::vector<sfs::path>& files, const Settings& settings,
                                     const SourceCache& cache, PerFileMemo& memo, InternalErrors* errors) {
    if (files.empty() && !settings.named_paths) return {};
    auto rules = enabled_rules(settings);
    return lint_with_memo(files, rules, settings, cache, errors, &memo);
}

std::vector<Diagnostic> lint_paths(const std::vector<sfs::path>& paths, const Settings& settings,
                                   const SourceCache& cache, InternalErrors* errors) {
    auto files = walk_paths(paths, settings, is_lintable);
    if (settings.named_paths) return lint_files(files, settings, cache, errors);
    Settings named = settings;
    named.named_paths = paths;
    return lint_files(files, named, cache, errors);
}

std::vector<Diagnostic> check_paths(const std::vector<sfs::path>& paths, const Settings& settings,
                                    InternalErrors* errors) {
    SourceCache cache;
    return lint_paths(paths, settings, cache, errors);
}

}  // namespace vesk
