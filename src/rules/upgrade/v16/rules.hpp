/*
 * Declares the checks for the 16.0 upgrade and the function that lists them by rule code. XML
 * checks take a group of files and append to a vector of diagnostics, while manifest and Python
 * checks look at one context and report through the `Checker`.
 */
#pragma once
// The upgrade rules of Odoo 16.0.
#include <span>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"

namespace vesk {

class Checker;

void check_upgrade_extension_view_groups(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_html_field_type(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_assets_qweb(const ManifestRuleContext& ctx, Checker& checker);
void check_upgrade_removed_asset_bundles_16(const ManifestRuleContext& ctx, Checker& checker);
void check_upgrade_manifest_qweb(const ManifestRuleContext& ctx, Checker& checker);
void check_upgrade_ir_translation(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_request_api(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_binary_content(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_search_args(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_osv_query(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_fields_view_get(const PythonRuleContext& ctx, Checker& checker);

// A check declared above takes effect through this list only if it also has an entry in the table
// behind it.
std::span<const RuleBinding> upgrade16_rule_bindings();

}  // namespace vesk
