/*
 * Declares the checks for code and data written for releases before Odoo 17.0, grouped by the kind
 * of source they inspect. The XML checks read an `XmlRuleContext` and append their findings to a
 * vector the caller owns. The Python and manifest checks are handed a `Checker` by reference
 * instead and have no output parameter. `upgrade17_rule_bindings` exposes the rules as a read-only
 * span of bindings.
 */
#pragma once
// The upgrade rules of Odoo 17.0 (views, data, Python and manifest).
#include <span>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"

namespace vesk {

// A forward declaration is enough here, because the signatures below only take `Checker` by
// reference.
class Checker;

// The eight XML checks stand in the order of their codes, U1701 to U1708. They add to `out`
// without clearing it, so one vector can collect several rules.
void check_upgrade_attrs_states(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_list_column_invisible(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_report_act_window_tags(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_calendar_quick_add(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_view_active_id(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_server_action_lines(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_view_field_parent(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);
void check_upgrade_view_qweb_directives(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);

// The `Checker` is passed non-const, unlike the context, which these checks cannot modify through
// their parameter.
void check_upgrade_name_get(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_name_search_signature(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_search_count_true(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_removed_recordset_methods(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_field_states(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_savepoint_case(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_old_exceptions(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_onchange_domain(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_norecompute(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_ir_default_get(const PythonRuleContext& ctx, Checker& checker);
void check_upgrade_private_read_group(const PythonRuleContext& ctx, Checker& checker);

void check_upgrade_openerp_manifest(const ManifestRuleContext& ctx, Checker& checker);
void check_upgrade_removed_asset_bundles(const ManifestRuleContext& ctx, Checker& checker);

// The bindings of the 17.0 rules.
std::span<const RuleBinding> upgrade17_rule_bindings();

}  // namespace vesk
