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
#include "linter/odoo_version.hpp"
#include "linter/registry.hpp"
#include "settings/config.hpp"
#include "settings/path_matcher.hpp"

namespace vesk {

// What a command line or a tool call overrides in the configuration.
struct SettingsOverrides {
    std::vector<std::string> ignore;
    std::optional<std::string> odoo_version;
    std::optional<std::vector<std::string>> select;
    std::optional<std::vector<std::string>> addons_path;
    bool force_exclude = false;
};

using DiagnosticFilter = std::function<bool(const Diagnostic&)>;

struct Settings {
    VeskConfig config;
    std::vector<std::string> select{"ALL"};
    std::vector<std::string> ignore;
    std::filesystem::path project_root{"."};
    std::vector<std::filesystem::path> addons_paths;
    std::vector<PathMatcher> exclude;
    std::vector<std::pair<PathMatcher, std::vector<std::string>>> per_file_ignores;
    std::optional<std::vector<std::filesystem::path>> command_addons_paths;
    std::shared_ptr<const DiagnosticFilter> diagnostic_filter;
    OdooVersion target_version{17, 0};
    std::optional<OdooVersion> series_override;
    bool target_explicit = false;
    bool force_exclude = false;
    std::vector<std::string> warnings;
    std::optional<std::filesystem::path> config_path;
};

// Finds and reads the configuration; the settings or an error text.
std::variant<Settings, std::string> load_settings(const std::filesystem::path& first_path,
                                                  const std::optional<std::filesystem::path>& config_file,
                                                  SettingsOverrides overrides);

// Whether a selector (code, name, code prefix or ALL) picks a rule.
bool selector_matches(std::string_view selector, const RuleDescriptor& rule);

// The rules `select` and `ignore` enable, in registry order.
std::vector<const RuleDescriptor*> enabled_rules(const Settings& settings);

// Whether `per-file-ignores` switch a rule off for a path.
bool is_ignored_for_path(const Settings& settings, const std::filesystem::path& path, const RuleDescriptor& rule);

}  // namespace vesk
