#include "rules/upgrade/v19/v19_rules.hpp"

namespace vesk::upgrade {

namespace {

const RuleBinding BINDINGS[] = {
    {"U1902", PythonCheck{check_upgrade_sql_constraints}},
    {"U1916", XmlCheck{check_upgrade_groups_id}},
    {"U1917", XmlCheck{check_upgrade_search_group_attributes}},
    {"U1918", XmlCheck{check_upgrade_groups_users}},
    {"U1919", ManifestCheck{check_upgrade_manifest_old_data_keys}},
    {"U1920", XmlCheck{check_upgrade_t_call_element}},
    {"U1921", XmlCheck{check_upgrade_partner_mobile_title}},
};

}  // namespace

std::span<const RuleBinding> upgrade_v19_rule_bindings() { return BINDINGS; }

}  // namespace vesk::upgrade
