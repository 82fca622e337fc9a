/*
 * Pairs the rule codes of the 17.0 upgrade with the functions that check them and hands the table
 * out as a span. The table holds no logic: each entry wraps its function in the type for XML,
 * Python or manifest checks, which decides the arguments it is called with.
 */
#include "rules/upgrade/v17/rules.hpp"

namespace vesk {

namespace {

// The Python checks fetch their descriptor by a code written in their own bodies, so the two
// spellings have to agree.
const RuleBinding V17_BINDINGS[] = {
    {"U1701", XmlCheck{check_upgrade_attrs_states}},
    {"U1702", XmlCheck{check_upgrade_list_column_invisible}},
    {"U1703", XmlCheck{check_upgrade_report_act_window_tags}},
    {"U1704", XmlCheck{check_upgrade_calendar_quick_add}},
    {"U1705", XmlCheck{check_upgrade_view_active_id}},
    {"U1706", XmlCheck{check_upgrade_server_action_lines}},
    {"U1707", XmlCheck{check_upgrade_view_field_parent}},
    {"U1708", XmlCheck{check_upgrade_view_qweb_directives}},
    {"U1709", PythonCheck{check_upgrade_name_get}},
    {"U1710", PythonCheck{check_upgrade_name_search_signature}},
    {"U1711", PythonCheck{check_upgrade_search_count_true}},
    {"U1712", PythonCheck{check_upgrade_removed_recordset_methods}},
    {"U1713", PythonCheck{check_upgrade_field_states}},
    {"U1714", PythonCheck{check_upgrade_savepoint_case}},
    {"U1715", PythonCheck{check_upgrade_old_exceptions}},
    {"U1716", PythonCheck{check_upgrade_onchange_domain}},
    {"U1717", PythonCheck{check_upgrade_norecompute}},
    {"U1718", PythonCheck{check_upgrade_ir_default_get}},
    {"U1719", PythonCheck{check_upgrade_private_read_group}},
    {"U1720", ManifestCheck{check_upgrade_openerp_manifest}},
    {"U1721", ManifestCheck{check_upgrade_removed_asset_bundles}},
};

}  // namespace

// Returning a view of the static array copies nothing and stays valid after the call.
std::span<const RuleBinding> upgrade17_rule_bindings() { return V17_BINDINGS; }

}  // namespace vesk
