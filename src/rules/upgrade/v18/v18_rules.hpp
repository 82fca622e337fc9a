/*
 * Declares one check for each rule code from U1801 to U1811, together with the accessor for their
 * bindings. The XML checks append their findings to the `out` vector they are given, whereas the
 * Python checks take a `Checker` to report through. Both kinds read their input from a constant
 * context.
 */
#pragma once
// The upgrade rules of Odoo 18.0 (views and data, Python).
#include <span>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/registry.hpp"

namespace vesk {
// Forward declarations are enough here because the checks take these types by reference; a source
// file that uses their members must include the full definitions.
class Checker;
struct PythonRuleContext;
struct XmlRuleContext;
}  // namespace vesk

namespace vesk::upgrade {

void check_upgrade_tree_view(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);            // U1801
void check_upgrade_view_mode_tree(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);       // U1802
void check_upgrade_tree_reference(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);       // U1803
void check_upgrade_cron_numbercall(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);      // U1804
void check_upgrade_default_period(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);       // U1805
void check_upgrade_kanban_box(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);           // U1806

void check_upgrade_group_operator(const PythonRuleContext& ctx, Checker& checker);                // U1807
void check_upgrade_user_has_groups(const PythonRuleContext& ctx, Checker& checker);               // U1808
void check_upgrade_python_tree_view(const PythonRuleContext& ctx, Checker& checker);              // U1809
void check_upgrade_name_search_override(const PythonRuleContext& ctx, Checker& checker);          // U1810
void check_upgrade_http_routing_helpers(const PythonRuleContext& ctx, Checker& checker);          // U1811

// The span does not own its elements, so the bindings behind it must outlive its users.
std::span<const RuleBinding> upgrade_v18_rule_bindings();

}  // namespace vesk::upgrade
