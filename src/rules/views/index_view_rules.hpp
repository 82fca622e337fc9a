#pragma once
// View rules over the addons index: relational fields whose comodel only
// administrators may read (ODOO013) and widgets that no JavaScript of the
// dependency closure registers (ODOO015).
#include <span>
#include <vector>

#include "checker/registry.hpp"

namespace vesk {
struct Diagnostic;
struct XmlRuleContext;
}  // namespace vesk

namespace vesk::views {

void check_view_field_restricted_comodel(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // ODOO013
void check_view_widget_not_found(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);          // ODOO015

std::span<const RuleBinding> index_view_rule_bindings();

}  // namespace vesk::views
