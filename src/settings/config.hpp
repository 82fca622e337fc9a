#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// The configuration file's model: the table of `vesk.toml`, or `[tool.vesk]`
// in `pyproject.toml`.
//
// Every optional field records whether its key was present: an absent key and
// a present empty list are different values. A rule reads its raw options as
// `settings.config.rules.<rule_field>` (absent: not configured), or, more
// simply, through the `RulesConfig` accessors below, which apply the built-in
// defaults: a configured list replaces the default whole, an empty one too.
namespace vesk {

// A TOML value held as read (the values of `manifest-defaults`).
struct ConfigValue;
using ConfigArray = std::vector<ConfigValue>;
// One key of a table and its value. A struct of its own rather than a
// `std::pair`: a pair of an incomplete `ConfigValue` cannot be instantiated
// (clang with libstdc++ rejects it) while `ConfigValue` is being defined.
struct ConfigEntry;
// Entries in the order of the file.
using ConfigTable = std::vector<ConfigEntry>;
// A date, a time or a date-time, kept as its TOML text.
struct ConfigDateTime {
    std::string text;
    bool operator==(const ConfigDateTime&) const = default;
};

struct ConfigValue {
    std::variant<std::string, std::int64_t, double, bool, ConfigDateTime, ConfigArray, ConfigTable> value;

    bool is_string() const { return std::holds_alternative<std::string>(value); }
    const std::string* as_string() const { return std::get_if<std::string>(&value); }
    const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&value); }
    const double* as_float() const { return std::get_if<double>(&value); }
    const bool* as_bool() const { return std::get_if<bool>(&value); }
    const ConfigDateTime* as_datetime() const { return std::get_if<ConfigDateTime>(&value); }
    const ConfigArray* as_array() const { return std::get_if<ConfigArray>(&value); }
    const ConfigTable* as_table() const { return std::get_if<ConfigTable>(&value); }

    bool operator==(const ConfigValue& other) const;
};

struct ConfigEntry {
    std::string first;  // the key
    ConfigValue second;
    bool operator==(const ConfigEntry&) const = default;
};

inline bool ConfigValue::operator==(const ConfigValue& other) const { return value == other.value; }

// One text or a list of texts (`authors`, the values of `mapping`).
struct OneOrMany {
    std::variant<std::string, std::vector<std::string>> value;

    // One text gives a list of one; a list is copied as it is.
    std::vector<std::string> into_vec() const;
};

using StringList = std::vector<std::string>;

// --- Option records of the `rules` table -------------------------------------

struct ManifestAuthorConfig {  // `authors` (alias `default`), `mapping`
    std::optional<OneOrMany> authors;
    // Module folder name, or "prefix*", to the required authors.
    std::optional<std::map<std::string, OneOrMany>> mapping;
};
struct KeysConfig {
    std::optional<StringList> keys;
};
struct SuperfluousKeyConfig {
    std::optional<StringList> keys_values_true;
};
struct AllowedConfig {
    std::optional<StringList> allowed;
};
struct NoSearchAllConfig {
    std::optional<StringList> bounded_models;
};
struct FilesConfig {
    std::optional<StringList> files;
};
struct VersionFormatConfig {
    std::optional<StringList> valid_odoo_versions;
    std::optional<std::string> format;
};
struct ReadmeConfig {
    std::optional<std::string> template_url;
};
struct MethodsConfig {
    std::optional<StringList> methods;
};
struct IgnoreMethodsConfig {
    std::optional<StringList> ignore_methods;
};
struct AttributesConfig {
    std::optional<StringList> attributes;
};
struct CursorConfig {
    std::optional<StringList> cursor_expr;
};
struct ParametersConfig {  // old parameter name to new name
    std::optional<std::map<std::string, std::string>> parameters;
};
struct DeprecatedMethodsConfig {  // series text ("16.0") to method names
    std::optional<std::map<std::string, StringList>> methods;
};
struct ExtensionsConfig {
    std::optional<StringList> extensions;
};
struct MaxSizeConfig {
    std::optional<std::uint64_t> max_kib;
};
struct RestrictedModelsConfig {
    std::optional<StringList> models;
};
struct WebsiteConfig {
    std::optional<std::string> website;
};

// The `rules` table: one optional option record per configurable rule, named
// after the rule's name. Configuring a rule never enables it.
struct RulesConfig {
    std::optional<ManifestAuthorConfig> manifest_required_author;  // also `manifest-author`
    std::optional<KeysConfig> manifest_required_key;
    std::optional<KeysConfig> manifest_required_key_app;
    std::optional<KeysConfig> manifest_deprecated_key;
    std::optional<SuperfluousKeyConfig> manifest_superfluous_key;
    std::optional<AllowedConfig> license_allowed;
    std::optional<AllowedConfig> development_status_allowed;
    std::optional<AllowedConfig> category_allowed;
    std::optional<AllowedConfig> category_allowed_app;
    std::optional<NoSearchAllConfig> no_search_all;
    std::optional<FilesConfig> missing_odoo_file;
    std::optional<FilesConfig> missing_odoo_file_app;
    std::optional<VersionFormatConfig> manifest_version_format;
    std::optional<ReadmeConfig> missing_readme;
    std::optional<MethodsConfig> method_required_super;
    std::optional<MethodsConfig> prohibited_method_override;
    std::optional<IgnoreMethodsConfig> missing_return;
    std::optional<MethodsConfig> external_request_timeout;
    std::optional<AttributesConfig> attribute_deprecated;
    std::optional<CursorConfig> invalid_commit;
    std::optional<ParametersConfig> renamed_field_parameter;
    std::optional<DeprecatedMethodsConfig> deprecated_odoo_model_method;
    std::optional<ExtensionsConfig> module_unwanted_file;
    std::optional<MaxSizeConfig> module_large_file;
    std::optional<RestrictedModelsConfig> view_field_restricted_comodel;
    std::optional<WebsiteConfig> manifest_website;

    // --- Effective options: the configured value, else the built-in one. ---

    // C8101: the authors the manifest `author` must name one of, for a module
    // folder name: the exact `mapping` entry, else the longest matching
    // "prefix*" entry, else `authors`, else "Odoo Community Association (OCA)".
    StringList manifest_required_author_authors(std::string_view module) const;
    // C8102, default "license".
    const StringList& manifest_required_key_keys() const;
    // C8119, default "currency", "images", "license", "support".
    const StringList& manifest_required_key_app_keys() const;
    // C8103, default "description".
    const StringList& manifest_deprecated_key_keys() const;
    // C8116, default "active", "installable".
    const StringList& manifest_superfluous_key_keys_values_true() const;
    // C8105, default the nine usual licences.
    const StringList& license_allowed_allowed() const;
    // C8111, default "Alpha", "Beta", "Mature", "Production/Stable".
    const StringList& development_status_allowed_allowed() const;
    // C8114, default empty; an empty list accepts every category.
    const StringList& category_allowed_allowed() const;
    // C8117, default the app store categories.
    const StringList& category_allowed_app_allowed() const;
    // W8163, default empty.
    const StringList& no_search_all_bounded_models() const;
    // C8115, default empty.
    const StringList& missing_odoo_file_files() const;
    // C8118, default "static/description/index.html".
    const StringList& missing_odoo_file_app_files() const;
    // C8106, default "4.2", "5.0", "6.0", "6.1", "7.0" ... "20.0".
    const StringList& manifest_version_format_valid_odoo_versions() const;
    // C8106, default "({valid_odoo_versions})\.\d+\.\d+\.\d+$"; the
    // placeholder stands for the escaped series joined by "|".
    const std::string& manifest_version_format_format() const;
    // C8112, default the OCA module template's README.rst address.
    const std::string& missing_readme_template_url() const;
    // W8106, default "copy", "create", "default_get", "read", "setUp", ...
    const StringList& method_required_super_methods() const;
    // W8107, default empty (the rule reports nothing).
    const StringList& prohibited_method_override_methods() const;
    // W8110, default "__init__", "_register_hook", "setUp", ...
    const StringList& missing_return_ignore_methods() const;
    // E8106, default the dotted names of the usual network callables.
    const StringList& external_request_timeout_methods() const;
    // W8105, default "_columns", "_defaults", "length".
    const StringList& attribute_deprecated_attributes() const;
    // E8102, default "cr", "self._cr", "self.cr", "self.env.cr".
    const StringList& invalid_commit_cursor_expr() const;
    // W8111, default "digits_compute" -> "digits", "select" -> "index".
    const std::map<std::string, std::string>& renamed_field_parameter_parameters() const;
    // W8160, default "16.0" -> ["fields_view_get"].
    const std::map<std::string, StringList>& deprecated_odoo_model_method_methods() const;
    // ODOO002, default "rpm", "deb", "apk", ... (without the dot).
    const StringList& module_unwanted_file_extensions() const;
    // ODOO003, default 1024.
    std::uint64_t module_large_file_max_kib() const;
    // ODOO013, default empty.
    const StringList& view_field_restricted_comodel_models() const;
    // MOD010, default none (the rule reports nothing).
    const std::string* manifest_website_website() const;
};

// The `format` table.
struct FormatConfig {
    std::optional<std::uint32_t> line_width;
    std::optional<std::uint8_t> indent_width;

    std::uint32_t line_width_or_default() const { return line_width.value_or(88); }
    std::uint8_t indent_width_or_default() const { return indent_width.value_or(4); }
};

// Module name or "prefix*" to manifest key to value.
using ManifestDefaults = std::unordered_map<std::string, std::unordered_map<std::string, ConfigValue>>;

struct VeskConfig {
    std::optional<std::string> target_version;
    std::optional<StringList> select;
    std::optional<StringList> ignore;
    std::optional<StringList> exclude;
    // Glob to selectors, in the order of the file.
    std::optional<std::vector<std::pair<std::string, StringList>>> per_file_ignores;
    // Absent key: every option absent.
    RulesConfig rules;
    std::optional<ManifestDefaults> manifest_defaults;
    std::optional<StringList> addons_path;
    std::optional<FormatConfig> format;
    // Not read from the file: the version named by the framework classifiers
    // of the pyproject.toml that goes with the file.
    std::optional<std::string> classifier_version;
};

struct ConfigError {
    enum class Kind { Io, Toml };
    Kind kind;
    std::filesystem::path path;
    std::string message;

    // "cannot read {path}: {message}" or "invalid config in {path}: {message}".
    std::string to_string() const;
};

// Reads one configuration file: a pyproject file (named pyproject.toml, or
// with a top-level `tool` key) for its [tool.vesk] table, any other file whole.
std::variant<VeskConfig, ConfigError> load_config_file(const std::filesystem::path& path);

// The whole text read as the configuration table; the error with its position.
std::variant<VeskConfig, std::string> parse_vesk_config(std::string_view text);

// The [tool.vesk] table of a pyproject text (none without one), or the error.
std::variant<std::optional<VeskConfig>, std::string> parse_pyproject_tool(std::string_view text);

// The version text of the highest "Framework :: Odoo :: " classifier.
std::optional<std::string> version_from_classifiers(std::string_view text);

// Major, minor and trimmed text of a classifier's version part ("17.0").
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::string>> parse_classifier_version(std::string_view text);

}  // namespace vesk
