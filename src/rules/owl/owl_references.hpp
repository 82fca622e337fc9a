#pragma once
// Rules over the OWL templates that components, extensions and calls name:
// each must be defined by the module or a module its `depends` reach.

#include <span>
#include <string_view>
#include <vector>

#include "assets/assets_index.hpp"
#include "checker/checker.hpp"
#include "diagnostics/diagnostic.hpp"
#include "js/ast.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"

namespace vesk {

// ODOO017: `t-inherit` and `t-call` values of the asset XML files.
void check_owl_template_reference_not_found(const XmlRuleContext& context, std::vector<Diagnostic>& out);
// ODOO016: `static template = "..."` of every class of a JavaScript file.
void check_owl_template_not_found(const JsRuleContext& context, Checker& checker);

// Whether some index of the list defines the template (exact comparison).
bool template_defined(const std::vector<AssetsIndexPtr>& assets, std::string_view name);
// Whether `t-inherit="value"` of a template of the module `own` finds its parent as the asset bundler
// of 17.0 and earlier does: "addon.name" is the template `name` of `addon`, whose own `t-name`s lose an
// "addon." prefix; a value whose first part names no module of the list is looked up whole among the
// own templates. Since 18.0 the bundler files templates and extensions by their whole name, so there
// `template_defined` decides.
bool inherited_template_defined(const std::vector<AssetsIndexPtr>& assets, std::string_view own,
                                std::string_view value);
// Reports the class's own static template properties that name an
// undefined template.
void check_static_template(const js::ClassNode& cls, const std::vector<AssetsIndexPtr>& assets, Checker& checker);

std::span<const RuleBinding> owl_reference_rule_bindings();

}  // namespace vesk
