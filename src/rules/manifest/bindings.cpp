/*
 * Ties the code of each manifest rule to the function that checks it, in one table handed out as a
 * span. The checks have the common `ManifestCheck` form, so a caller can run them without knowing
 * them by name.
 */
#include "rules/manifest/manifest_rules.hpp"

namespace vesk {

std::span<const RuleBinding> manifest_rule_bindings() {
    // The array must be static: the span only points at it and would dangle if the array ended
    // with the call. Checks such as `check_manifest_author_string` look up their descriptor by the
    // same code, so a code changed here must be changed there too.
    static const RuleBinding bindings[] = {
        {"C8101", ManifestCheck{&check_manifest_required_author}},
        {"C8102", ManifestCheck{&check_manifest_required_key}},
        {"C8103", ManifestCheck{&check_manifest_deprecated_key}},
        {"C8105", ManifestCheck{&check_license_allowed}},
        {"C8106", ManifestCheck{&check_manifest_version_format}},
        {"C8111", ManifestCheck{&check_development_status_allowed}},
        {"C8112", ManifestCheck{&check_missing_readme}},
        {"C8114", ManifestCheck{&check_category_allowed}},
        {"C8115", ManifestCheck{&check_missing_odoo_file}},
        {"C8116", ManifestCheck{&check_manifest_superfluous_key}},
        {"C8117", ManifestCheck{&check_category_allowed_app}},
        {"C8118", ManifestCheck{&check_missing_odoo_file_app}},
        {"C8119", ManifestCheck{&check_manifest_required_key_app}},
        {"C8120", ManifestCheck{&check_manifest_summary_multiline}},
        {"E8101", ManifestCheck{&check_manifest_author_string}},
        {"E8104", ManifestCheck{&check_manifest_maintainers_list}},
        {"E8145", ManifestCheck{&check_manifest_behind_migrations}},
        {"F8101", ManifestCheck{&check_resource_not_exist}},
        {"MOD010", ManifestCheck{&check_manifest_website}},
        {"R8181", ManifestCheck{&check_invalid_email}},
        {"W8114", ManifestCheck{&check_website_manifest_key_not_valid_uri}},
        {"W8125", ManifestCheck{&check_manifest_data_duplicated}},
        {"W8162", ManifestCheck{&check_manifest_external_assets}},
    };
    return bindings;
}

}  // namespace vesk
