/*
 * Pairs PO rule codes with their check functions, held in one static table and handed out as a
 * view.
 */
#include "rules/po/po_rules.hpp"

namespace vesk {

std::span<const RuleBinding> po_rule_bindings() {
    static const RuleBinding bindings[] = {
        {"PO001", PoCheck{&check_po_syntax_error}},
        {"PO002", PoCheck{&check_po_requires_module}},
        {"PO003", PoCheck{&check_po_python_parse_printf}},
        {"PO004", PoCheck{&check_po_python_parse_format}},
        {"PO005", PoCheck{&check_po_duplicate_message_definition}},
        {"PO006", PoCheck{&check_po_duplicate_model_definition}},
        {"PO007", PoCheck{&check_po_pretty_format}},
        {"PO101", PoCheck{&check_po_not_in_pot}},
        {"PO102", PoCheck{&check_po_unknown_occurrence}},
        {"PO103", PoCheck{&check_po_file_name}},
        {"PO104", PoCheck{&check_po_fuzzy}},
    };
    // The span refers to the static array, so it stays valid after the call returns.
    return bindings;
}

}  // namespace vesk
