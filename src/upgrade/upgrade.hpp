#pragma once
// The upgrade check: which findings of the upgrade rules belong to which
// module and version step for one target Odoo version, counted per module
// and rule, and what the modules depend on that the target lacks.
//
//     UpgradeReport report = build_upgrade_report(settings, paths, 19, 0);
//     std::string text = render_upgrade_text(report, false);   // report.hpp
//
// Nothing here prints or writes files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "linter/lint.hpp"
#include "manifest/odoo_version.hpp"
#include "rules/upgrade/framework_modules.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

struct ChangeCounts {
    std::uint64_t changes = 0;
    std::uint64_t automatic = 0;  // safe fix
    std::uint64_t review = 0;     // unsafe fix
    std::uint64_t manual = 0;     // no fix

    void add(const Diagnostic& finding);
    void add(const ChangeCounts& other);
    bool operator==(const ChangeCounts&) const = default;
};

struct RuleChanges {
    std::string code;
    std::string name;   // as the first finding carries it
    std::string since;  // the version step
    ChangeCounts counts;
};

// A manifest version of a series below the target: the change
// `upgrade-check --bump-version` makes.
struct VersionBump {
    std::string manifest;  // the manifest's file name
    std::uint64_t line = 0;
    std::string from;  // the version as written
    std::string to;    // "<target>.1.0.0"
    bool operator==(const VersionBump&) const = default;
};

struct ModuleReport {
    std::string name;
    std::string path;
    std::vector<RuleChanges> rules;     // by version step, then code
    std::vector<Diagnostic> violations;  // in the driver's order
    std::vector<std::string> unresolved_depends;
    std::optional<std::string> version;  // the module's series; absent: unknown
    std::optional<VersionBump> version_bump;  // counted in `counts` as automatic
    ChangeCounts counts;
    bool past_target = false;  // its series is above the target: neither ready nor to upgrade
};

struct UpgradeReport {
    std::string target;
    std::vector<ModuleReport> modules;  // by module folder
    std::string_view scope = "code";
    ChangeCounts counts;
};

struct UpgradeModule {
    std::filesystem::path dir;  // as found by the walk
    std::string name;
    std::optional<OdooVersion> series;  // absent: unknown
};

// Module folders (compared as paths) to their name and series.
class UpgradeModuleMap {
public:
    // Replaces an entry for the same folder.
    void insert(UpgradeModule module);
    const UpgradeModule* find(const std::filesystem::path& dir) const;
    // The entries in insertion order.
    const std::vector<UpgradeModule>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    void reserve(std::size_t n);

private:
    std::unordered_map<std::string, std::size_t> index_;  // path_key -> entry
    std::vector<UpgradeModule> entries_;
};

// Module folder (path_key) to series; read-only once built.
using ModuleSeriesMap = std::unordered_map<std::string, std::optional<OdooVersion>>;

struct UpgradeRun {
    Settings settings;
    UpgradeModuleMap modules;
};

// The last series that a rule of the registry names as its first or last.
OdooVersion last_rules_series();

// "Odoo TARGET is past Odoo LAST, the last series vesk has rules for" when
// the target lies above `last_rules_series`; none otherwise.
std::optional<std::string> past_rules_warning(OdooVersion target);

// Whether every module of the report is ready: no change to make, and none
// already past the target.
bool upgrade_ready(const UpgradeReport& report);

// The settings of an upgrade run towards `target` and the run's modules.
// The run settings select every rule of the version steps up to the target
// (see `upgrade_rule_codes`), lint every file as the target series and keep
// only the findings `keep_for_upgrade` accepts.
UpgradeRun prepare_upgrade_run(const Settings& settings, const std::vector<std::filesystem::path>& paths,
                               OdooVersion target, const SourceCache& cache);

// The codes an upgrade run towards `target` selects, in registry order.
std::vector<std::string> upgrade_rule_codes(const Settings& settings, OdooVersion target);

// `settings` as an upgrade run towards `target` lints with them: its rules
// selected, every file read as the target series, and the addons folders
// those of the command line alone.
Settings upgrade_rule_settings(const Settings& settings, OdooVersion target);

// Whether a finding belongs to the version steps of its module.
bool keep_for_upgrade(const ModuleSeriesMap& series, const Diagnostic& finding);

// Groups and counts the kept findings per module; no dependency check.
UpgradeReport plan_upgrade(std::uint16_t major, std::uint16_t minor, const UpgradeModuleMap& modules,
                           std::vector<Diagnostic> findings);

// The whole run: preparation, lint, plan and the dependency check. Internal
// errors of the lint run go to `errors` (standard error when null). A
// finding without a fix that the run's automatic (safe) fixes make go away
// is no change by hand of its own: the fixes are made in memory, and only
// what a lint of the fixed texts still finds is counted by hand.
UpgradeReport build_upgrade_report(const Settings& settings, const std::vector<std::filesystem::path>& paths,
                                   std::uint16_t major, std::uint16_t minor, InternalErrors* errors = nullptr);

// The report of a run's findings (as its lint returns them): the plan, the
// dependency check and the version bumps of the run's modules.
UpgradeReport upgrade_report_of(const UpgradeRun& run, std::vector<Diagnostic> findings, std::uint16_t major,
                                std::uint16_t minor);

// The version bump a module folder's manifest needs for the target: a
// five-part version whose series is below it.
std::optional<VersionBump> needed_version_bump(const std::filesystem::path& module_dir, OdooVersion target);

// Takes the version bumps out of the report and its counts (a run that
// makes them with `--bump-version`).
void drop_version_bumps(UpgradeReport& report);

// The same for the modules whose manifest is one of `bumped` (the paths
// the bumps write, compared links resolved); the others keep theirs.
void drop_version_bumps(UpgradeReport& report, const std::vector<std::filesystem::path>& bumped);

// The `depends` of the module folder's manifest that neither the target's
// framework modules nor the folders provide (the module's parent folder,
// then `addons_paths`). Empty when the target has no framework module list.
std::vector<std::string> unresolved_depends(const std::filesystem::path& module_dir, std::uint16_t major,
                                            const std::vector<std::filesystem::path>& addons_paths);


}  // namespace vesk
