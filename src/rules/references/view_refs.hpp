#pragma once
// View rules checked against the addons index: object buttons whose method
// the model lacks (ODOO011) and fields shown without the widget that suits
// them (ODOO012).
#include <span>
#include <vector>

#include "checker/registry.hpp"

namespace vesk {
struct Diagnostic;
struct XmlRuleContext;
namespace xml {
class Node;
}
}  // namespace vesk

namespace vesk::xref {

void check_button_method_not_found(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);    // ODOO011
void check_view_field_without_widget(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // ODOO012

// The node itself or one of its ancestors is a `header` element.
bool has_header_ancestor(const xml::Node& node);

std::span<const RuleBinding> view_ref_rule_bindings();

}  // namespace vesk::xref
