#include "upgrade/upgrade.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "checker/checker.hpp"
#include "diagnostics/line_diff.hpp"
#include "diagnostics/line_table.hpp"
#include "fix/fix_loop.hpp"
#include "fix/verify.hpp"
#include "index/module_index.hpp"
#include "linter/discovery.hpp"
#include "checker/registry.hpp"
#include "manifest/manifest.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"
#include "rules/upgrade/embedded_data.hpp"
#include "rules/upgrade/renames/model_resolver.hpp"

namespace vesk {

namespace sfs = std::filesystem;

namespace {

// The cross-reference rules, which an upgrade run admits only with its own
// addons folders.
constexpr std::string_view CROSS_REFERENCE_CODES[] = {"ODOO004", "ODOO005", "ODOO006", "ODOO007", "ODOO008",
                                                      "ODOO009", "ODOO010", "ODOO011", "ODOO013"};
constexpr std::string_view OPT_IN_CODES[] = {"MOD008", "ODOO012", "U1923"};
// A Python file, XML file or manifest that does not parse: the module does not
// load on any version, so these findings take part in every run (by hand).
constexpr std::string_view LOAD_FAILURE_CODES[] = {"E0001", "MOD001", "XML001"};
// Versioned style rules: what they report still works on the new version, so
// it is no change the upgrade needs (`W8161`: `_()` keeps working in 18.0,
// and its rewrite to `env._` can change the language of a message).
constexpr std::string_view STYLE_CODES[] = {"W8161"};

template <std::size_t N>
bool one_of(std::string_view code, const std::string_view (&codes)[N]) {
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// "U" followed by decimal digits only.
bool is_upgrade_code(std::string_view code) {
    if (code.size() < 2 || code[0] != 'U') return false;
    return std::all_of(code.begin() + 1, code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folders from the one holding `file` upward, nearest first, as the
// module lookup climbs them (a run started below its module reaches it
// through ".."), until `visit` returns true.
template <class Visit>
void for_each_folder_upward(const sfs::path& file, Visit&& visit) {
    sfs::path dir = file.parent_path();
    while (true) {
        if (visit(dir)) return;
        auto up = folder_above(dir);
        if (!up) return;
        dir = std::move(*up);
    }
}

const UpgradeModule* module_of_finding(const UpgradeModuleMap& modules, const Diagnostic& d) {
    const UpgradeModule* found = nullptr;
    for_each_folder_upward(sfs::path(d.path), [&](const sfs::path& dir) {
        found = modules.find(dir);  // the empty folder: a module given as bare file names
        return found != nullptr;
    });
    return found;
}


}  // namespace

void ChangeCounts::add(const Diagnostic& finding) {
    ++changes;
    if (!finding.fix)
        ++manual;
    else if (finding.fix->safe)
        ++automatic;
    else
        ++review;
}

void ChangeCounts::add(const ChangeCounts& other) {
    changes += other.changes;
    automatic += other.automatic;
    review += other.review;
    manual += other.manual;
}

void UpgradeModuleMap::insert(UpgradeModule module) {
    std::string key = path_key(module.dir);
    auto [it, inserted] = index_.emplace(std::move(key), entries_.size());
    if (inserted)
        entries_.push_back(std::move(module));
    else
        entries_[it->second] = std::move(module);
}

const UpgradeModule* UpgradeModuleMap::find(const sfs::path& dir) const {
    auto it = index_.find(path_key(dir));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

void UpgradeModuleMap::reserve(std::size_t n) {
    index_.reserve(n);
    entries_.reserve(n);
}

OdooVersion last_rules_series() {
    static const OdooVersion last = [] {
        OdooVersion found;
        for (const RuleDescriptor& rule : RULES)
            for (const auto& bound : {rule.since, rule.until})
                if (bound && *bound > found) found = *bound;
        return found;
    }();
    return last;
}

std::optional<std::string> past_rules_warning(OdooVersion target) {
    const OdooVersion last = last_rules_series();
    if (!(target > last)) return std::nullopt;
    return "Odoo " + target.to_string() + " is past Odoo " + last.to_string() +
           ", the last series vesk has rules for";
}

bool upgrade_ready(const UpgradeReport& report) {
    return std::all_of(report.modules.begin(), report.modules.end(),
                       [](const ModuleReport& m) { return m.counts.changes == 0 && !m.past_target; });
}

std::vector<std::string> upgrade_rule_codes(const Settings& settings, OdooVersion target) {
    std::vector<std::string> codes;
    const bool addons = settings.command_addons_paths.has_value();
    for (const RuleDescriptor& rule : RULES) {
        bool candidate = (rule.since && *rule.since <= target) || one_of(rule.code, LOAD_FAILURE_CODES) ||
                         (addons && one_of(rule.code, CROSS_REFERENCE_CODES));
        if (!candidate || one_of(rule.code, STYLE_CODES)) continue;
        if (one_of(rule.code, OPT_IN_CODES)) {
            bool named = std::any_of(settings.select.begin(), settings.select.end(), [&](const std::string& s) {
                return !ascii_iequal(s, "all") && selector_matches(s, rule);
            });
            if (!named) continue;
        }
        bool ignored = std::any_of(settings.ignore.begin(), settings.ignore.end(),
                                   [&](const std::string& s) { return selector_matches(s, rule); });
        if (!ignored) codes.emplace_back(rule.code);
    }
    return codes;
}

namespace target_parents {

// The series of a module outside the run: its manifest's, else (a version
// such as "1.0", as the framework's own modules have) the release of the
// framework beside it or in the addons folders; none when unknown.
std::optional<OdooVersion> outside_series(const sfs::path& module_dir, const std::vector<sfs::path>& addons_paths) {
    auto manifest_path = find_manifest(module_dir);
    if (!manifest_path) return std::nullopt;
    auto text = fs::read_file(*manifest_path);
    if (!text) return std::nullopt;
    auto manifest = Manifest::parse(*text);
    if (!manifest) return std::nullopt;
    if (auto version = manifest->get_str("version"))
        if (auto series = parse_series(unicode::trim_whitespace(*version))) return series;
    std::vector<sfs::path> bases{module_dir.parent_path() / "base"};
    for (const sfs::path& folder : addons_paths) bases.push_back(folder / "base");
    for (const sfs::path& base : bases)
        if (find_manifest(base)) return framework_release(base);
    return std::nullopt;
}

// A data file of a module outside the run as the target series has it:
// where the module's series is below the target, with the safe fixes of
// the run's XML upgrade rules made until none is left (the mechanical
// renames the framework made itself, `<tree>` to `<list>`; an unsafe fix is
// a guess at what it did). None where nothing changes.
std::optional<std::string> upgraded_text(const Settings& settings, const std::vector<const RuleDescriptor*>& rules,
                                         const sfs::path& module_dir, const sfs::path& file) {
    if (rules.empty()) return std::nullopt;
    const auto series = outside_series(module_dir, settings.addons_paths);
    if (!series || !(*series < settings.target_version)) return std::nullopt;
    SourceCache cache;
    auto text = cache.read(file);
    if (!text) return std::nullopt;
    bool changed = false;
    const std::string key = path_key(file);
    for (int round = 0; round < 8; ++round) {
        std::vector<Diagnostic> findings = lint_files({file}, rules, settings, cache);
        std::vector<const Edit*> edits;
        for (const Diagnostic& d : findings) {
            if (!d.fix || !d.fix->safe || path_key(sfs::path(d.path)) != key) continue;
            const auto& own = d.fix->edits;
            bool fits = std::all_of(own.begin(), own.end(), [&](const Edit& e) {
                if (e.path && path_key(*e.path) != key) return false;
                return std::none_of(edits.begin(), edits.end(),
                                    [&](const Edit* o) { return e.start < o->end && o->start < e.end; });
            });
            if (fits)
                for (const Edit& e : own) edits.push_back(&e);
        }
        if (edits.empty()) break;
        std::string next = apply_edits(*text, edits);
        if (next == *text || !keeps_parsing(file, *text, next)) break;
        text = std::move(next);
        cache.insert(file, *text);
        changed = true;
    }
    if (!changed) return std::nullopt;
    return text;
}

}  // namespace target_parents

Settings upgrade_rule_settings(const Settings& settings, OdooVersion target) {
    Settings s = settings;
    s.select = upgrade_rule_codes(settings, target);
    if (s.select.empty()) s.select = {"NONE"};
    s.target_version = target;
    s.series_override = target;
    if (settings.command_addons_paths) s.addons_paths = *settings.command_addons_paths;
    return s;
}

UpgradeRun prepare_upgrade_run(const Settings& settings, const std::vector<sfs::path>& paths, OdooVersion target,
                               const SourceCache& cache) {
    UpgradeRun run{settings, {}};
    auto files = walk_paths(paths, settings, is_lintable);
    auto modules = discover_modules(files, cache);
    run.modules.reserve(modules.size());
    for (const ModulePtr& m : modules)
        run.modules.insert(UpgradeModule{m->dir, m->name, module_series(m->manifest.get(), settings.target_version)});

    Settings& s = run.settings;
    s = upgrade_rule_settings(settings, target);

    auto series = std::make_shared<ModuleSeriesMap>();
    series->reserve(run.modules.size());
    for (const UpgradeModule& m : run.modules.entries()) (*series)[path_key(m.dir)] = m.series;
    std::shared_ptr<const ModuleSeriesMap> shared = std::move(series);
    s.diagnostic_filter = std::make_shared<const DiagnosticFilter>(
        [shared](const Diagnostic& d) { return keep_for_upgrade(*shared, d); });

    // The fixes' check of the inheritance specs judges against the parents
    // of the target series: those of older modules outside the run as the
    // run's own XML upgrade rules leave them.
    auto parents = std::make_shared<Settings>(s);
    parents->diagnostic_filter.reset();
    parents->target_parent_text.reset();
    std::vector<const RuleDescriptor*> xml_rules;
    for (const RuleDescriptor* rule : enabled_rules(s))
        if (is_upgrade_code(rule->code) && (rule->kind == RuleKind::Xml || rule->xml_check)) xml_rules.push_back(rule);
    s.target_parent_text = std::make_shared<const ParentTextFn>(
        [parents, xml_rules](const sfs::path& module_dir, const sfs::path& file) {
            return target_parents::upgraded_text(*parents, xml_rules, module_dir, file);
        });
    return run;
}

bool keep_for_upgrade(const ModuleSeriesMap& series, const Diagnostic& finding) {
    const RuleDescriptor* rule = find_rule(finding.code);
    if (!rule) return false;
    if (one_of(rule->code, CROSS_REFERENCE_CODES) || one_of(rule->code, LOAD_FAILURE_CODES)) return true;
    if (!rule->since || one_of(rule->code, STYLE_CODES)) return false;
    const std::optional<OdooVersion>* module_series = nullptr;
    for_each_folder_upward(sfs::path(finding.path), [&](const sfs::path& dir) {
        auto it = series.find(path_key(dir));  // the empty folder too: a module named from inside it
        if (it == series.end()) return false;
        module_series = &it->second;
        return true;
    });
    if (!module_series) return false;
    if (!*module_series) return true;
    if (is_upgrade_code(finding.code)) return *rule->since >= **module_series;
    return *rule->since > **module_series;
}

UpgradeReport plan_upgrade(std::uint16_t major, std::uint16_t minor, const UpgradeModuleMap& modules,
                           std::vector<Diagnostic> findings) {
    const OdooVersion target{major, minor};
    std::map<sfs::path, std::pair<const UpgradeModule*, std::vector<Diagnostic>>, PathLess> by_module;
    for (const UpgradeModule& m : modules.entries()) by_module[m.dir] = {&m, {}};
    for (Diagnostic& d : findings) {
        const UpgradeModule* m = module_of_finding(modules, d);
        if (!m) continue;
        by_module[m->dir].second.push_back(std::move(d));
    }

    UpgradeReport report;
    report.target = target.to_string();
    for (auto& [dir, entry] : by_module) {
        const UpgradeModule& m = *entry.first;
        ModuleReport mr;
        mr.name = m.name;
        mr.path = path_text(m.dir);
        if (m.series) mr.version = m.series->to_string();
        mr.past_target = m.series && *m.series > target;
        std::map<std::tuple<std::uint16_t, std::uint16_t, std::string>, RuleChanges> steps;
        for (const Diagnostic& d : entry.second) {
            mr.counts.add(d);
            const RuleDescriptor* rule = find_rule(d.code);
            OdooVersion step = rule && rule->since ? *rule->since : target;
            auto key = std::make_tuple(step.major, step.minor, d.code);
            auto it = steps.find(key);
            if (it == steps.end())
                it = steps.emplace(std::move(key), RuleChanges{d.code, d.name, step.to_string(), {}}).first;
            it->second.counts.add(d);
        }
        for (auto& [key, changes] : steps) mr.rules.push_back(std::move(changes));
        mr.violations = std::move(entry.second);
        report.counts.add(mr.counts);
        report.modules.push_back(std::move(mr));
    }
    return report;
}

namespace {

// The first manifest of the folder readable as UTF-8, with its name.
std::optional<std::pair<sfs::path, std::string>> read_manifest(const sfs::path& module_dir) {
    for (const char* name : MANIFEST_NAMES) {
        auto bytes = fs::read_file(module_dir / name);
        if (bytes && unicode::is_valid_utf8(*bytes)) return std::make_pair(module_dir / name, std::move(*bytes));
    }
    return std::nullopt;
}

}  // namespace

std::optional<VersionBump> needed_version_bump(const sfs::path& module_dir, OdooVersion target) {
    auto manifest_file = read_manifest(module_dir);
    if (!manifest_file) return std::nullopt;
    const std::string& text = manifest_file->second;
    auto manifest = Manifest::parse(text);
    if (!manifest) return std::nullopt;
    auto version = manifest->get_str("version");
    if (!version) return std::nullopt;
    auto series = parse_series(*version);
    if (!series || *series >= target) return std::nullopt;
    const ManifestExpr* value = manifest->get("version");
    if (!value || value->start > value->end || value->end > text.size()) return std::nullopt;
    // The same condition as the bump itself: a value with a quote.
    if (std::string_view(text).substr(value->start, value->end - value->start).find_first_of("\"'") ==
        std::string_view::npos)
        return std::nullopt;
    std::uint64_t line = 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + value->start, '\n'));
    return VersionBump{path_text(manifest_file->first.filename()), line, std::string(*version), target.to_string() + ".1.0.0"};
}

namespace {

void drop_version_bumps_if(UpgradeReport& report, const std::function<bool(const ModuleReport&)>& bumped) {
    for (ModuleReport& m : report.modules) {
        if (!m.version_bump || !bumped(m)) continue;
        m.version_bump.reset();
        --m.counts.changes;
        --m.counts.automatic;
        --report.counts.changes;
        --report.counts.automatic;
    }
}

}  // namespace

void drop_version_bumps(UpgradeReport& report) {
    drop_version_bumps_if(report, [](const ModuleReport&) { return true; });
}

void drop_version_bumps(UpgradeReport& report, const std::vector<sfs::path>& bumped) {
    std::unordered_set<std::string> keys;
    for (const auto& path : bumped) keys.insert(path_key(canonical_form(path)));
    drop_version_bumps_if(report, [&](const ModuleReport& m) {
        return keys.count(path_key(canonical_form(sfs::path(m.path) / m.version_bump->manifest))) != 0;
    });
}

std::vector<std::string> unresolved_depends(const sfs::path& module_dir, std::uint16_t major,
                                            const std::vector<sfs::path>& addons_paths) {
    std::vector<std::string> out;
    if (!has_framework_module_list(major)) return out;
    std::optional<std::string> text;
    for (const char* name : MANIFEST_NAMES) {
        auto bytes = fs::read_file(module_dir / name);
        if (bytes && unicode::is_valid_utf8(*bytes)) {
            text = std::move(bytes);
            break;
        }
    }
    if (!text) return out;
    auto manifest = Manifest::parse(*text);
    if (!manifest) return out;
    const ManifestExpr* depends = manifest->get("depends");
    if (!depends) return out;

    std::vector<sfs::path> folders;
    if (auto parent = containing_folder(module_dir)) folders.push_back(*parent);
    folders.insert(folders.end(), addons_paths.begin(), addons_paths.end());

    for (const auto& [name, node] : literal_str_items_with_nodes(*depends)) {
        if (is_framework_module(major, name)) continue;
        if (!is_module_name(name)) {  // a path names no module
            out.push_back(name);
            continue;
        }
        bool found = false;
        for (const sfs::path& folder : folders) {
            for (const char* manifest_name : MANIFEST_NAMES) {
                std::error_code ec;
                if (sfs::is_regular_file(folder / name / manifest_name, ec)) {
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
        if (!found) out.push_back(name);
    }
    return out;
}

namespace {

// How the fixes moved the lines of the files they changed: which lines of
// the text a finding was found in they rewrote, and where a line of the
// fixed text stood before. Each file compared once, when a finding asks.
class FixedLines {
public:
    explicit FixedLines(std::vector<FileChange>& changes) {
        for (FileChange& c : changes) by_path_.try_emplace(path_key(c.path), &c);
    }

    // Whether the fixes rewrote the line of the finding.
    bool rewritten(const Diagnostic& d) {
        const Lines& lines = of(d.path);
        return d.line >= 1 && d.line <= lines.rewritten.size() && lines.rewritten[d.line - 1];
    }

    // The line of the text before the fixes where a line of the fixed text
    // stands (a new line: where the lines it replaced, or the next one, stood).
    std::uint64_t before(const std::string& path, std::uint64_t line) {
        const Lines& lines = of(path);
        if (lines.before.empty() || line < 1) return line;
        return line <= lines.before.size() ? lines.before[line - 1] : lines.before.back() + (line - lines.before.size());
    }

private:
    struct Lines {
        std::vector<bool> rewritten;        // by line of the text before
        std::vector<std::uint64_t> before;  // by line of the fixed text; empty: unchanged
    };

    const Lines& of(const std::string& path) {
        const std::string key = path_key(sfs::path(path));
        auto [it, fresh] = lines_.try_emplace(key);
        if (!fresh) return it->second;
        auto change = by_path_.find(key);
        if (change == by_path_.end() || !load_texts(*change->second)) return it->second;
        auto diff = diff_lines(change->second->original, change->second->fixed);
        if (!diff) return it->second;
        it->second.rewritten = diff->deleted;
        std::size_t old_line = 0;
        for (std::size_t n = 0; n < diff->new_lines.size(); ++n) {
            if (!diff->inserted[n])
                while (old_line < diff->deleted.size() && diff->deleted[old_line]) ++old_line;
            it->second.before.push_back(old_line + 1);
            if (!diff->inserted[n]) ++old_line;
        }
        return it->second;
    }

    std::unordered_map<std::string, FileChange*> by_path_;
    std::unordered_map<std::string, Lines> lines_;
};

const UpgradeModule* module_of_path(const UpgradeModuleMap& modules, const sfs::path& file) {
    const UpgradeModule* found = nullptr;
    for_each_folder_upward(file, [&](const sfs::path& dir) {
        found = modules.find(dir);
        return found != nullptr;
    });
    return found;
}

// The run's findings, its changes by hand as they are once its automatic
// fixes are made (in `cache`, which holds the fixed texts: `changes`). A
// finding without a fix on a line the fixes rewrite, or a cross-module one,
// that a lint of the fixed texts no longer finds goes with the fixes; what
// that lint finds in its stead (a spec the fixed one hid, say) is counted
// where it stands in the files as they are. Only the run's `files` of the
// modules of such findings are linted again, by the rules of their codes.
// A finding elsewhere in a file that the rule no longer sees once a name is
// renamed (a field of a renamed model, say) is still a change to make.
std::vector<Diagnostic> without_fixed_away(const UpgradeRun& run, const std::vector<sfs::path>& files,
                                           std::vector<Diagnostic> findings, std::vector<FileChange>& changes,
                                           const SourceCache& cache, InternalErrors* errors) {
    FixedLines lines(changes);
    std::vector<char> candidate(findings.size(), 0);
    std::unordered_set<std::string> folder_keys;
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Diagnostic& d = findings[i];
        if (d.fix || !(one_of(d.code, CROSS_REFERENCE_CODES) || lines.rewritten(d))) continue;
        const UpgradeModule* module = module_of_finding(run.modules, d);
        if (!module) continue;
        candidate[i] = 1;
        folder_keys.insert(path_key(module->dir));
        if (std::find(codes.begin(), codes.end(), d.code) == codes.end()) codes.push_back(d.code);
    }
    if (folder_keys.empty()) return findings;

    std::vector<sfs::path> changed, changed_modules;
    std::unordered_set<std::string> changed_keys;
    for (const FileChange& c : changes) {
        changed.push_back(c.path);
        if (const UpgradeModule* module = module_of_path(run.modules, c.path))
            if (changed_keys.insert(path_key(module->dir)).second) changed_modules.push_back(module->dir);
    }
    // The run's files of those modules, by the rules of those codes.
    std::vector<sfs::path> again;
    for (const sfs::path& file : files)
        if (const UpgradeModule* module = module_of_path(run.modules, file))
            if (folder_keys.count(path_key(module->dir))) again.push_back(file);
    Settings only = run.settings;
    only.select = codes;
    std::vector<Diagnostic> after;
    {
        FixedTexts fixed(cache, changed, changed_modules);
        after = lint_files(again, only, cache, errors);
    }

    // The findings without a fix of the modules linted again, before and
    // after, are paired by file and code: the same message first (lines
    // move), then the same place (a message may name what a fix renamed).
    // Those before that lie on no rewritten line stay whether paired or
    // not: only a finding the fixes touch can go with them.
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> left;  // indexes in `after`
    for (std::size_t n = 0; n < after.size(); ++n)
        if (!after[n].fix) left[{after[n].path, after[n].code}].push_back(n);
    std::vector<char> paired(findings.size(), 0);
    for (const bool same_message : {true, false})
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const Diagnostic& d = findings[i];
            if (d.fix || paired[i] || std::find(codes.begin(), codes.end(), d.code) == codes.end()) continue;
            const UpgradeModule* module = module_of_finding(run.modules, d);
            if (!module || !folder_keys.count(path_key(module->dir))) continue;
            auto it = left.find({d.path, d.code});
            if (it == left.end()) continue;
            auto match = std::find_if(it->second.begin(), it->second.end(), [&](std::size_t n) {
                return same_message ? after[n].message == d.message : lines.before(d.path, after[n].line) == d.line;
            });
            if (match == it->second.end()) continue;
            it->second.erase(match);
            paired[i] = 1;
        }
    std::vector<Diagnostic> out;
    out.reserve(findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i)
        if (candidate[i] == 0 || paired[i]) out.push_back(std::move(findings[i]));
    for (auto& [key, unpaired] : left)
        for (std::size_t n : unpaired) {
            Diagnostic d = std::move(after[n]);
            d.line = lines.before(d.path, d.line);
            out.push_back(std::move(d));
        }
    sort_diagnostics(out);
    return out;
}

// The paths whose automatic fixes may take a finding without a fix with
// them: every path when a cross-module finding has none; else each file
// where a safe fix edits the line of one.
std::vector<sfs::path> fixes_to_try(const std::vector<Diagnostic>& findings, const std::vector<sfs::path>& paths,
                                    const SourceCache& cache) {
    // By file: the lines of its findings without a fix, and its path.
    std::unordered_map<std::string, std::pair<std::unordered_set<std::uint64_t>, const std::string*>> by_hand;
    for (const Diagnostic& d : findings) {
        if (d.fix) continue;
        if (one_of(d.code, CROSS_REFERENCE_CODES)) return paths;
        auto& entry = by_hand[path_key(sfs::path(d.path))];
        entry.first.insert(d.line);
        entry.second = &d.path;
    }
    std::unordered_map<std::string, std::optional<LineTable>> lines;  // of the files read
    std::unordered_set<std::string> chosen;
    std::vector<sfs::path> out;
    for (const Diagnostic& d : findings) {
        if (!d.fix || !d.fix->safe) continue;
        for (const Edit& e : d.fix->edits) {
            const sfs::path target = e.path ? *e.path : sfs::path(d.path);
            const std::string key = path_key(target);
            auto hand = by_hand.find(key);
            if (hand == by_hand.end() || chosen.count(key)) continue;
            auto [slot, fresh] = lines.try_emplace(key);
            std::optional<LineTable>& table = slot->second;
            if (fresh)
                if (auto text = cache.read(target)) table.emplace(*text);
            if (!table) continue;
            const auto at = [&table](std::uint64_t offset) {
                return table->line_of(static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, UINT32_MAX)));
            };
            const std::uint64_t first = at(e.start), last = at(e.end > e.start ? e.end - 1 : e.start);
            for (std::uint64_t line = first; line <= last; ++line)
                if (hand->second.first.count(line)) {
                    chosen.insert(key);
                    out.emplace_back(*hand->second.second);
                    break;
                }
        }
    }
    return out;
}

}  // namespace

UpgradeReport build_upgrade_report(const Settings& settings, const std::vector<sfs::path>& paths,
                                   std::uint16_t major, std::uint16_t minor, InternalErrors* errors) {
    SourceCache cache;
    UpgradeRun run = prepare_upgrade_run(settings, paths, OdooVersion{major, minor}, cache);
    auto files = walk_paths(paths, run.settings, is_lintable);
    auto findings = lint_files(files, run.settings, cache, errors);
    // The automatic fixes that may take a change by hand with them are made
    // in memory: those of the files where a safe fix edits the line of a
    // finding without a fix, or all of them where a cross-module finding
    // has none.
    std::vector<sfs::path> to_fix = fixes_to_try(findings, paths, cache);
    if (!to_fix.empty()) {
        // A tree whose every view is fixed would hold them all.
        cache.hold_in_memory_at_most(std::size_t(16) << 20);
        FixOutcome fixed = fix_files(to_fix, run.settings, false, cache, errors);
        if (!fixed.changes.empty())
            findings = without_fixed_away(run, files, std::move(findings), fixed.changes, cache, errors);
    }
    return upgrade_report_of(run, std::move(findings), major, minor);
}

UpgradeReport upgrade_report_of(const UpgradeRun& run, std::vector<Diagnostic> findings, std::uint16_t major,
                                std::uint16_t minor) {
    UpgradeReport report = plan_upgrade(major, minor, run.modules, std::move(findings));
    // The report lists the modules in the same folder order.
    std::vector<const UpgradeModule*> ordered;
    for (const UpgradeModule& m : run.modules.entries()) ordered.push_back(&m);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const UpgradeModule* a, const UpgradeModule* b) { return path_less(a->dir, b->dir); });
    const OdooVersion target{major, minor};
    for (std::size_t i = 0; i < report.modules.size() && i < ordered.size(); ++i) {
        ModuleReport& m = report.modules[i];
        if (major >= 14 && major <= 20)
            m.unresolved_depends = unresolved_depends(ordered[i]->dir, major, run.settings.addons_paths);
        // A module still named after an older series is not ready, however
        // little of its code needs a change.
        m.version_bump = needed_version_bump(ordered[i]->dir, target);
        if (!m.version_bump) continue;
        ++m.counts.changes;
        ++m.counts.automatic;
        ++report.counts.changes;
        ++report.counts.automatic;
    }
    return report;
}

}  // namespace vesk
