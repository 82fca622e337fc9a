#pragma once
// Rules over the OWL templates a module ships in its asset bundles.

#include <span>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {

// OWL001, OWL002 and OWL003: one walk over the asset templates; each code
// is reported only when the settings enable it.
void check_owl_templates(const XmlRuleContext& context, std::vector<Diagnostic>& out);

// An element that starts an OWL template: it has `t-name` or `t-inherit`
// and, when `legacy_marking` (Odoo 16), also `owl="1"`.
bool is_owl_template(const xml::Node& element, bool legacy_marking);
// The template elements of a document (root element included), in
// document order.
std::vector<const xml::Node*> template_elements(const xml::Document& document, bool legacy_marking);
// Whether a `t-on-*` value is a statement or a call rather than a function.
bool handler_is_not_a_function(std::string_view value);

std::span<const RuleBinding> owl_rule_bindings();

}  // namespace vesk
