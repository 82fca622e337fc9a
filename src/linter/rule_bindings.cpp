/*
 * Collects the binding tables of the rule families into one vector of spans. Each family function
 * hands back a view of its own table, so only the views are copied here. The tables have to
 * outlive the returned vector and whatever is built from it.
 */
#include "checker/registry.hpp"

#include "rules/action_read/action_read.hpp"
#include "rules/manifest/manifest_rules.hpp"
#include "rules/module/module_rules.hpp"
#include "rules/owl/owl_references.hpp"
#include "rules/owl/owl_rules.hpp"
#include "rules/po/po_rules.hpp"
#include "rules/python/python_rules.hpp"
#include "rules/upgrade/js/rules.hpp"
#include "rules/upgrade/v16/rules.hpp"
#include "rules/upgrade/v17/rules.hpp"
#include "rules/python/translation_rules.hpp"
#include "rules/views/index_view_rules.hpp"
#include "rules/references/python_refs.hpp"
#include "rules/references/view_refs.hpp"
#include "rules/references/references.hpp"
#include "rules/upgrade/v18/v18_rules.hpp"
#include "rules/upgrade/v19/v19_rules.hpp"
#include "rules/upgrade/v20/v20_rules.hpp"
#include "rules/upgrade/renames/renames.hpp"

namespace vesk {

// Declared by hand, so the definition must sit directly in namespace vesk under this name; a
// mismatch shows only when linking.
std::span<const RuleBinding> xml_rule_bindings();

// Each rule family exposes its bindings; add a family here when it lands.
std::vector<std::span<const RuleBinding>> rule_families() {
    // Families reach the caller in the order written here. A family missing from this list
    // compiles without complaint, but its bindings never reach the caller.
    return {
        po_rule_bindings(),
        xml_rule_bindings(),
        manifest_rule_bindings(),
        module_rule_bindings(),
        pyrules::python_rule_bindings(),
        owl_rule_bindings(),
        owl_reference_rule_bindings(),
        upgrade_v20_rule_bindings(),
        upgrade16_rule_bindings(),
        upgrade17_rule_bindings(),
        upgrade_js_rule_bindings(),
        pyrules::python_translation_rule_bindings(),
        action_read::action_read_rule_bindings(),
        xref::python_ref_rule_bindings(),
        xref::view_ref_rule_bindings(),
        views::index_view_rule_bindings(),
        reference_rule_bindings(),
        upgrade::upgrade_v18_rule_bindings(),
        upgrade::upgrade_v19_rule_bindings(),
        renames_rule_bindings(),
    };
}

}  // namespace vesk
