#pragma once
// The JavaScript upgrade rules of Odoo 17.0 and 18.0: one check function
// that reports each construct under its own code.
#include <span>

#include "checker/contexts.hpp"
#include "checker/registry.hpp"

namespace vesk {

class Checker;

void check_upgrade_js(const JsRuleContext& ctx, Checker& checker);

std::span<const RuleBinding> upgrade_js_rule_bindings();

}  // namespace vesk
