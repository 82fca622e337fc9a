#pragma once
#include <algorithm>
#include <cstdint>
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
#include "settings/config.hpp"

namespace vesk {

struct Settings;

// Entry functions of the manifest rules (kind Manifest), one per code.
void check_manifest_required_author(const ManifestRuleContext& ctx, Checker& checker);      // C8101
void check_manifest_required_key(const ManifestRuleContext& ctx, Checker& checker);         // C8102
void check_manifest_deprecated_key(const ManifestRuleContext& ctx, Checker& checker);       // C8103
void check_license_allowed(const ManifestRuleContext& ctx, Checker& checker);               // C8105
void check_manifest_version_format(const ManifestRuleContext& ctx, Checker& checker);       // C8106
void check_development_status_allowed(const ManifestRuleContext& ctx, Checker& checker);    // C8111
void check_missing_readme(const ManifestRuleContext& ctx, Checker& checker);                // C8112
void check_category_allowed(const ManifestRuleContext& ctx, Checker& checker);              // C8114
void check_missing_odoo_file(const ManifestRuleContext& ctx, Checker& checker);             // C8115
void check_manifest_superfluous_key(const ManifestRuleContext& ctx, Checker& checker);      // C8116
void check_category_allowed_app(const ManifestRuleContext& ctx, Checker& checker);          // C8117
void check_missing_odoo_file_app(const ManifestRuleContext& ctx, Checker& checker);         // C8118
void check_manifest_required_key_app(const ManifestRuleContext& ctx, Checker& checker);     // C8119
void check_manifest_summary_multiline(const ManifestRuleContext& ctx, Checker& checker);    // C8120
void check_manifest_author_string(const ManifestRuleContext& ctx, Checker& checker);        // E8101
void check_manifest_maintainers_list(const ManifestRuleContext& ctx, Checker& checker);     // E8104
void check_manifest_behind_migrations(const ManifestRuleContext& ctx, Checker& checker);    // E8145
void check_resource_not_exist(const ManifestRuleContext& ctx, Checker& checker);            // F8101
void check_manifest_website(const ManifestRuleContext& ctx, Checker& checker);              // MOD010
void check_invalid_email(const ManifestRuleContext& ctx, Checker& checker);                 // R8181
void check_website_manifest_key_not_valid_uri(const ManifestRuleContext& ctx, Checker& checker);  // W8114
void check_manifest_data_duplicated(const ManifestRuleContext& ctx, Checker& checker);      // W8125
void check_manifest_external_assets(const ManifestRuleContext& ctx, Checker& checker);      // W8162

// The bindings of every manifest rule above.
std::span<const RuleBinding> manifest_rule_bindings();

// --- Shared helpers -------------------------------------------------------

// `manifest-required-key`'s keys, else ["license"].
const StringList& required_manifest_keys(const Settings& settings);

inline bool list_contains(const StringList& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The safe fix that inserts `key: value` as the dict's last entry; none when
// the value cannot be written as a Python literal or the result would not
// read back as a manifest.
std::optional<Fix> add_key_fix(const ManifestRuleContext& ctx, std::string_view key, const ConfigValue& value);

// A configuration value as Python literal text with the given quote
// character ('\'' or '"'); none for date-times, tables and non-finite floats.
std::optional<std::string> config_value_literal(const ConfigValue& value, char quote);

// The Python source text of a literal expression, or none. `source` is the
// manifest text (integers are displayed from their digits in it).
std::optional<std::string> literal_display(const ManifestExpr& expr, std::string_view source);

// Python's `repr` of a float ("1.0", "1e16", "1.5e-5", "inf", "nan").
std::string float_display(double x);

// A value as messages show it: a string's value, else its display, else "".
std::string value_text(const ManifestExpr& expr, std::string_view source);

struct ManifestCategory {
    std::string text;
    bool is_string = false;
};
// The last `category` value when it is truthy.
std::optional<ManifestCategory> manifest_category(const Manifest& manifest, std::string_view source);

struct SplitUrl {
    std::string scheme;  // ASCII lower case; empty when there is none
    std::string netloc;  // empty when there is none
};
SplitUrl split_url(std::string_view text);

// "17.0.1.0.0" as numbers; none for an empty piece or a piece that is not
// an unsigned 64-bit number (an optional leading "+" allowed).
std::optional<std::vector<std::uint64_t>> parse_dotted_version(std::string_view text);

// "<module>/<name>" for each name that is not a regular file of the module.
std::vector<std::string> missing_module_files(const std::filesystem::path& folder, std::string_view module,
                                              const std::vector<std::string>& names);

}  // namespace vesk
