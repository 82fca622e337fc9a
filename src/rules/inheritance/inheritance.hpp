#pragma once
// view-spec-not-found: inheritance specs that find nothing in the view
// they extend, as the module's dependency closure builds it.
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "index/module_index.hpp"
#include "checker/contexts.hpp"
#include "rules/references/scaffolding.hpp"
#include "xpath/combine.hpp"
#include "xpath/inherit.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {

void check_view_spec_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out);  // ODOO008

// An indexed view as the inheritance machinery takes it, and the index of
// the views by id with the extensions of each in their order.
xpath::ViewDef inheritance_view(const ViewDef& view, std::uint64_t rank);
xpath::InheritanceIndex inheritance_context(const ViewsById& views);

// The architecture an extension applies to: its parent as built up to the
// extension (for a primary extension, the parent's full architecture); none
// when the chain is not known or does not apply.
std::optional<xpath::ArchTree> arch_before(xpath::InheritanceIndex& context, const ViewsById& views,
                                           const ViewDef& view);

// How far an extension's specs apply to the architecture arch_before gives
// it: the first that does not apply and how (the specs' count and Applied
// when all do); none when the extension or its parent cannot be built.
struct SpecsOutcome {
    std::size_t spec = 0;
    xpath::ApplyResult result = xpath::ApplyResult::Applied;
};
std::optional<SpecsOutcome> apply_specs(xpath::InheritanceIndex& context, const ViewsById& views, const ViewDef& view);

// "<name a="v" ...>" with every attribute but `position`, values as parsed.
std::string spec_text(const xml::Document& document, const xml::Node& element);

// The specs of a view's architecture in order (those of `data` groups in
// place of the group), each at the offset of its element in `arch` and with
// its spec_text.
struct SpecPosition {
    std::uint64_t offset = 0;
    std::string text;
};
std::vector<SpecPosition> spec_positions(std::string_view arch);

}  // namespace vesk
