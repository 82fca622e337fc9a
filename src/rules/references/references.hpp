/*
 * Declares the cross-reference checks, which take the caller's diagnostics vector, and a span of
 * rule bindings; the view check works on an XML context, the other three on a module context.
 */
#pragma once
// Entry functions of the cross-reference rules.
#include <span>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"

namespace vesk {

void check_view_field_not_found(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);    // ODOO004
void check_xml_id_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);     // ODOO005
void check_model_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);      // ODOO006
void check_record_field_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);  // ODOO009

std::span<const RuleBinding> reference_rule_bindings();

}  // namespace vesk
