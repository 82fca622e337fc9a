#pragma once
// The upgrade rules of Odoo 19.0 (views, data and manifest; SQL
// constraints; Python calls, attributes, classes, methods and imports).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/registry.hpp"

namespace vesk {
class Checker;
struct PythonRuleContext;
struct ManifestRuleContext;
struct XmlRuleContext;
}  // namespace vesk

namespace vesk::upgrade {

// Views, data and manifest.
void check_upgrade_groups_id(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);                 // U1916
void check_upgrade_search_group_attributes(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);   // U1917
void check_upgrade_groups_users(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);              // U1918
void check_upgrade_manifest_old_data_keys(const ManifestRuleContext& ctx, Checker& checker);           // U1919
void check_upgrade_t_call_element(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);            // U1920
void check_upgrade_partner_mobile_title(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);      // U1921

// SQL constraints.
void check_upgrade_sql_constraints(const PythonRuleContext& ctx, Checker& checker);                    // U1902

// Calls and attributes.
void check_upgrade_env_shortcuts(const PythonRuleContext& ctx, Checker& checker);                      // U1901
void check_upgrade_route_json(const PythonRuleContext& ctx, Checker& checker);                         // U1906
void check_upgrade_python_groups_id(const PythonRuleContext& ctx, Checker& checker);                   // U1907
void check_upgrade_auto_join(const PythonRuleContext& ctx, Checker& checker);                          // U1909
void check_upgrade_name_search_args(const PythonRuleContext& ctx, Checker& checker);                   // U1910
void check_upgrade_clear_caches(const PythonRuleContext& ctx, Checker& checker);                       // U1911
void check_upgrade_removed_helpers(const PythonRuleContext& ctx, Checker& checker);                    // U1912
void check_upgrade_sequence_get(const PythonRuleContext& ctx, Checker& checker);                       // U1913
void check_upgrade_domain_operators(const PythonRuleContext& ctx, Checker& checker);                   // U1914
void check_upgrade_cron_notify_progress(const PythonRuleContext& ctx, Checker& checker);               // U1924

// Classes, methods and imports.
void check_upgrade_api_model_create(const PythonRuleContext& ctx, Checker& checker);                   // U1903
void check_upgrade_api_returns(const PythonRuleContext& ctx, Checker& checker);                        // U1904
void check_upgrade_read_group_override(const PythonRuleContext& ctx, Checker& checker);                // U1905
void check_upgrade_osv_expression(const PythonRuleContext& ctx, Checker& checker);                     // U1908
void check_upgrade_models_newid(const PythonRuleContext& ctx, Checker& checker);                       // U1915
void check_upgrade_implicit_model_name(const PythonRuleContext& ctx, Checker& checker);                // U1922
void check_upgrade_superuser_id(const PythonRuleContext& ctx, Checker& checker);                       // U1923

// The model name Odoo 19.0 derives from a class name ("AccountLoanExt"
// gives "account.loan.ext").
std::string implicit_model_name(std::string_view class_name);

std::span<const RuleBinding> upgrade_v19_rule_bindings();

}  // namespace vesk::upgrade
