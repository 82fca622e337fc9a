/*
 * Pairs five rule codes with the functions that run them, as a span over one static table, which
 * stays valid after the call.
 */
#include "rules/inheritance/inheritance.hpp"
#include "rules/references/references.hpp"

namespace vesk {

std::span<const RuleBinding> reference_rule_bindings() {
    static const RuleBinding bindings[] = {
        {"ODOO004", XmlCheck{&check_view_field_not_found}},
        {"ODOO005", ModuleCheck{&check_xml_id_not_found}},
        {"ODOO006", ModuleCheck{&check_model_not_found}},
        {"ODOO008", ModuleCheck{&check_view_spec_not_found}},
        {"ODOO009", ModuleCheck{&check_record_field_not_found}},
    };
    return bindings;
}

}  // namespace vesk
