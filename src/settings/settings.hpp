#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "manifest/odoo_version.hpp"
#include "checker/registry.hpp"
#include "settings/config.hpp"
#include "settings/path_matcher.hpp"

namespace vesk {

// What a command line or a tool call overrides in the configuration.
struct SettingsOverrides {
    // Appended to the configured `ignore`.
    std::vector<std::string> ignore;
    // The target version; counts as given explicitly.
    std::optional<std::string> odoo_version;
    // Replaces the configured `select` (a present empty list selects nothing).
    std::optional<std::vector<std::string>> select;
    // Replaces the configured `addons-path`; expanded against ".".
    std::optional<std::vector<std::string>> addons_path;
    bool force_exclude = false;
};

using DiagnosticFilter = std::function<bool(const Diagnostic&)>;

// The text of a data file of a module outside the run (its folder, the
// file) as another series has it; none where the file stands as it is.
using ParentTextFn =
    std::function<std::optional<std::string>(const std::filesystem::path&, const std::filesystem::path&)>;

// The loaded configuration of one command. Rules read their options from
// `config.rules` (see RulesConfig), the manifest fixes `manifest_default`,
// the formatter `config.format`.
struct Settings {
    // As read; every key absent when no file was found. Its `select`,
    // `ignore`, `exclude`, ... stay unchanged: use the resolved fields below.
    VeskConfig config;
    std::vector<std::string> select{"ALL"};
    std::vector<std::string> ignore;
    // The configuration file's folder (possibly the empty path, meaning the
    // working folder), else ".".
    std::filesystem::path project_root{"."};
    std::vector<std::filesystem::path> addons_paths;
    std::vector<PathMatcher> exclude;
    // In the order of the file.
    std::vector<std::pair<PathMatcher, std::vector<std::string>>> per_file_ignores;
    // Absent after loading; set by an upgrade-check run from its own option.
    std::optional<std::vector<std::filesystem::path>> command_addons_paths;
    // Absent after loading; the lint driver drops diagnostics it refuses.
    std::shared_ptr<const DiagnosticFilter> diagnostic_filter;
    // Absent after loading; the paths a run names. The module passes read
    // the whole module, but report only on what lies below these.
    std::optional<std::vector<std::filesystem::path>> named_paths;
    // Absent after loading; set by an upgrade run: the parents of the
    // run's views as its target series has them, which the fixes' check of
    // the inheritance specs judges against.
    std::shared_ptr<const ParentTextFn> target_parent_text;
    OdooVersion target_version{17, 0};
    // Absent after loading; when present every file is linted against it.
    std::optional<OdooVersion> series_override;
    // The target version came from the overrides or `target-version`.
    bool target_explicit = false;
    bool force_exclude = false;
    // Whether findings must carry the edits of their fixes (fixing, diffs,
    // editors). A plain check only shows that a fix exists, so rules whose
    // edit is a whole rewritten file may leave it out.
    bool fix_edits = true;
    std::vector<std::string> warnings;
    // Those of `warnings` that name an addons-path entry giving no folder
    // (the commands that drop the others still show these).
    std::vector<std::string> addons_path_warnings;
    // The file read, as found (absent when none).
    std::optional<std::filesystem::path> config_path;

    const RulesConfig& rules() const { return config.rules; }
};

// Finds and reads the configuration; the settings or an error text. Prints
// nothing. `first_path` is only used to search upward for vesk.toml or
// pyproject.toml's [tool.vesk] when `config_file` is absent.
std::variant<Settings, std::string> load_settings(const std::filesystem::path& first_path,
                                                  const std::optional<std::filesystem::path>& config_file,
                                                  SettingsOverrides overrides);

// One warning for each addons-path entry that gives no folder once
// expanded against `base` (a path that is not there or is a file, a
// pattern that matches nothing); the entry as written.
std::vector<std::string> addons_path_warnings(const std::filesystem::path& base,
                                              const std::vector<std::string>& entries);

// Whether a selector (code, name, code prefix or ALL, ASCII case ignored)
// picks a rule. ALL leaves out the opt-in rules MOD008, ODOO012 and U1923.
bool selector_matches(std::string_view selector, const RuleDescriptor& rule);

// The rules `select` and `ignore` enable, in registry order.
std::vector<const RuleDescriptor*> enabled_rules(const Settings& settings);

// The same test for one rule (per-file ignores not included).
bool rule_enabled(const Settings& settings, const RuleDescriptor& rule);

// The `per-file-ignores` entries whose pattern matches one path, so that a
// file's path is made relative to the root once for all its rules.
struct PerFileIgnores {
    std::vector<const std::vector<std::string>*> selectors;
    bool ignores(const RuleDescriptor& rule) const;
};
PerFileIgnores per_file_ignores_for(const Settings& settings, const std::filesystem::path& path);

// Whether `per-file-ignores` switch a rule off for a path.
bool is_ignored_for_path(const Settings& settings, const std::filesystem::path& path, const RuleDescriptor& rule);

// Whether an `exclude` pattern matches the path (made relative to the root).
bool is_excluded(const Settings& settings, const std::filesystem::path& path);
// The same for a path already relative to the root.
bool is_excluded_relative(const Settings& settings, const std::filesystem::path& relative);

// The `manifest-defaults` value for a module's missing manifest key: the
// exact module entry, else the longest matching "prefix*" entry holding the
// key; none otherwise. Lives as long as the settings.
const ConfigValue* manifest_default(const Settings& settings, std::string_view module, std::string_view key);

struct Module;

// The series a file's or module's rules are tested against (none: unknown).
std::optional<OdooVersion> run_series(const Settings& settings, const Module* module, bool explicit_target_wins);

}  // namespace vesk
