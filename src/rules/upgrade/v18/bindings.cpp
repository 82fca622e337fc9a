/*
 * Ties the rule codes U1801 to U1811 to the functions that check them, wrapping each function as
 * an XML or a Python check, and hands the table out as a span. The table has static storage, so
 * the span never outlives it.
 */
#include "rules/upgrade/v18/v18_rules.hpp"

namespace vesk::upgrade {

namespace {

const RuleBinding V18_BINDINGS[] = {
    {"U1801", XmlCheck{check_upgrade_tree_view}},
    {"U1802", XmlCheck{check_upgrade_view_mode_tree}},
    {"U1803", XmlCheck{check_upgrade_tree_reference}},
    {"U1804", XmlCheck{check_upgrade_cron_numbercall}},
    {"U1805", XmlCheck{check_upgrade_default_period}},
    {"U1806", XmlCheck{check_upgrade_kanban_box}},
    {"U1807", PythonCheck{check_upgrade_group_operator}},
    {"U1808", PythonCheck{check_upgrade_user_has_groups}},
    {"U1809", PythonCheck{check_upgrade_python_tree_view}},
    {"U1810", PythonCheck{check_upgrade_name_search_override}},
    {"U1811", PythonCheck{check_upgrade_http_routing_helpers}},
};

}  // namespace

std::span<const RuleBinding> upgrade_v18_rule_bindings() { return V18_BINDINGS; }

}  // namespace vesk::upgrade
