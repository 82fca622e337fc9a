/*
 * Holds the table that ties the 19.0 rule codes to the functions that check them, and hands it out
 * as a read-only span. It runs no check itself.
 */
#include "rules/upgrade/v19/v19_rules.hpp"

namespace vesk::upgrade {

namespace {

// The wrapper type records which kind of input a check takes: Python, XML or the manifest. Several
// checks look up their own rule by code when they report, so the code in a row must agree with the
// one inside its function.
const RuleBinding V19_BINDINGS[] = {
    {"U1901", PythonCheck{check_upgrade_env_shortcuts}},
    {"U1902", PythonCheck{check_upgrade_sql_constraints}},
    {"U1903", PythonCheck{check_upgrade_api_model_create}},
    {"U1904", PythonCheck{check_upgrade_api_returns}},
    {"U1905", PythonCheck{check_upgrade_read_group_override}},
    {"U1906", PythonCheck{check_upgrade_route_json}},
    {"U1907", PythonCheck{check_upgrade_python_groups_id}},
    {"U1908", PythonCheck{check_upgrade_osv_expression}},
    {"U1909", PythonCheck{check_upgrade_auto_join}},
    {"U1910", PythonCheck{check_upgrade_name_search_args}},
    {"U1911", PythonCheck{check_upgrade_clear_caches}},
    {"U1912", PythonCheck{check_upgrade_removed_helpers}},
    {"U1913", PythonCheck{check_upgrade_sequence_get}},
    {"U1914", PythonCheck{check_upgrade_domain_operators}},
    {"U1915", PythonCheck{check_upgrade_models_newid}},
    {"U1916", XmlCheck{check_upgrade_groups_id}},
    {"U1917", XmlCheck{check_upgrade_search_group_attributes}},
    {"U1918", XmlCheck{check_upgrade_groups_users}},
    {"U1919", ManifestCheck{check_upgrade_manifest_old_data_keys}},
    {"U1920", XmlCheck{check_upgrade_t_call_element}},
    {"U1921", XmlCheck{check_upgrade_partner_mobile_title}},
    {"U1922", PythonCheck{check_upgrade_implicit_model_name}},
    {"U1923", PythonCheck{check_upgrade_superuser_id}},
    {"U1924", PythonCheck{check_upgrade_cron_notify_progress}},
};

}  // namespace

// The array has static storage, so the span stays valid after the call and callers need not copy
// it.
std::span<const RuleBinding> upgrade_v19_rule_bindings() { return V19_BINDINGS; }

}  // namespace vesk::upgrade
