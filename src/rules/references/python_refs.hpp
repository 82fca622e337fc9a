#pragma once
// Python rules that check what model classes name in strings: compute
// methods without dependencies (ODOO001), field names and paths (ODOO007)
// and method names of field declarations (ODOO010).
#include <span>

#include "checker/registry.hpp"

namespace vesk {
class Checker;
struct PythonRuleContext;
}  // namespace vesk

namespace vesk::xref {

void check_missing_depends(const PythonRuleContext& ctx, Checker& checker);         // ODOO001
void check_python_field_not_found(const PythonRuleContext& ctx, Checker& checker);  // ODOO007
void check_field_method_not_found(const PythonRuleContext& ctx, Checker& checker);  // ODOO010

std::span<const RuleBinding> python_ref_rule_bindings();

}  // namespace vesk::xref
