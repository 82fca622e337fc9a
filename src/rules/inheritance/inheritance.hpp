#pragma once
// view-spec-not-found: inheritance specs that find nothing in the view
// they extend, as the module's dependency closure builds it.
#include <string>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "linter/contexts.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {

void check_view_spec_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);  // ODOO008

// "<name a="v" ...>" with every attribute but `position`, values as parsed.
std::string spec_text(const xml::Document& document, const xml::Node& element);

}  // namespace vesk
