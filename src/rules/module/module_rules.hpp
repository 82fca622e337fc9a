#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "manifest/manifest.hpp"

namespace vesk {

struct Settings;

// Entry functions of the module rules (kind Module).
void check_manifest_syntax_error(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);        // MOD001
void check_file_not_used(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);                // MOD002
// The data file of `module` that a MOD002 finding names, joined to the
// module folder; none for any other finding.
std::optional<std::filesystem::path> unlisted_data_file(const Diagnostic& d, const Module& module);
void check_csv_files(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);                    // MOD003, MOD004
void check_prefer_readme_rst(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);            // MOD005
void check_weblate_component_too_long(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);   // MOD006
void check_module_unwanted_file(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);         // ODOO002
void check_module_large_file(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);            // ODOO003

// Module Python conventions (kind Python), for files of installable modules.
void check_unused_logger(const PythonRuleContext& ctx, Checker& checker);           // MOD007
void check_use_header_comments(const PythonRuleContext& ctx, Checker& checker);     // MOD008
void check_field_string_redundant(const PythonRuleContext& ctx, Checker& checker);  // MOD009

// The label Odoo gives a field of that name without `string`: `partner_id`
// gives "Partner", `date_order` "Date Order", `tag_ids` "Tag".
std::string derived_field_label(std::string_view name);

// The bindings of the module rules and the module Python conventions.
std::span<const RuleBinding> module_rule_bindings();

// One file a manifest lists under a data key.
struct ListedFile {
    std::string path;  // normalized, "/"-separated, relative to the module
    std::string key;   // data, demo, demo_xml, init_xml, qweb, test, update_xml or assets
};

// Every file the manifest lists under its data keys, `qweb` and `assets`
// patterns expanded to the module's own files; in key order, then manifest
// order, no two entries with the same path and key.
std::vector<ListedFile> manifest_data_files(const Module& module);

// The lexical clean-up of a listed path: "./views/a.xml", "views\a.xml",
// "x/../views/a.xml" and "/views/a.xml" all give "views/a.xml".
std::string normalize_listed_path(std::string_view text);

namespace module_files {

// The existing files and folders below `base` that a "/"-separated pattern
// of `*`, `?` and `[...]` names, as sorted texts relative to `base`. With
// `recursive`, a "**" segment matches any number of folders. A ".."
// segment matches nothing, and nothing whose links lead outside `base` is
// returned. Never fails.
std::vector<std::string> expand_file_patterns(const std::filesystem::path& base, std::string_view pattern,
                                              bool recursive);

// The folder that `qweb` and `assets` patterns, which name the module
// first, expand from: the one holding the module folder (a bare "m", "."
// or "" has one), or holding its canonical folder when the module's name
// is not the name it was given by. None for a root.
std::optional<std::filesystem::path> pattern_base(const Module& module);

// Whether the framework loads the module although it has no `__init__.py`:
// a module of 14.0 or later (its series as the XML pass chooses it) with no
// Python code besides its manifest.
bool loads_without_init(const Module& module, const Settings& settings);

// Whether the module installs: `Module::is_installable`, or a data-only
// module that `loads_without_init` (no `__init__.py` at all, `installable`
// not false).
bool installs(const Module& module, const Settings& settings);

// Whether a glob of `*`, `?` and `[...]` matches a whole name; none when
// the glob does not compile (an unclosed "[").
std::optional<bool> glob_name_match(std::string_view glob, std::string_view name);

}  // namespace module_files

// The module's regular files, links not followed, tool folders not
// entered, `exclude` matches left out; in walk order.
std::vector<std::filesystem::path> walk_module_files(const std::filesystem::path& folder, const Settings& settings);

}  // namespace vesk
